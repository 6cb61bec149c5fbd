// The command line of an archive command as its archiver's tables read it:
// the words split into switches and the rest, the command word looked up in
// the archiver's command table, each switch in its switch table. A word
// that no rule of the table fits is refused with its archiver's message, so
// nothing the table does not name (arj's "-jw<file>", an overwrite
// question's "-o") ever reaches an archiver program. Also the messages of
// the archive commands.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// A line on standard output, and a message "TOOL: text" on standard error.
void ArchiverSay(std::string_view text);
void ArchiverComplain(std::string_view tool, std::string_view text);

// The words of an archiver's command line: switches ("-x", any word of two
// characters or more beginning with "-") and the rest, each in its order.
struct ArchiverWords {
  std::vector<std::string> switches;
  std::vector<std::string> positional;
};

// The words from `arguments[from]` on.
ArchiverWords SplitArchiverWords(const std::vector<std::string>& arguments, size_t from);

// An archiver's file argument as a host path, with DOS's "*.*" (every name)
// turned into the "*" that Unix programs understand.
std::string FileArgument(std::string_view text);

// What a switch sets for the command besides what it passes on.
enum class SwitchSetting : uint8_t {
  kNone,
  kRecurse,     // into subdirectories
  kKeepPaths,   // members stored or unpacked with their paths
  kComment,     // a comment is set (PKZIP's from standard input, arj's and rar's from a file)
};

// What a switch's word holds after its name.
enum class SwitchText : uint8_t {
  kNone,      // nothing: the word is the name alone
  kPath,      // a path text of one character or more, passed on as a host path ("-z<file>")
  kAsGiven,   // one character or more, passed on as written ("-x<pattern>")
};

// One switch an archiver takes: `name` in upper case, the whole word with its
// "-" for word switches ("-EP"), one letter for option letters ("R" of
// "-rp"); `passOn` is the archiver program's own switch ("" when nothing is
// passed on), followed by the switch's text when it has one.
struct SwitchRule {
  std::string_view name;
  std::string_view passOn;
  SwitchSetting setting = SwitchSetting::kNone;
  SwitchText text = SwitchText::kNone;
};

// How an archiver writes its switches: whole words ("-ep", "-r"), or option
// letters, any number of them after one "-" ("-rp" is -r and -p).
enum class SwitchStyle : uint8_t { kWords, kLetters };

// An archiver's switches: the first rule that fits a word wins.
struct SwitchTable {
  SwitchStyle style = SwitchStyle::kWords;
  std::string_view noun;   // "switch" or "option", for the message of a refused one
  std::span<const SwitchRule> rules;
};

// What the switches of one command line asked for.
struct SwitchesRead {
  std::vector<std::string> passOn;   // the archiver program's own switches, in order
  bool recurse = false;
  bool keepPaths = false;
  bool comment = false;
};

// Reads `switches` by the table. False when a word fits no rule, after the
// archiver `tool` has said so ("switch -o is not carried out here").
bool ReadSwitches(std::string_view tool, const SwitchTable& table, const std::vector<std::string>& switches,
                  SwitchesRead* read);

// What an archiver's command does.
enum class ArchiveJob : uint8_t { kAdd, kComment, kExtract, kExtractWithPaths };

// One command word an archiver takes, in upper case ("A"), the archiver
// program's own word for it ("a"; "" when no program runs), what it does
// and the switches it takes.
struct CommandRule {
  std::string_view word;
  std::string_view passOn;
  ArchiveJob job;
  const SwitchTable* switches;
};

// The rule of the command word (any case), or nullptr when the table has none.
const CommandRule* FindCommand(std::span<const CommandRule> commands, std::string_view word);

}  // namespace kvr
