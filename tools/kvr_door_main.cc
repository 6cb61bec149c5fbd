// kvr_door: a door of the board run for a caller of a Linux BBS (DOOR32.SYS
// or DOOR.SYS); see door_launcher.h.
#include <optional>
#include <string>
#include <vector>

#include "platform/about.h"
#include "platform/environment.h"
#include "platform/names.h"
#include "tools/door_launcher.h"

int main(int argc, char** argv) {
  static constexpr kvr::ProgramAbout about = {
      "kvr_door", "runs a Kestrova door for a caller of a Linux BBS (DOOR32.SYS or DOOR.SYS)",
      "Usage: kvr_door [--board DIR] [--door32 FILE | --doorsys FILE] [--line telnet|raw|stdio]\n"
      "                [--charset cp437|utf-8] [--write-back] kvr|kvr_down|kvr_up [WORDS...]\n"
      "  the door runs in <board>/nodes/<node>/ with the caller's drop files there\n"};
  if (std::optional<int> answered = kvr::AnswerHelpOrVersion(argc, argv, about)) return *answered;
  const kvr::Environment env = kvr::ProcessEnvironment();
  kvr::InstallNameMap(kvr::NameMapFrom(env));
  return kvr::LauncherMain(std::vector<std::string>(argv + 1, argv + argc), env);
}
