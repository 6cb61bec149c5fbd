// The screen of a file listing, shared by the browse and the scans: the
// title on rows 1 and 2, file and continuation lines from row 3 down to the
// row above the caller's screen length (the prompt row), the page table
// that says which file each row shows, and the tag and view modes that move
// a cursor over the page's files. Rows and columns count from 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lister/area_list.h"

namespace kvr {

struct ListerState;

constexpr int kFirstListRow = 3;

// The page being drawn.
struct ListPage {
  int row = kFirstListRow;   // the next screen row to write
  ListPosition firstLine;    // where the list line the page starts with stands
  bool lastPage = false;     // the end of the list was reached
};

enum class HeaderMode { kFullTitle, kClearOnly };

// kFullTitle: both screens cleared, "| " and the area name ("[CDROM]" after
// it for a CD-ROM area) on row 1, an underline as long as the name on row 2.
// kClearOnly: the list rows 3 to the prompt row less one cleared on both
// screens, the cursor at column 1 of row 3.
void ListHeader(ListerState& state, HeaderMode mode);

// Empties page table rows 1 to 26.
void ClearPageTable(ListerState& state);

// Whether a file line has the new-mark column (the browse and the new-files
// listing) or not (the keyword and filename listings: the counter follows
// the size at once).
enum class NewMarkColumn { kShown, kAbsent };

// Draws `line` as a file line on the page's row and fills that row of the
// page table: name padded to 12, tag mark, size in 10 columns, new mark,
// the counter or "[000] ", the description cut to 49 (class colours with
// IceListing on, PlainDescColor otherwise). The row advances by one.
void ShowFileLine(ListerState& state, ListPage* page, std::string_view line, int32_t size, NewMarkColumn column,
                  bool isNew);

// Draws the text after the line's first "+" 24 columns in, cut to 55
// characters; the row advances by one.
void ShowContinuationLine(ListerState& state, ListPage* page, std::string_view line);

// Empty lines from the page's row down to the row above the prompt row,
// their page table rows emptied.
void FillPage(ListerState& state, ListPage* page);

// The prompt row of the caller's screen length cleared on both screens.
void ErasePromptRow(ListerState& state);

// Tag mode: a cursor over the page's files, Enter tags or untags the file
// and moves on, "Q" returns to the page prompt.
void TagMode(ListerState& state);

// View mode: a cursor over the page's files; true when Enter ran the viewer
// on one (the page is then drawn again), false after "Q" or on a page
// without files.
bool ViewMode(ListerState& state);

}  // namespace kvr
