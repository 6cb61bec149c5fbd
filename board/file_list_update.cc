// Changes to FILES.BBS; see file_list_update.h. The list is worked on as
// bytes: only the lines that name the file change, every other byte (line
// ends, code page 437 text, lines of any length) is written back as read.
#include "board/file_list_update.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "board/file_names.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kvr {
namespace {

constexpr size_t kCounterColumn = 13;  // column 14
constexpr size_t kCounterText = 10;    // columns 15 to 24 may hold the count
constexpr size_t kCounterWidth = 5;    // "[007]"

// The count a counter's text stands for: digits after leading blanks, or 0
// for anything that is not a number.
int64_t CounterValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return 0;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "[" + the count with leading zeros to three digits + "]".
std::string CounterText(int64_t count) {
  std::string digits = std::to_string(count);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return "[" + digits + "]";
}

}  // namespace

bool EntryLineNames(std::string_view line, std::string_view name) {
  if (name.empty() || !line.starts_with(name)) return false;
  if (line.size() == name.size()) return true;
  char next = line[name.size()];
  return next == ' ' || next == '\t' || next == '[';
}

std::optional<std::string> RaisedCounterLine(std::string_view line, std::string_view name) {
  if (!EntryLineNames(line, name)) return std::nullopt;
  // The counter stands in column 14; a name too long for the 13-column name
  // field (a Linux file name) keeps it whole, with the counter after it and
  // a blank, so the line still names the file for the next update.
  const size_t column = std::max(kCounterColumn, name.size() + 1);
  std::string raised(line);
  if (line.size() > column && line[column] == '[') {
    std::string_view text = line.substr(column + 1, kCounterText);
    size_t close = text.find(']');
    int64_t count = CounterValue(text.substr(0, close)) + 1;
    size_t replaced = close != std::string_view::npos ? close + 2 : kCounterWidth;
    raised.replace(column, replaced, CounterText(count));
    return raised;
  }
  // A short line is padded to the name field first, so that the counter
  // stands where the listings and the next update find it.
  if (raised.size() < column) raised.resize(column, ' ');
  raised.insert(column, "[001] ");
  return raised;
}

std::string RaisedCounterList(std::string_view list, std::string_view name) {
  std::string out;
  out.reserve(list.size() + 64);
  size_t at = 0;
  while (at < list.size()) {
    size_t newline = list.find('\n', at);
    size_t next = newline == std::string_view::npos ? list.size() : newline + 1;
    size_t end = newline == std::string_view::npos ? list.size() : newline;
    if (end > at && list[end - 1] == '\r') --end;
    std::optional<std::string> raised = RaisedCounterLine(list.substr(at, end - at), name);
    if (raised) {
      out += *raised;
      out += list.substr(end, next - end);
    } else {
      out += list.substr(at, next - at);
    }
    at = next;
  }
  return out;
}

bool LockFileList(std::string_view directory, FileLock* lock) {
  int error = 0;
  return LockExclusive(WithSeparator(directory), lock, &error);
}

CounterUpdate RaiseDownloadCounter(std::string_view directory, std::string_view name, std::string* list,
                                   int* error) {
  std::string dir = WithSeparator(directory);
  const std::string& listPath = *list = dir + std::string(kFileListName);
  std::string backupPath = dir + std::string(kFileListBackupName);
  // Without the lock (a directory we may not open) the read below decides.
  FileLock lock;
  LockFileList(dir, &lock);

  std::vector<uint8_t> bytes;
  *error = 0;
  if (!ReadFileBytes(listPath, &bytes, error)) return CounterUpdate::kNoList;
  // The backup need not reach the disk on its own: the list's flush below
  // flushes the directory holding both.
  if (!ReplaceFile(backupPath, bytes, error, Durability::kCached)) return CounterUpdate::kNoBackup;
  // The list is worked on where it was read: one copy is the new list.
  std::string updated = RaisedCounterList(AsText(bytes), name);
  if (!ReplaceFile(listPath, AsBytes(updated), error)) return CounterUpdate::kListNotWritten;
  return CounterUpdate::kUpdated;
}

bool OpenFileListForAppend(std::string_view directory, std::string* list, int* error) {
  *list = AddBackslash(directory) + std::string(kFileListName);
  *error = 0;
  return AppendFileBytes(*list, {}, error);
}

bool AppendFileListEntry(std::string_view directory, std::string_view entry, std::string* list, int* error) {
  const std::string dir = AddBackslash(directory);
  *list = dir + std::string(kFileListName);
  *error = 0;
  if (entry.empty()) return true;
  FileLock lock;
  LockFileList(dir, &lock);
  return AppendFileLines(*list, AsBytes(entry), error);
}

}  // namespace kvr
