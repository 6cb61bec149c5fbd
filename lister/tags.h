// The lister's tag table at work: loaded from the tag file BBSTAGFL.1 at
// start and written back at any end of the run, the tagging rules (at most
// 20 tags made in one run), the local tag list beside a listing and the tag
// editor. The tag file's records are board/tag_file.h. Slots count from 1 in
// texts, from 0 in code.
#pragma once

#include <cstddef>
#include <string>

#include "board/tag_file.h"

namespace kvr {

struct ListerState;

constexpr int kSessionTagLimit = 20;     // tags made in one run (size above 0)
constexpr size_t kTagShownSlots = 20;    // slots shown by the sidebar and the editor

// The text of the tag file: TagFileDir with a backslash added, BBSTAGFL.1.
std::string TagFilePath(const ListerState& state);

// Loads the tag file into the table when it exists; a read error after it
// was opened ends the program with a run-time error.
void LoadTagFile(ListerState& state);

// Writes the header and the names of the filled slots in slot order, then
// the overflow names; a write error ends the program with a run-time error.
void SaveTagFile(ListerState& state);

// At any end of the run (a hang-up, a run-time error, an end signal): writes
// the tag file when tags were made or erased since it was loaded or written,
// so none is lost, and never over a newer file a child door left. The file is
// replaced whole. A failed write is reported and does not stop the end.
void SaveTagFileAtEnd(ListerState& state);

// Some slot holds the row's name, area and size.
bool IsTagged(const ListerState& state, const TagEntry& row);

// Slots whose size is not 0: the tags made during this run.
int SessionTagCount(const TagTable& table);

// Tags or untags the row's file; its tag mark is at (`col`, `row`).
void ToggleTag(ListerState& state, const TagEntry& pageRow, int col, int row);

// The names of slots 1 to 20 on the local screen at column 60, and the tag
// count on the prompt row.
void TagSidebar(ListerState& state);

// The command "E": the tagged names in a grid, "D" erases one.
void TagEditor(ListerState& state);

}  // namespace kvr
