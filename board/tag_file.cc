// The tag file's records; see tag_file.h.
#include "board/tag_file.h"

#include <algorithm>

#include "platform/bytes.h"

namespace kvr {
namespace {

constexpr size_t kTagHeaderFlag = 9;   // the byte a new tag file's header sets to 1

// A loaded record goes back as it was read, unless its length byte was
// damaged: then the name is written again as the table holds it.
TagRecord RecordToWrite(const TagTable& table, size_t slot) {
  const std::optional<TagRecord>& loaded = table.loadedRecords[slot];
  // Only the record is looked at, not the slot's name: code that puts a new name into a slot must
  // reset its loaded record, or the old name is written back.
  if (loaded && (*loaded)[0] <= kTagNameLength) return *loaded;
  // A damaged record is the base, so its bytes 13 to 100 survive; a slot filled during the run
  // starts from zero bytes.
  TagRecord record = loaded.value_or(TagRecord{});
  PutShortString(record, 0, kTagNameLength, table.slots[slot].name);
  return record;
}

}  // namespace

void ClearTagTable(TagTable* table) { *table = TagTable{}; }

void DecodeTagFile(const std::vector<uint8_t>& bytes, TagTable* table) {
  // The early return below relies on this for loadedCount 0 and for zero bytes behind a partial
  // header.
  ClearTagTable(table);
  if (bytes.size() < kTagRecordSize) {
    std::copy(bytes.begin(), bytes.end(), table->header.begin());
    return;
  }
  std::copy_n(bytes.begin(), kTagRecordSize, table->header.begin());
  size_t slot = 0;
  // Of 250 bytes, the record at 101 ends at 202 and is read; the 48 bytes from 202 on are dropped.
  for (size_t at = kTagRecordSize; at + kTagRecordSize <= bytes.size(); at += kTagRecordSize) {
    TagRecord record;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), kTagRecordSize, record.begin());
    // Once full, slot stays at 100, so later records keep their file order in overflow and
    // loadedCount stays within the array.
    if (slot == kTagSlots) {
      table->overflow.push_back(record);
      continue;
    }
    table->slots[slot].name = GetShortString(record, 0, kTagNameLength);
    table->loadedRecords[slot] = record;
    ++slot;
  }
  table->loadedCount = static_cast<int>(slot);
}

std::vector<uint8_t> TagFileBytes(const TagTable& table) {
  std::vector<uint8_t> bytes(table.header.begin(), table.header.end());
  for (size_t slot = 0; slot < kTagSlots; ++slot) {
    // An empty name marks a free slot, so erasing a tag needs no shifting of the others.
    if (table.slots[slot].name.empty()) continue;
    TagRecord record = RecordToWrite(table, slot);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  for (const TagRecord& record : table.overflow) bytes.insert(bytes.end(), record.begin(), record.end());
  return bytes;
}

std::vector<std::string> TaggedNames(const std::vector<uint8_t>& tagFile) {
  TagTable table;
  DecodeTagFile(tagFile, &table);
  std::vector<std::string> names;
  // Straight after decoding the slots have no gaps, so slots then overflow gives file order.
  for (int slot = 0; slot < table.loadedCount; ++slot) names.push_back(table.slots[static_cast<size_t>(slot)].name);
  for (const TagRecord& record : table.overflow) names.push_back(GetShortString(record, 0, kTagNameLength));
  return names;
}

std::vector<uint8_t> NewTagFileHeader() {
  std::vector<uint8_t> header(kTagRecordSize, 0);
  header[kTagHeaderFlag] = 1;
  return header;
}

TagRecord TagNameRecord(std::string_view name) {
  TagRecord record{};
  PutShortString(record, 0, kTagNameLength, name);
  return record;
}

std::vector<uint8_t> NewTagFile(const std::vector<std::string>& names) {
  std::vector<uint8_t> bytes = NewTagFileHeader();
  // No limit of 100 applies here; DecodeTagFile puts names past it into overflow.
  for (const std::string& name : names) {
    const TagRecord record = TagNameRecord(name);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

}  // namespace kvr
