// kvr: the lister. A thin script over the lister library: the door runtime
// starts, then the run of the command words, which ends the program; at any
// end the tags made in the run are written before the exit handler runs.
#include <optional>
#include <string>
#include <vector>

#include "door/session.h"
#include "lister/dispatch.h"
#include "lister/lister_state.h"
#include "lister/tags.h"
#include "platform/about.h"

namespace {

constexpr kvr::ProgramAbout kAbout = {
    "kvr", "the file lister door of a RemoteAccess-style board",
    "Usage: kvr [!] [-nnn] [WORD]...\n"
    "  !      the sysop's local run; without it a door run on the drop files in $RA\n"
    "  -nnn   start in file area nnn\n"
    "  WORD   N L K F E T SG SA SMG SMA MNU, carried out in turn\n"};

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> answered = kvr::AnswerHelpOrVersion(argc, argv, kAbout)) return *answered;
  kvr::DoorSession session;
  kvr::DoorInit(session, kvr::DoorProgram::kLister, kvr::ProcessEnvironment());
  std::vector<std::string> parameters(argv + (argc > 0 ? 1 : 0), argv + argc);
  kvr::ListerState state(session);
  return kvr::RunDoor(session, [&] {
    try {
      kvr::RunLister(state, parameters);
    } catch (...) {
      // Every end of the run, a hang-up too, keeps the tags made in it.
      kvr::SaveTagFileAtEnd(state);
      throw;
    }
  });
}
