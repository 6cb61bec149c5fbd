// kvr_stp: the sysop's setup of KVR.CFG, or with the parameter PROTOCOL of
// KVRPROT.CFG, on the sysop's terminal ($KVR_CONSOLE or the controlling
// terminal). Both files live beside the program.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/about.h"
#include "platform/environment.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "setup/setup_form.h"

namespace {

constexpr kvr::ProgramAbout kAbout = {
    "kvr_stp", "the sysop's setup of KVR.CFG and of the protocol table KVRPROT.CFG",
    "Usage: kvr_stp\n"
    "       kvr_stp PROTOCOL\n"
    "  edits KVR.CFG (with PROTOCOL: KVRPROT.CFG) beside the program,\n"
    "  on the sysop's terminal (KVR_CONSOLE or the controlling terminal)\n"};

}  // namespace

int main(int argc, char** argv) {
  // Help and version requests end here with their own exit code, before a terminal is needed.
  if (std::optional<int> answered = kvr::AnswerHelpOrVersion(argc, argv, kAbout)) return *answered;
  const kvr::Environment env = kvr::ProcessEnvironment();
  kvr::InstallNameMap(kvr::NameMapFrom(env));
  kvr::InstallEndSignals();
  auto setup = std::make_unique<kvr::SetupScreen>();
  // The last argument tells that no line runs over standard input and output; were it true with no
  // device set, the open would be refused.
  if (!kvr::TerminalOpen(&setup->terminal, env.console, false)) {
    // A reason is given when a terminal was found but cannot show the screen; otherwise the
    // general hint is printed.
    if (!setup->terminal.unfitReason.empty())
      std::fprintf(stderr, "kvr_stp: no terminal to run on: %s\n", setup->terminal.unfitReason.c_str());
    else
      std::fputs("kvr_stp: no terminal to run on (set KVR_CONSOLE to a terminal device or run it in one)\n",
                 stderr);
    return kvr::kSetupFailureExitCode;
  }
  // The directory keeps its closing "/", so a file name can be appended directly.
  std::string programDir = kvr::DirectoryOfHostPath(kvr::RunningProgramPath());
  int exitCode = kvr::RunSetup(setup.get(), programDir, argc > 1 ? argv[1] : "");
  // The last state is drawn while the terminal is still open; closing puts the terminal's own
  // modes back and so comes last.
  kvr::SetupRender(setup.get());
  kvr::WriteScreenDump(setup->screen, env.screenDump);
  kvr::TerminalClose(&setup->terminal);
  return exitCode;
}
