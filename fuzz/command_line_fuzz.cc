// The command interpreter's parser (ParseCommandLine): whatever the line,
// every word and every redirection file is one non-empty run of characters
// with no blank and no redirection sign in it, so nothing can smuggle in a
// second command or a second stream.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/command_line.h"

namespace {

bool IsWord(const std::string& word) {
  return !word.empty() && word.find_first_of(" \t\r\n<>") == std::string::npos;
}

bool IsFile(const std::optional<std::string>& file) { return !file || IsWord(*file); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvr;
  ParsedCommand command;
  std::string message;
  if (!ParseCommandLine(fuzz::AsText(data, size), &command, &message)) {
    fuzz::Check(!message.empty(), "a refused line without a message");
    return 0;
  }
  fuzz::Check(command.name.empty() ? command.arguments.empty() : IsWord(command.name),
              "arguments without a command word, or a broken command word");
  for (const std::string& argument : command.arguments) fuzz::Check(IsWord(argument), "a broken argument");
  fuzz::Check(IsFile(command.input) && IsFile(command.output) && IsFile(command.error), "a broken redirection file");
  fuzz::Check((command.output || !command.appendOutput) && (command.error || !command.appendError),
              "an append flag without its file");
  return 0;
}
