// The DOS program search and the pieces of a DOS parameter text, as the
// doors and the command interpreter both need them: a name tried with the
// DOS extensions in the current directory and on PATH, the redirections at
// the end of a parameter text, its words, and the arguments that are DOS
// path texts. Path texts as in platform/names.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// Result classes and codes.
constexpr uint16_t kRunNormal = 0x0000;         // low byte: exit code
constexpr uint16_t kRunBreak = 0x0100;          // ended by SIGINT; low byte: the signal
constexpr uint16_t kRunCriticalError = 0x0200;  // ended by another signal; low byte: the signal
constexpr uint16_t kRunResident = 0x0300;       // stayed resident (never on Linux)
constexpr uint16_t kRunNoSwapSpace = 0x0101;    // no room for the child (never on Linux)
constexpr uint16_t kRunNotFound = 0x0200;       // program not found
constexpr uint16_t kRunBadDrive = 0x0201;
constexpr uint16_t kRunBadDirectory = 0x0202;
constexpr uint16_t kRunBadName = 0x0203;        // wildcards, no file name, "." or ".."
constexpr uint16_t kRunBadDriveLetter = 0x0204; // a drive that is not a letter
constexpr uint16_t kRunPathTooLong = 0x0205;
constexpr uint16_t kRunDiskError = 0x0206;
constexpr uint16_t kRunNoInterpreter = 0x0207;  // batch file or interpreter asked, none found
constexpr uint16_t kRunNotStarted = 0x0300;     // low byte: the errno of the failed start
constexpr uint16_t kRunNoEnvironment = 0x0400;
constexpr uint16_t kRunSwapError = 0x0500;      // never on Linux
constexpr uint16_t kRunRedirectionError = 0x0600;

// What the program search found.
enum class ProgramKind { kProgram = 1, kBatch = 2 };

struct FoundProgram {
  std::string name;   // the path text under which it was found
  ProgramKind kind = ProgramKind::kProgram;
};

// The program search: the name as written and with the DOS extensions tried
// (".COM"/".EXE" also without them, ".BAT" as a batch file), case-insensitive,
// in the current directory and then, for a bare name, in each directory of
// `path` (the program's PATH). Returns 0 with `*found` set, or kRunNotFound,
// kRunBadName or kRunBadDriveLetter.
uint16_t FindProgram(std::string_view name, std::string_view path, FoundProgram* found);

// The directories of a PATH value: split at ";" and at ":" (except the colon
// of a drive such as "C:"), empty entries dropped.
std::vector<std::string> PathDirectories(std::string_view path);

// COMSPEC split at its first separator into the interpreter's name and its
// leading arguments (blanks and tabs dropped in front, one blank appended
// when not empty). "/" separates directories here, not arguments.
void SplitComspec(std::string_view comspec, std::string* name, std::string* leadingArguments);

// The redirections of a parameter text.
struct Redirections {
  std::optional<std::string> input;    // "<" file
  std::optional<std::string> output;   // ">" file or ">>" file
  bool appendOutput = false;
  std::optional<std::string> error;    // ">&" file or ">&>" file
  bool appendError = false;
};

// Takes the redirections off the end of `parameters`: they begin at the
// later of the first "<" and the first ">"; the text before them goes to
// `*rest`. False on an empty file name or a stream redirected twice.
bool SplitRedirections(std::string_view parameters, std::string* rest, Redirections* redirections);

// The words of a parameter text, split at blanks and tabs.
std::vector<std::string> SplitArguments(std::string_view text);

// True for an argument that is a DOS path text to be mapped to a host path:
// one with a drive ("C:..."), one starting with a backslash, and a relative
// one holding a backslash that is not an option ("-x", "/x").
bool IsDosPathText(std::string_view argument);

// True for the null device's names: NUL, NUL: or NUL with an extension, in
// any case.
bool IsNullDeviceName(std::string_view name);

}  // namespace kvr
