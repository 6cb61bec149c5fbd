// The tag table: the files tagged for download, loaded from the tag file
// BBSTAGFL.1 at start and written back at any end of the run, the tagging
// rules (at most 20 tags made in one run), the local tag list beside a
// listing and the tag editor. The tag file is 101-byte records: a header the
// lister carries through byte for byte, then one record per name with the
// name as text[12] in bytes 0 to 12. Slots count from 1 in texts, from 0 in code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvr {

struct ListerState;

constexpr size_t kTagSlots = 100;
constexpr size_t kTagRecordSize = 101;
constexpr size_t kTagNameLength = 12;
constexpr size_t kTagDirectoryLength = 80;
constexpr int kSessionTagLimit = 20;     // tags made in one run (size above 0)
constexpr size_t kTagShownSlots = 20;    // slots shown by the sidebar and the editor

// One tagged file, also one row of the page table.
struct TagEntry {
  std::string directory;   // the area's directory, at most 80 characters
  std::string name;        // as in the list's first 12 columns; empty: the slot is free
  int32_t size = 0;        // 0 for entries loaded from the tag file
  uint16_t area = 0;       // file area tagged in; 0 for entries loaded from the tag file
  uint8_t cdRom = 0;       // 1 when the area is on CD-ROM
  bool operator==(const TagEntry&) const = default;
};

using TagRecord = std::array<uint8_t, kTagRecordSize>;

struct TagTable {
  std::array<TagEntry, kTagSlots> slots{};
  TagRecord header{};                   // as read, all zero without a tag file
  int loadedCount = 0;                  // names loaded from the file into the slots
  // The record each slot was loaded from, written back as it was read
  // (bytes 13 to 100 included); none for slots filled during the run.
  std::array<std::optional<TagRecord>, kTagSlots> loadedRecords{};
  // Records of the names past the 100th, written back after the table's names.
  std::vector<TagRecord> overflow;
  // A tag was made or erased since the tag file was loaded or written.
  bool unsaved = false;
};

// The text of the tag file: TagFileDir with a backslash added, BBSTAGFL.1.
std::string TagFilePath(const ListerState& state);

// Empties every slot and forgets the header and the overflow names.
void ClearTagTable(TagTable* table);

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

// The bytes SaveTagFile writes for `table`.
std::vector<uint8_t> TagFileBytes(const TagTable& table);

// Decodes a tag file's bytes into an emptied table (a trailing piece shorter
// than a record is ignored, a name's length byte clamped to 12).
void DecodeTagFile(const std::vector<uint8_t>& bytes, TagTable* table);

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
