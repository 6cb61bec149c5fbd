// kvr_telnetd: the telnet node listener (tools/telnet_node).
#include <optional>
#include <string>
#include <vector>

#include "platform/about.h"
#include "platform/environment.h"
#include "platform/names.h"
#include "platform/process.h"
#include "tools/telnet_node.h"

// Turns the command line into TelnetOptions and passes them with the process environment to
// ServeTelnetNodes, whose result becomes the exit status. A help or version request, or a parse
// error, ends the program before the environment is read.
int main(int argc, char** argv) {
  static constexpr kvr::ProgramAbout kAbout = {
      "kvr_telnetd", "a telnet node listener that serves a Kestrova board",
      "Usage: kvr_telnetd [--address A] [--port P] [--board DIR] [--nodes N]\n"
      "                   [--program PATH] [--charset cp437|utf-8] [--first-byte-limit SECONDS]\n"
      "                   [--caller-record N] [-- ARGS...]\n"
      "  each connection one node running <board>/prog/kvr MNU (or PATH ARGS)\n"};
  // Tests whether the optional holds a value, not the value itself, so an answer of 0 also returns
  // here.
  if (std::optional<int> answered = kvr::AnswerHelpOrVersion(argc, argv, kAbout)) return *answered;
  kvr::TelnetOptions options;
  std::string error;
  // argv + 1 leaves out the program's own name.
  if (!kvr::ParseTelnetOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    kvr::WriteStandardStream(2, "kvr_telnetd: " + error +
                                    "\nusage: kvr_telnetd [--address A] [--port P] [--board DIR] [--nodes N] "
                                    "[--program PATH] [--charset cp437|utf-8] [--first-byte-limit SECONDS] "
                                    "[--caller-record N] [-- ARGS...]\n");
    return 2;
  }
  const kvr::Environment env = kvr::ProcessEnvironment();
  // Built from the same environment copy that the listener gets below.
  kvr::InstallNameMap(kvr::NameMapFrom(env));
  return kvr::ServeTelnetNodes(options, env);
}
