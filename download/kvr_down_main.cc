// kvr_down: the download door. A thin script over the download library: the
// door runtime starts, then the selection and the transfer, which end the
// program.
#include <string>
#include <vector>

#include "door/session.h"
#include "download/selection.h"

int main(int argc, char** argv) {
  kvr::DoorSession session;
  kvr::DoorInit(session, kvr::DoorProgram::kDownload);
  std::vector<std::string> parameters(argv + (argc > 0 ? 1 : 0), argv + argc);
  kvr::DownloadState state(session);
  return kvr::RunDoor(session, [&] { kvr::DownloadMain(state, parameters); });
}
