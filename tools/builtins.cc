// The command interpreter's own commands; see builtins.h.
#include "tools/builtins.h"

#include "platform/files.h"
#include "platform/host_files.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/staging.h"
#include "platform/text.h"

namespace kvr {
namespace {

// Results and ordinary error messages of the commands go to standard output through this; only
// DELTREE's refusal without /Y uses Complain and standard error.
void Say(std::string_view text) { WriteStandardStream(1, std::string(text) + "\n"); }
void Complain(std::string_view text) { WriteStandardStream(2, std::string(text) + "\n"); }

// A DOS switch such as /P or /Y: a slash and one letter (a longer text with
// a slash in front is a host path).
bool IsSwitch(std::string_view word) {
  // The length decides first: "/P" is a switch, "/tmp" is a path, and "/1" is no switch because a
  // digit is not a letter.
  return word.size() == 2 && word[0] == '/' &&
         ((word[1] >= 'A' && word[1] <= 'Z') || (word[1] >= 'a' && word[1] <= 'z'));
}

bool HasWildcards(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

// Each word is handled by itself, and a failure sets the code to 1 without stopping the rest.
// Switches are skipped without effect; when nothing else was given, the parameter counts as
// missing.
int Delete(const std::vector<std::string>& arguments) {
  int code = 0;
  bool any = false;
  for (const std::string& word : arguments) {
    if (IsSwitch(word)) continue;
    any = true;
    std::string pattern = word;
    // DEL of a directory deletes the files in it, as on DOS (without asking).
    if (!HasWildcards(word) && IsDirectoryPath(HostPath(word))) pattern = word + "\\*.*";
    std::vector<DirEntry> entries = FindFiles(pattern, 0);
    if (entries.empty()) {
      Say("File not found - " + word);
      code = 1;
    }
    for (const DirEntry& entry : entries) {
      int error = 0;
      // Tested here because a POSIX host decides a removal by the directory's permissions, not the
      // file's, and could let a read-only file go.
      if ((entry.attr & kAttrReadOnly) != 0) {
        Say("Access denied - " + entry.name);
        code = 1;
      } else if (!RemoveFile(entry.hostPath, &error)) {
        Say("Cannot delete " + entry.name + ": " + OsErrorText(error));
        code = 1;
      }
    }
  }
  if (!any) {
    Say("Required parameter missing");
    return 1;
  }
  return code;
}

// All words are read before anything is removed, so /Y may stand before or after the patterns.
// Without it nothing is touched and the code is 2.
int DeleteTree(const std::vector<std::string>& arguments) {
  bool yes = false;
  std::vector<std::string> patterns;
  for (const std::string& word : arguments) {
    if (UpperCase(word) == "/Y") yes = true;
    else if (!IsSwitch(word)) patterns.push_back(word);
  }
  if (!yes) {
    Complain("DELTREE: only DELTREE /Y is carried out here (there is no one to answer its question)");
    return 2;
  }
  if (patterns.empty()) {
    Say("Required parameter missing");
    return 1;
  }
  int code = 0;
  // With this mask the search also takes in directories and read-only entries, and the loop below
  // has no read-only test such as Delete has.
  constexpr uint8_t kEverything = kAttrHidden | kAttrSystem | kAttrDirectory | kAttrReadOnly;
  for (const std::string& pattern : patterns) {
    // A pattern that matches nothing prints no message and leaves the code at 0, unlike in Delete.
    for (const DirEntry& entry : FindFiles(pattern, kEverything)) {
      int error = 0;
      if (!RemoveTree(entry.hostPath, &error)) {
        Say("Cannot delete " + entry.name + ": " + OsErrorText(error));
        code = 1;
      }
    }
  }
  return code;
}

int Echo(const std::vector<std::string>& arguments) {
  // Only a lone ON or OFF is silent: "ECHO off now" prints "off now".
  if (arguments.size() == 1 && (UpperCase(arguments[0]) == "OFF" || UpperCase(arguments[0]) == "ON")) return 0;
  std::string text;
  for (const std::string& word : arguments) text += (text.empty() ? "" : " ") + word;
  Say(text);
  return 0;
}

}  // namespace

// The comparison is exact, so the name must come in upper case. A name added here also needs its
// branch in RunBuiltin, which treats whatever it does not know as REM and returns 0.
bool IsBuiltin(std::string_view upperName) {
  return upperName == "DEL" || upperName == "ERASE" || upperName == "DELTREE" || upperName == "ECHO" ||
         upperName == "REM";
}

int RunBuiltin(std::string_view upperName, const std::vector<std::string>& arguments) {
  if (upperName == "DEL" || upperName == "ERASE") return Delete(arguments);
  if (upperName == "DELTREE") return DeleteTree(arguments);
  if (upperName == "ECHO") return Echo(arguments);
  return 0;  // REM
}

}  // namespace kvr
