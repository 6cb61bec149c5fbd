// The command "L": the current area's file list page by page, with the page
// prompt "[G]o ahead [T]ag [V]iew [Q]uit [S]elect area [A]gain...", tag mode
// and view mode. The list is read once per call and the directory listed
// once; the list buffer must be allocated (AllocListBuffer).
#pragma once

namespace kvr {

struct ListerState;

// Lists the current area. Leaves in lastKey "Q" when the caller quit, "S"
// when the caller asked for another area, Enter or "G" at the end of the list.
void BrowseArea(ListerState& state);

}  // namespace kvr
