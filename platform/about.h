// The answers every program gives to `--help` and `--version` as its only
// argument: a short usage or the version on standard output, before the
// program touches a session, a file, the log or the terminal.
#pragma once

#include <optional>
#include <string_view>

namespace kvr {

// What a program says about itself. `usage` is the lines after the title,
// each ending in a newline.
struct ProgramAbout {
  std::string_view name;     // "kvr": the title and the version line start with it
  std::string_view summary;  // one line on what the program is
  std::string_view usage;
};

// Kestrova's version, as the build names it ("0.9.0").
std::string_view KestrovaVersion();

// With `--help` or `--version` as the only argument: writes the usage or the
// version to standard output and gives the exit code (0, or 1 when the text
// could not be written). Any other command line: nothing, for the program to
// carry on as usual.
std::optional<int> AnswerHelpOrVersion(int argc, char** argv, const ProgramAbout& about);

}  // namespace kvr
