// Archive command lines read by their archivers' tables; see archiver_command_line.h.
#include "tools/archiver_command_line.h"

#include "platform/names.h"
#include "platform/process.h"
#include "platform/text.h"

namespace kvr {
namespace {

void Apply(SwitchSetting setting, SwitchesRead* read) {
  switch (setting) {
    case SwitchSetting::kNone: break;
    case SwitchSetting::kRecurse: read->recurse = true; break;
    case SwitchSetting::kKeepPaths: read->keepPaths = true; break;
    case SwitchSetting::kComment: read->comment = true; break;
  }
}

// The rule that fits a whole switch word (upper case in `upper`), or nullptr.
const SwitchRule* WordRule(const SwitchTable& table, std::string_view upper) {
  for (const SwitchRule& rule : table.rules) {
    bool fits = rule.text == SwitchText::kNone ? upper == rule.name
                                               : upper.size() > rule.name.size() && upper.starts_with(rule.name);
    if (fits) return &rule;
  }
  return nullptr;
}

const SwitchRule* LetterRule(const SwitchTable& table, char upperLetter) {
  for (const SwitchRule& rule : table.rules)
    if (rule.name.size() == 1 && rule.name[0] == upperLetter) return &rule;
  return nullptr;
}

}  // namespace

void ArchiverSay(std::string_view text) { WriteStandardStream(1, std::string(text) + "\n"); }

void ArchiverComplain(std::string_view tool, std::string_view text) {
  WriteStandardStream(2, std::string(tool) + ": " + std::string(text) + "\n");
}

ArchiverWords SplitArchiverWords(const std::vector<std::string>& arguments, size_t from) {
  ArchiverWords words;
  for (size_t i = from; i < arguments.size(); ++i)
    (arguments[i].size() > 1 && arguments[i][0] == '-' ? words.switches : words.positional).push_back(arguments[i]);
  return words;
}

std::string FileArgument(std::string_view text) {
  std::string host = HostPath(text);
  if (host.size() >= 3 && host.compare(host.size() - 3, 3, "*.*") == 0 &&
      (host.size() == 3 || host[host.size() - 4] == '/'))
    host.resize(host.size() - 2);
  return host;
}

bool ReadSwitches(std::string_view tool, const SwitchTable& table, const std::vector<std::string>& switches,
                  SwitchesRead* read) {
  for (const std::string& word : switches) {
    std::string upper = UpperCase(word);
    bool fits = true;
    if (table.style == SwitchStyle::kLetters) {
      for (char letter : upper.substr(1)) {
        const SwitchRule* rule = LetterRule(table, letter);
        if (rule == nullptr) {
          fits = false;
          break;
        }
        Apply(rule->setting, read);
      }
    } else if (const SwitchRule* rule = WordRule(table, upper)) {
      std::string text = word.substr(rule->name.size());
      if (rule->text == SwitchText::kPath) text = HostPath(text);
      if (!rule->passOn.empty()) read->passOn.push_back(std::string(rule->passOn) + text);
      Apply(rule->setting, read);
    } else {
      fits = false;
    }
    if (!fits) {
      ArchiverComplain(tool, std::string(table.noun) + " " + word + " is not carried out here");
      return false;
    }
  }
  return true;
}

const CommandRule* FindCommand(std::span<const CommandRule> commands, std::string_view word) {
  std::string upper = UpperCase(word);
  for (const CommandRule& rule : commands)
    if (upper == rule.word) return &rule;
  return nullptr;
}

}  // namespace kvr
