// The tag file BBSTAGFL.1: 101-byte records, a header carried through byte
// for byte, then one record per tagged name with the name as text[12] in
// bytes 0 to 12 (the other bytes kept as read). The one codec of the lister
// and the download door; the table is the lister's tag table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

constexpr size_t kTagSlots = 100;
constexpr size_t kTagRecordSize = 101;
constexpr size_t kTagNameLength = 12;
constexpr size_t kTagDirectoryLength = 80;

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

// Empties every slot and forgets the header and the overflow names.
void ClearTagTable(TagTable* table);

// Decodes a tag file's bytes into an emptied table (a trailing piece shorter
// than a record is ignored, a name's length byte clamped to 12).
void DecodeTagFile(const std::vector<uint8_t>& bytes, TagTable* table);

// The bytes of the tag file for `table`: the header, the names of the
// filled slots in slot order, then the overflow names.
std::vector<uint8_t> TagFileBytes(const TagTable& table);

// The names of a tag file's records after its header, as stored (length
// bytes clamped to 12); a trailing piece shorter than a record is no record.
std::vector<std::string> TaggedNames(const std::vector<uint8_t>& tagFile);

// The header of a new tag file: zero bytes but the flag at byte 9.
std::vector<uint8_t> NewTagFileHeader();

// A name record with `name` as its text[12], every other byte zero.
TagRecord TagNameRecord(std::string_view name);

// A whole new tag file: the new header, then one name record per name.
std::vector<uint8_t> NewTagFile(const std::vector<std::string>& names);

}  // namespace kvr
