// The DOS program search and command-line parts; see program_search.h.
#include "platform/program_search.h"

#include <algorithm>

#include "platform/names.h"
#include "platform/process.h"
#include "platform/text.h"

namespace kvr {
namespace {


// The characters that end the interpreter's name in COMSPEC and a file name
// in a redirection. The slash of DOS is missing: on this system it separates
// directories of host paths ("/srv/bbs/bin/kvr_cmd", "> /dev/null").
constexpr std::string_view kSeparators = ";,=+[]|<>\" \t";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// Compares against ASCII ranges, so the result doesn't depend on the locale, and a byte above 127
// is no drive letter.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string_view DropLeadingBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

// One name to probe. FindProgram builds it as directory prefix, then the name (cut or whole), then
// `suffix`; `kind` is what a hit is reported as.
struct Try {
  std::string suffix;   // appended to the name, or the name's own cut
  bool cutExtension;    // the name without its extension, then `suffix`
  ProgramKind kind;
};

// The names tried in each directory, in order.
std::vector<Try> TriesFor(std::string_view extension) {
  if (extension.empty())
    return {{"", false, ProgramKind::kProgram},
            {".COM", false, ProgramKind::kProgram},
            {".EXE", false, ProgramKind::kProgram},
            {".BAT", false, ProgramKind::kBatch}};
  std::string upper = UpperCase(extension);
  if (upper == ".BAT") return {{"", false, ProgramKind::kBatch}};
  // Tried as written, then with the extension cut: "KVRTOOL.COM" also finds a file "kvrtool".
  if (upper == ".COM" || upper == ".EXE")
    return {{"", false, ProgramKind::kProgram}, {"", true, ProgramKind::kProgram}};
  return {{"", false, ProgramKind::kProgram}};
}

}  // namespace

std::vector<std::string> PathDirectories(std::string_view path) {
  std::vector<std::string> dirs;
  std::string current;
  for (char c : path) {
    // A colon belongs to a drive only right after a single letter that begins the entry.
    // "C:\BIN;/usr/bin:/bin" gives "C:\BIN", "/usr/bin" and "/bin"; a one-letter directory name
    // before a colon therefore reads as a drive.
    bool driveColon = c == ':' && current.size() == 1 && IsLetter(current[0]);
    if (c == ';' || (c == ':' && !driveColon)) {
      if (!current.empty()) dirs.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it must be cleared before the next entry
      // is collected.
      current.clear();
      continue;
    }
    current += c;
  }
  // The last entry has no separator after it to push it.
  if (!current.empty()) dirs.push_back(std::move(current));
  return dirs;
}

uint16_t FindProgram(std::string_view name, std::string_view path, FoundProgram* found) {
  bool hasDrive = name.size() >= 2 && name[1] == ':';
  if (hasDrive && !IsLetter(name[0])) return kRunBadDriveLetter;
  if (name.find_first_of("*?") != std::string_view::npos) return kRunBadName;
  size_t fileStart = hasDrive ? 2 : 0;
  size_t lastSeparator = name.find_last_of("\\/");
  // The file name starts after the last separator, or after the drive if there is none. For
  // "C:\BIN\" this is 7, the length of the name, so `file` is empty and the name is refused.
  if (lastSeparator != std::string_view::npos && lastSeparator + 1 > fileStart) fileStart = lastSeparator + 1;
  std::string_view file = name.substr(fileStart);
  if (file.empty() || file == "." || file == "..") return kRunBadName;
  size_t dot = file.rfind('.');
  // A dot in front is part of the name: ".setup" has no extension and gets the DOS ones tried. A
  // dot at the end counts as an extension of its own, so "prog." is tried only as written.
  bool hasExtension = dot != std::string_view::npos && dot > 0;
  std::string_view extension = hasExtension ? file.substr(dot) : std::string_view();
  // Cut from the whole name, not from `file`, so that a drive and directories stay in front.
  std::string_view withoutExtension = name.substr(0, name.size() - extension.size());
  std::vector<Try> tries = TriesFor(extension);

  // Tries all the names under one prefix before the caller moves to the next, so a .BAT in the
  // current directory wins over a .COM on PATH. `*found` is written only on a hit and keeps the
  // path text, which still has to go through HostPath before use.
  auto tryIn = [&](const std::string& prefix) {
    for (const Try& t : tries) {
      std::string text = prefix + std::string(t.cutExtension ? withoutExtension : name) + t.suffix;
      if (IsNonDirectoryAt(HostPath(text))) {
        *found = {text, t.kind};
        return true;
      }
    }
    return false;
  };
  if (tryIn("")) return 0;
  // Zero means neither drive nor separator. A name with either, even "C:PROG", is not looked up on
  // PATH.
  if (fileStart == 0) {
    // dir.back() needs a non-empty string, which holds because PathDirectories drops empty
    // entries.
    for (const std::string& dir : PathDirectories(path))
      if (tryIn(IsPathSeparator(dir.back()) ? dir : dir + "\\")) return 0;
  }
  return kRunNotFound;
}

void SplitComspec(std::string_view comspec, std::string* name, std::string* leadingArguments) {
  comspec = DropLeadingBlanks(comspec);
  // Without a separator `cut` is npos and the name is the entire text. Only blanks are skipped at
  // the cut, so another separator such as ";" stays at the front of the arguments.
  size_t cut = comspec.find_first_of(kSeparators);
  *name = std::string(comspec.substr(0, cut));
  leadingArguments->clear();
  if (cut == std::string_view::npos) return;
  *leadingArguments = std::string(DropLeadingBlanks(comspec.substr(cut)));
  // The blank keeps text appended later from running into the last argument.
  if (!leadingArguments->empty()) *leadingArguments += ' ';
}

bool SplitRedirections(std::string_view parameters, std::string* rest, Redirections* redirections) {
  *redirections = {};
  size_t firstIn = parameters.find('<');
  size_t firstOut = parameters.find('>');
  if (firstIn == std::string_view::npos && firstOut == std::string_view::npos) {
    *rest = std::string(parameters);
    return true;
  }
  size_t start = firstIn == std::string_view::npos    ? firstOut
                 : firstOut == std::string_view::npos ? firstIn
                                                       : std::max(firstIn, firstOut);
  *rest = std::string(parameters.substr(0, start));
  size_t i = start, n = parameters.size();
  auto skipBlanks = [&] {
    while (i < n && IsBlank(parameters[i])) ++i;
  };
  // Each round takes one operator with its file name. ">>log >&err" sets output to "log" with
  // append, then error to "err". On a false return, `*rest` and the slots filled by earlier rounds
  // stay set.
  for (;;) {
    skipBlanks();
    // Text after the redirections that is not another one is dropped too.
    if (i >= n || (parameters[i] != '<' && parameters[i] != '>')) return true;
    std::optional<std::string>* slot = &redirections->input;
    // Stays null for "<", which has no append form; it is dereferenced only in the ">" branch.
    bool* append = nullptr;
    if (parameters[i++] == '>') {
      slot = &redirections->output;
      append = &redirections->appendOutput;
      if (i < n && parameters[i] == '&') {
        ++i;
        slot = &redirections->error;
        append = &redirections->appendError;
      }
      // Checked after "&", so `append` already points at the flag of the chosen stream, and ">&>"
      // appends to the error file.
      if (i < n && parameters[i] == '>') {
        ++i;
        *append = true;
      }
    }
    skipBlanks();
    size_t begin = i;
    while (i < n && kSeparators.find(parameters[i]) == std::string_view::npos) ++i;
    // Nothing between the operator and the next separator or the end is an empty name, as in ">
    // >x". A filled slot means a repeated stream, as in ">a >b".
    if (i == begin || slot->has_value()) return false;
    *slot = std::string(parameters.substr(begin, i - begin));
  }
}

// Quotes have no special meaning: a quoted text with a blank in it still becomes two words.
std::vector<std::string> SplitArguments(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    if (IsBlank(text[i])) {
      ++i;
      continue;
    }
    size_t begin = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    words.emplace_back(text.substr(begin, i - begin));
  }
  return words;
}

bool IsDosPathText(std::string_view argument) {
  if (argument.size() >= 2 && argument[1] == ':' && IsLetter(argument[0])) return true;
  if (!argument.empty() && argument[0] == '\\') return true;
  // Comes before the search for a backslash, so "-o\dir" and "/x\y" are not path texts, and
  // neither is a host path starting with "/".
  if (argument.empty() || argument[0] == '-' || argument[0] == '/') return false;
  return argument.find('\\') != std::string_view::npos;
}

// Compares the whole text, without splitting off a directory: "nul.txt" matches, "NULL" and
// "C:\NUL" don't.
bool IsNullDeviceName(std::string_view name) {
  std::string upper = UpperCase(name);
  return upper == "NUL" || upper == "NUL:" || upper.starts_with("NUL.");
}

}  // namespace kvr
