// The command interpreter's parser: one command line (code page 437 bytes)
// into the command word, its arguments and its redirections. Only the DOS
// redirection signs are special; ";", "|", "&", backquotes, "$( )" and
// quotes are ordinary characters, so no text can ever start a second
// command. A pure function, for the interpreter and for fuzzing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

struct ParsedCommand {
  std::string name;                      // the first word, as written
  std::vector<std::string> arguments;    // the other words, in order
  std::optional<std::string> input;      // "<" file
  std::optional<std::string> output;     // ">" file or ">>" file
  bool appendOutput = false;
  std::optional<std::string> error;      // ">&" file or ">&>" file
  bool appendError = false;
};

// Parses `text`: words are split at blanks and tabs; "<", ">", ">>", ">&" and
// ">&>" may stand anywhere (also inside a word, ending it) and take the next
// word as their file. False with a message in `*message` for a redirection
// without a file or a stream redirected twice. An empty or blank line gives
// an empty name.
bool ParseCommandLine(std::string_view text, ParsedCommand* command, std::string* message);

}  // namespace kvr
