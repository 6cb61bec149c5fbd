// kvr_board check: each file area's list against its directory. Found and
// reported: a list directory that does not exist, files listed but missing,
// files present but not listed, lines longer than the 255 characters the
// doors read, download counters that are not "[" digits "]". With `fix`, the
// entries of missing files (with their continuation lines) are removed,
// after FILES.BKP, under the list's lock; nothing else is changed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/board_catalog_edit.h"

namespace kvr::board_tool {

// One entry of a list: its name, the line it starts on (from 1) and the
// byte range of its lines, continuation lines and line ends included.
struct ListEntry {
  std::string name;
  size_t line = 0;
  size_t begin = 0;
  size_t end = 0;
};

// What a list's bytes hold: the entries, and the problems found in the lines themselves.
struct ListFindings {
  std::vector<ListEntry> entries;
  std::vector<std::string> problems;
};

ListFindings ReadListEntries(std::string_view list);

// The list without the byte ranges of these entries.
std::string WithoutEntries(std::string_view list, const std::vector<ListEntry>& removed);

// Checks area `areaNumber` (0: every area) of the board's FILES.RA; exit 1
// when anything was found, also when it was fixed.
int CheckAreas(const std::string& ra, size_t areaNumber, bool fix, Streams io);

}  // namespace kvr::board_tool
