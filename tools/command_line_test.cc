// Tests of the interpreter's parser: words, the DOS redirections anywhere on
// the line, their errors, and the shell's characters left ordinary.
#include "tools/command_line.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

// Runs the parser on fixed lines and compares its whole result. One table holds lines that must
// parse, with the expected name and arguments joined into one string; a second list holds lines
// that must fail and leave a message.
TEST(ParseCommandLine, OnlyTheDosRedirectionsAreSpecial) {
  struct Case {
    const char* text;
    const char* words;    // name and arguments joined by "|"
    const char* input;    // "" for none
    const char* output;
    bool appendOutput;
    const char* error;
    bool appendError;
  };
  const Case kCases[] = {
      {"DEL a;b&c`d`$(e)", "DEL|a;b&c`d`$(e)", "", "", false, "", false},
      {"touch x|y \"q r\" 'z'", "touch|x|y|\"q|r\"|'z'", "", "", false, "", false},
      {"PKZIP -z X.ZIP < B.TXT > NUL", "PKZIP|-z|X.ZIP", "B.TXT", "NUL", false, "", false},
      {"ARJ E X.ARJ>>LOG", "ARJ|E|X.ARJ", "", "LOG", true, "", false},
      {"A<IN B", "A|B", "IN", "", false, "", false},
      {"A >&ERR", "A", "", "", false, "ERR", false},
      {"A >&> ERR >OUT", "A", "", "OUT", false, "ERR", true},
      {"\tRAR  A   n  *.*  -r -y\r\n", "RAR|A|n|*.*|-r|-y", "", "", false, "", false},
      {"   ", "", "", "", false, "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ParsedCommand command;
    std::string message;
    ASSERT_TRUE(ParseCommandLine(c.text, &command, &message)) << message;
    std::string words = command.name;
    // Joining hides the border of a word that holds "|" itself: "touch x|y" is two words but reads
    // "touch|x|y" in the table.
    for (const std::string& argument : command.arguments) words += "|" + argument;
    EXPECT_EQ(words, c.words);
    // An absent redirection compares equal to the table's empty string. The parser refuses an
    // empty file name, so the two cases cannot be mixed up.
    EXPECT_EQ(command.input.value_or(""), c.input);
    EXPECT_EQ(command.output.value_or(""), c.output);
    EXPECT_EQ(command.appendOutput, c.appendOutput);
    EXPECT_EQ(command.error.value_or(""), c.error);
    EXPECT_EQ(command.appendError, c.appendError);
  }
}

TEST(ParseCommandLine, RedirectionErrors) {
  // "A >B >>C" fails like "A > B > C", because both signs fill the one output slot.
  for (const char* text : {"A >", "A > ", "A <", "A >>", "A >&", "A > B > C", "A < B <C", "A >B >>C"}) {
    SCOPED_TRACE(text);
    ParsedCommand command;
    std::string message;
    EXPECT_FALSE(ParseCommandLine(text, &command, &message));
    EXPECT_NE(message, "");
  }
}

}  // namespace
}  // namespace kvr
