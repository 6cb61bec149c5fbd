// kvr_board import: the files of an area's directory that its list does not
// name yet get an entry in the board's format, as an upload gets one: the
// head line with "[000]", then the description lines " +" of the archive's
// FILE_ID.DIZ (DESC.SDI when it has none), taken out by the interpreter
// kvr_cmd beside kvr_board with the upload door's command lines, in a
// private work directory of its own; a text file gives its first line; no
// credit line. Entries go in date order (modification time, then name),
// appended in one write under the list's lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "tools/board_catalog_edit.h"

namespace kvr::board_tool {

struct ImportOptions {
  bool dryRun = false;                   // nothing written, not even a rename; the entries printed
  std::optional<LocalDateTime> since;    // files modified before this day (local time) are skipped
  bool noDescriptions = false;           // head lines only: no archiver run, no text file read
  bool rename = false;                   // names that are not plain 8.3 get a safe name, as uploads do
  bool allowDuplicates = false;          // files found in another area are listed all the same
  bool progress = false;                 // a progress line (standard output is a terminal)
  std::string tmpDir;                    // TMPDIR: where archives are unpacked ("" for /tmp)
};

// A day given as YYYY-MM-DD; nullopt for anything else.
std::optional<LocalDateTime> ParseDay(std::string_view text);

// Which files count as text, whose first line is their description: no
// extension or TXT, DOC, NFO or DIZ (any case), and no NUL byte in the
// first 4 KiB.
bool IsTextFileName(std::string_view name);

// The description of a text file from its first bytes: the first line
// that is not blank, blanks around it removed, tabs made blanks, cut to the
// 55 characters the listing shows of a continuation line; nullopt when the
// bytes hold a NUL or no such line.
std::optional<std::string> TextFileDescription(std::string_view firstBytes);

// Imports area `areaNumber` (from 1) of the board's FILES.RA; the exit code.
int ImportArea(const std::string& ra, size_t areaNumber, const ImportOptions& options, Streams io);

}  // namespace kvr::board_tool
