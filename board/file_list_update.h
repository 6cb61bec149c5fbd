// Changes to an area's FILES.BBS: the download counter raised by both
// transfer doors for every file sent, and the entries appended for received
// files, all under the list's lock. An entry line starts with the file name in column 1 (a
// 13-column name field); its counter, when it has one, starts in column 14:
// "[", the count (three digits with leading zeros below 1000), "]". Columns
// count from 1 in comments, from 0 in code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace kvr {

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

// How a counter update went.
enum class CounterUpdate {
  kNoList,          // no FILES.BBS: nothing changed
  kNoBackup,        // FILES.BKP not writable (a CD-ROM): nothing changed
  kUpdated,         // the backup made, the new list in place
  kListNotWritten,  // the backup made, the list not replaced (the errno in `*error`)
};

// Raises the counter of `name` in `directory`'s FILES.BBS (the directory with
// or without a trailing backslash). Under the list's lock, FILES.BKP first
// becomes a copy of the list, then the new list is written beside it and
// renamed over it, so the list is never lost and two nodes never lose a
// count. `*list` is the list's path text.
CounterUpdate RaiseDownloadCounter(std::string_view directory, std::string_view name, std::string* list,
                                   int* error);

// Creates `directory` + "FILES.BBS" when missing and checks that it can be
// appended to. False with the errno in `*error` and the list's path text in
// `*list`.
bool OpenFileListForAppend(std::string_view directory, std::string* list, int* error);

// Appends the entry's bytes to `directory` + "FILES.BBS" in one write, under
// the list's lock; nothing for an empty entry. False as above.
bool AppendFileListEntry(std::string_view directory, std::string_view entry, std::string* list, int* error);

}  // namespace kvr
