// An area's file list (FILES.BBS, or the CD-ROM list) as it is read, and its match with the area's directory. Lines end in CR LF, LF alone
// or CR alone and are cut to a fixed length; columns count from 1: a file
// line holds the name in columns 1 to 12, a separator in 13 and the
// description from 14; a continuation line has its first "+" in column 1 or
// 2. Directory names are upper case as the directory search reports them and
// are compared with the lines exactly. Dates are YYMMDD numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/names.h"

namespace kvr {

constexpr size_t kListNameColumns = 12;      // the name field of a file line
constexpr size_t kDescriptionColumn = 14;
constexpr size_t kDescriptionWidth = 49;
constexpr size_t kCounterWidth = 5;          // "[007]"
constexpr size_t kContinuationWidth = 55;
constexpr size_t kNewFilesLineLength = 255;  // lines as the new-files listing reads them

// Where a walk over a list's lines stands: the start of the next line, and
// the next CR and the next LF at or after it, each searched for once and
// kept until the walk passes it (so a list ended by one kind of line end
// alone is not searched to its end for the other at every line). A walk
// holds no more than this: the lines stay in the list's own bytes.
struct ListPosition {
  size_t at = 0;
  size_t nextCr = 0;
  size_t nextLf = 0;
  bool searched = false;   // nextCr and nextLf were found for an earlier line
};

// Takes the line of `text` (a list file's bytes) that starts at `*position`,
// cut to `maxLength` characters (the rest of a longer line is skipped), and
// moves the position past its line end: CR LF, LF alone or CR alone. False
// at the end of the text. A last line without a line end counts when it
// holds anything.
bool NextListLine(std::string_view text, ListPosition* position, size_t maxLength, std::string_view* line);

// The line's first 12 characters (fewer when it is shorter): the name as the
// listings and the tag table carry it, padding blanks included.
std::string_view ListName(std::string_view line);

// The name of a line's first 12 characters as it is looked up in the
// directory: without the blanks that pad it.
std::string LookupName(std::string_view line);

// The line's first "+" stands in column 1 or 2.
bool IsContinuationLine(std::string_view line);

// The text after the line's first "+".
std::string_view ContinuationText(std::string_view line);

// The shown parts of a file line: the line from column 14 cut to 49
// characters; when "[" and "]" both occur among its first 5 characters,
// those 5 are the download counter and the rest the description.
struct FileLineText {
  std::string_view counter;       // empty when the line has none
  std::string_view description;
};
FileLineText SplitFileLine(std::string_view line);

// One listing of an area's directory ("*.*", all attributes), with the
// entries found by their upper-case names. The listings never look at the
// read-only bit, so kAttrReadOnly is not asked for and never set.
struct AreaDirectory {
  std::vector<DirEntry> entries;                    // in the directory search's order
  std::unordered_map<std::string, size_t> byName;   // upper-case name: its first entry
};

// Lists `directory` (a path text, a backslash added when missing) once.
AreaDirectory ListAreaDirectory(std::string_view directory);

// The entry a directory search for `name` in that directory finds first
// (case-insensitive, "*" and "?" as wildcards); nullptr when none.
const DirEntry* FindAreaEntry(const AreaDirectory& directory, std::string_view name);

// An area's directory held open for finding a few names in a large one: a
// name is looked up as it is written first, and the directory's names are
// read once, at the first name that is not there as written.
struct AreaNames {
  SearchDirectory directory;   // fd -1 when it cannot be read
  bool namesRead = false;
  std::vector<std::string> names;                       // in the directory's order
  std::unordered_map<std::string, uint32_t> firstByName;   // upper-case name: its first index in names
  std::vector<uint32_t> nextSameName;                   // the next index with the same upper-case name, or none
};

// Opens `directory` (a path text, a backslash added when missing); an
// unreadable directory has no names.
AreaNames ListAreaNames(std::string_view directory);

// The entry FindAreaEntry finds for `name` in a ListAreaDirectory listing of
// the same directory, for a `name` without wildcards that does not end in a
// dot (those need the listing); nullopt when none. (On a file system that
// ignores case, the host path keeps the spelling asked for.)
std::optional<DirEntry> LookupAreaEntry(AreaNames& names, std::string_view name);

// A name FindAreaEntry takes as a pattern: with "*" or "?", or ending in a dot.
bool IsAreaSearchPattern(std::string_view name);

// What gives a list's lines their sizes: a line takes the size of the last
// entry (in directory order) whose name it begins with, exactly as
// comparing every entry with every line would. Built from a directory
// listing that must outlive it; a line's size then costs one hash lookup
// per distinct name length, so only the lines shown are ever sized.
struct LineSizes {
  std::span<const DirEntry> entries;
  std::unordered_map<std::string_view, size_t> lastByName;   // name: its last entry
  std::vector<size_t> nameLengths;                           // distinct, ascending
};

LineSizes IndexLineSizes(std::span<const DirEntry> entries);

// The size of `line` by that rule; nullopt when it begins with no entry's name.
std::optional<int32_t> LineSize(const LineSizes& sizes, std::string_view line);

// A date as YYMMDD: the year's last two digits, month, day (12 June 1995 is 950612).
int32_t FileDateValue(const LocalDateTime& date);

// The entry's modification date (local time) as YYMMDD.
int32_t FileDateValue(const DirEntry& entry);

// The lines a download listing copies for the entry of `name` in a file
// list's text: the name in 13 columns and the entry's text from column 14,
// then each continuation line whose first "+" stands in columns 1 to 3 as 13
// blanks and the text after the "+" (lines with a "+" further right are
// passed over, a line without "+" ends the entry). Empty when no line names
// the file (EntryLineNames, file_list_update.h).
std::string DescriptionText(std::string_view list, std::string_view name);

}  // namespace kvr
