// kvr_up: the upload door. A thin script over the upload library: the door
// runtime starts, then the run of the door, which ends the program.
#include <string>
#include <vector>

#include "door/session.h"
#include "upload/reception.h"

int main(int argc, char** argv) {
  kvr::DoorSession session;
  kvr::DoorInit(session, kvr::DoorProgram::kUpload);
  std::vector<std::string> parameters(argv + (argc > 0 ? 1 : 0), argv + argc);
  kvr::UploadRun run(session);
  return kvr::RunDoor(session, [&] { kvr::RunUploadDoor(run, parameters); });
}
