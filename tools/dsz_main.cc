// dsz: the transfer protocol front end installed beside the doors (the
// protocol table's "DSZ.COM port N sz @list" and "DSZ.COM port N rz dir").
#include <optional>
#include <string>
#include <vector>

#include "platform/about.h"
#include "platform/environment.h"
#include "tools/protocol_front_end.h"

namespace {

constexpr kvr::ProgramAbout kAbout = {
    "dsz", "ZMODEM for the Kestrova doors: a DSZ-style front end to lrzsz",
    "Usage: dsz port N sz FILE|@LISTFILE...\n"
    "       dsz port N rz DIRECTORY\n"
    "  ZMODEM on the line of COM N (KVR_COMn); one line per file to $DSZLOG\n"};

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> answered = kvr::AnswerHelpOrVersion(argc, argv, kAbout)) return *answered;
  return kvr::DszMain(std::vector<std::string>(argv + 1, argv + argc), kvr::ProcessEnvironment());
}
