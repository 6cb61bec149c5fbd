// kvr_up: the upload door. A thin script over the upload library: the door
// runtime starts, then the run of the door, which ends the program.
#include <optional>
#include <string>
#include <vector>

#include "door/session.h"
#include "platform/about.h"
#include "upload/reception.h"

namespace {

constexpr kvr::ProgramAbout kAbout = {
    "kvr_up", "the upload door: receives files and enters them in the file list",
    "Usage: kvr_up\n"
    "       kvr_up ! [MASK]\n"
    "  (none)  a door run on the drop files in $RA: the caller sends files\n"
    "  ! MASK  the sysop's local run: the files of this directory that match MASK\n"};

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> answered = kvr::AnswerHelpOrVersion(argc, argv, kAbout)) return *answered;
  kvr::DoorSession session;
  kvr::DoorInit(session, kvr::DoorProgram::kUpload, kvr::ProcessEnvironment());
  std::vector<std::string> parameters(argv + (argc > 0 ? 1 : 0), argv + argc);
  kvr::UploadRun run(session);
  return kvr::RunDoor(session, [&] { kvr::RunUploadDoor(run, parameters); });
}
