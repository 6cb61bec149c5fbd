// Plain DOS names, the safe 8.3 names that replace the others, and the rename
// in the upload directory (never over an existing file).
#include "upload/safe_names.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "door/activity_log.h"
#include "door/console.h"
#include "door/text.h"
#include "platform/names.h"

namespace kvr {
namespace {

// Decides whether an uploaded file's name can stay and, if not, renames the file on disk to a
// short name made of letters and digits. SettleUnsafeName drives this: it tests the name, has
// RenameToSafeName try candidates from SafeDosName, then reports the outcome on screen and in the
// log. Names are shown through PrintableName, since the original may hold control bytes.
constexpr std::string_view kForbidden = "<>|\"*?\\/:;,=+[]";
constexpr int kMaxRenameTries = 9999;
constexpr size_t kMaxPrintable = 64;

bool IsAsciiAlnum(unsigned char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

bool IsNameCharacter(unsigned char ch) {
  return ch > ' ' && ch != 0x7F && ch != 0xFF && kForbidden.find(static_cast<char>(ch)) == std::string_view::npos;
}

// The limit counts kept characters, so dropped ones do not use it up.
std::string AlnumUpper(std::string_view text, size_t limit) {
  std::string out;
  for (unsigned char ch : text) {
    if (out.size() == limit) break;
    if (IsAsciiAlnum(ch)) out += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  }
  return out;
}

}  // namespace

bool IsPlainDosName(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view stem = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (stem.empty() || stem.size() > 8 || extension.size() > 3) return false;
  if (dot != std::string_view::npos && extension.empty()) return false;
  // The split is at the first dot, so "A.B.C" has the extension "B.C", which passes the length
  // test and is refused here.
  if (extension.find('.') != std::string_view::npos) return false;
  for (unsigned char ch : stem)
    if (!IsNameCharacter(ch)) return false;
  for (unsigned char ch : extension)
    if (!IsNameCharacter(ch)) return false;
  return true;
}

bool IsBoardFileName(std::string_view name) {
  return EqualIgnoringCase(name, "FILES.BBS") || EqualIgnoringCase(name, "FILES.BKP");
}

// The split is at the last dot: "my.long.name.zip" gives MYLONGNA.ZIP. A number replaces the tail
// of the stem to stay within eight characters, so 12 gives MYLONG12.ZIP.
std::string SafeDosName(std::string_view name, int number) {
  size_t dot = name.rfind('.');
  std::string stem = AlnumUpper(name.substr(0, dot), 8);
  std::string extension = dot == std::string_view::npos ? std::string() : AlnumUpper(name.substr(dot + 1), 3);
  if (stem.empty()) stem = "FILE";
  if (number > 0) {
    std::string digits = IntToStr(number);
    stem = stem.substr(0, 8 - std::min<size_t>(digits.size(), 8)) + digits;
  }
  return extension.empty() ? stem : stem + "." + extension;
}

std::optional<std::string> RenameToSafeName(std::string_view directory, std::string_view name, int* error) {
  const std::string from = HostPath(std::string(directory) + std::string(name));
  *error = 0;
  for (int number = 0; number <= kMaxRenameTries; ++number) {
    std::string candidate = SafeDosName(name, number);
    // Resolved case-insensitively, so a name taken in any case is stepped past.
    const std::string to = HostPath(std::string(directory) + candidate);
    int result;
    do {
      // RENAME_NOREPLACE makes the test and the rename one step, so no file can appear in between
      // and be overwritten. EEXIST moves on to the next number; other errors end the search.
      result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return candidate;
    if (errno != EEXIST) {
      *error = errno;
      return std::nullopt;
    }
  }
  *error = EEXIST;
  return std::nullopt;
}

std::string PrintableName(std::string_view name) {
  std::string out;
  for (unsigned char ch : name.substr(0, kMaxPrintable))
    out += (ch < ' ' || ch == 0x7F || ch == 0xFF) ? '?' : static_cast<char>(ch);
  return out;
}

bool SettleUnsafeName(DoorSession& session, std::string_view directory, std::string* path, std::string* name) {
  // A board file name is renamed although it is plain. For FILES.BBS the first candidate is the
  // file itself, so EEXIST leads on to FILES1.BBS. On false, path and name are unchanged and the
  // caller must skip the file.
  if (IsPlainDosName(*name) && !IsBoardFileName(*name)) return true;
  int error = 0;
  std::optional<std::string> renamed = RenameToSafeName(directory, *name, &error);
  const std::string shown = PrintableName(*name);
  if (!renamed) {
    DoorWriteLn(session, "Unsafe file name " + shown + " could not be renamed, file skipped");
    WriteActivityLog(session, "Unsafe upload name " + shown + " not renamed, skipped");
    return false;
  }
  DoorWriteLn(session, "File " + shown + " renamed to " + *renamed);
  WriteActivityLog(session, "Upload " + shown + " renamed to " + *renamed);
  *path = std::string(directory) + *renamed;
  *name = *renamed;
  return true;
}

}  // namespace kvr
