// Download counters in an area's FILES.BBS, raised by both transfer doors for
// every file sent. An entry line starts with the file name in column 1 (a
// 13-column name field); its counter, when it has one, starts in column 14:
// "[", the count (three digits with leading zeros below 1000), "]". Columns
// count from 1 in comments, from 0 in code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace kvr {

struct DoorSession;

// The line (without its line end) names the file: it begins with the name,
// case-sensitive, and the name is not the start of a longer one (the next
// character is the end, a blank, a tab or "[").
bool EntryLineNames(std::string_view line, std::string_view name);

// The line with its counter raised: "[007]" gives "[008]", "[999]" "[1000]";
// a counter that is not a number counts as 0; a line without a counter gets
// "[001] " before column 14 (or at its end when shorter). Lines of any length
// are kept whole. nullopt when the line does not name the file.
std::optional<std::string> RaisedCounterLine(std::string_view line, std::string_view name);

// The whole list with the counter of every entry naming the file raised.
// Every other byte, line ends included, stays as it was.
std::string RaisedCounterList(std::string_view list, std::string_view name);

// Serialises everything that changes the FILES.BBS of `directory` (the
// counter rewrite here, the entries appended for received files): taken on
// the directory itself, since the list is replaced by renaming. False when
// the directory cannot be opened.
bool LockFileList(std::string_view directory, FileLock* lock);

// Raises the counter of `name` in `directory`'s FILES.BBS (the directory with
// or without a trailing backslash), continuing the caller's screen line with
// "... Updating FILES.BBS" and ending it. Under the list's lock, FILES.BKP
// first becomes a copy of the list, then the new list is written beside it
// and renamed over it, so the list is never lost and two nodes never lose a
// count. No FILES.BBS: the screen line ends, nothing else happens. FILES.BKP
// not writable (a CD-ROM): nothing changes and the line is not ended. A list
// that cannot be replaced ends the program with a run-time error.
void UpdateDownloadCounter(DoorSession& session, std::string_view directory, std::string_view name);

}  // namespace kvr
