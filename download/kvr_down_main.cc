// kvr_down: the download door. A thin script over the download library: the
// door runtime starts, then the selection and the transfer, which end the
// program.
#include <optional>
#include <string>
#include <vector>

#include "door/session.h"
#include "download/selection.h"
#include "platform/about.h"

namespace {

constexpr kvr::ProgramAbout kAbout = {
    "kvr_down", "the download door: sends the caller's tagged files",
    "Usage: kvr_down [!]\n"
    "  !      the sysop's local run; without it a door run on the drop files in $RA\n"};

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> answered = kvr::AnswerHelpOrVersion(argc, argv, kAbout)) return *answered;
  kvr::DoorSession session;
  kvr::DoorInit(session, kvr::DoorProgram::kDownload, kvr::ProcessEnvironment());
  std::vector<std::string> parameters(argv + (argc > 0 ? 1 : 0), argv + argc);
  kvr::DownloadState state(session);
  return kvr::RunDoor(session, [&] { kvr::DownloadMain(state, parameters); });
}
