// The command interpreter's parser; see command_line.h.
#include "tools/command_line.h"

namespace kvr {
namespace {

// Splits one command line in a single scan from left to right, without quoting or escapes. Plain
// words collect in a list, and a redirection sign stores the word after it in the slot of its
// stream. The name is taken from the list only at the end, so a redirection may stand before it:
// "<IN A" still gives the name "A".
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool EndsWord(char c) { return IsBlank(c) || c == '<' || c == '>'; }

}  // namespace

bool ParseCommandLine(std::string_view text, ParsedCommand* command, std::string* message) {
  *command = {};
  std::vector<std::string> words;
  size_t i = 0, n = text.size();
  auto skipBlanks = [&] {
    while (i < n && IsBlank(text[i])) ++i;
  };
  for (;;) {
    skipBlanks();
    if (i >= n) break;
    if (text[i] != '<' && text[i] != '>') {
      size_t begin = i;
      while (i < n && !EndsWord(text[i])) ++i;
      words.emplace_back(text.substr(begin, i - begin));
      continue;
    }
    std::optional<std::string>* slot = &command->input;
    bool* append = nullptr;
    std::string sign(1, text[i]);
    // Slot and flag are chosen sign by sign: ">&>" starts as output, moves to error at "&" and
    // sets appendError at the second ">". For "<" this branch is skipped, so the null append is
    // not used.
    if (text[i++] == '>') {
      slot = &command->output;
      append = &command->appendOutput;
      if (i < n && text[i] == '&') {
        ++i;
        sign += '&';
        slot = &command->error;
        append = &command->appendError;
      }
      if (i < n && text[i] == '>') {
        ++i;
        sign += '>';
        *append = true;
      }
    }
    skipBlanks();
    size_t begin = i;
    while (i < n && !EndsWord(text[i])) ++i;
    if (i == begin) {
      *message = "Syntax error: no file after " + sign;
      return false;
    }
    if (slot->has_value()) {
      *message = "Syntax error: a stream redirected twice";
      return false;
    }
    *slot = std::string(text.substr(begin, i - begin));
  }
  if (!words.empty()) {
    command->name = std::move(words.front());
    command->arguments.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
  }
  return true;
}

}  // namespace kvr
