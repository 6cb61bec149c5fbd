// kvr_cmd: the command interpreter installed beside the doors (COMSPEC).
// Told to end (SIGHUP, SIGTERM) it passes the signal on to the program it
// runs and starts no other, so a door's stop reaches an archiver too.
#include <optional>
#include <string>
#include <vector>

#include "platform/about.h"
#include "platform/environment.h"
#include "platform/signals.h"
#include "tools/interpreter.h"

namespace {

constexpr kvr::ProgramAbout kAbout = {
    "kvr_cmd", "the command interpreter of the Kestrova doors",
    "Usage: kvr_cmd /C COMMAND LINE\n"
    "  carries out one DOS-style command line: DEL, ERASE, DELTREE /Y, PKZIP,\n"
    "  PKUNZIP, ARJ, RAR, batch files and programs on PATH; < > >> redirect\n"};

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> answered = kvr::AnswerHelpOrVersion(argc, argv, kAbout)) return *answered;
  kvr::InstallEndSignals();
  return kvr::InterpreterMain(std::vector<std::string>(argv + 1, argv + argc), kvr::ProcessEnvironment());
}
