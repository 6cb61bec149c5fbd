// The current area's file list as the lister reads it: the list file into
// the list buffer, the area directory's sizes for its lines, and the
// new-files test. The list's format is board/file_list.h.
#pragma once

#include <string>
#include <string_view>

#include "board/file_list.h"

namespace kvr {

struct ListerState;

// The path text of the current area's file list (AreaListPath of
// board/catalogs.h for the current file area).
std::string AreaListPath(const ListerState& state);

// The first entry matching `name` is dated on or after `sinceDate`.
bool IsNewFile(const AreaDirectory& directory, std::string_view name, int32_t sinceDate);

// Fills the list buffer from the current area's list file (AreaListPath):
// its bytes, whose lines are read 100 characters a line (kListLineLength);
// a missing list gives no lines. Turns the activity indicator.
void ReadAreaList(ListerState& state);

// Lists the current area's directory once into `*directory` and indexes the
// sizes it gives the list buffer's lines into `*sizes`; turns the activity
// indicator once every 11 entries.
void ScanAreaSizes(ListerState& state, AreaDirectory* directory, LineSizes* sizes);

}  // namespace kvr
