// The tag file reader and writer: records kept byte for byte, a trailing
// piece and a damaged length byte, and names past the table's 100 slots.
#include "board/tag_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace kvr {
namespace {

TagRecord Header() {
  TagRecord header{};
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(i * 7 + 1);
  return header;
}

// A name record with something in its unused bytes 13 to 100.
TagRecord NameRecord(std::string_view name, uint8_t tail = 0x5A) {
  TagRecord record{};
  record.fill(tail);
  PutShortString(record, 0, kTagNameLength, name);
  return record;
}

std::vector<uint8_t> Join(const std::vector<TagRecord>& records, size_t trailing = 0) {
  std::vector<uint8_t> bytes;
  for (const TagRecord& record : records) bytes.insert(bytes.end(), record.begin(), record.end());
  bytes.insert(bytes.end(), trailing, 0x33);
  return bytes;
}

TEST(TagFile, RecordsComeBackAsReadWithoutTheTrailingPiece) {
  std::vector<TagRecord> records = {Header(), NameRecord("ONE.ZIP"), NameRecord("TWO.ARJ", 0), NameRecord("3.TXT", 0xFF)};
  for (size_t trailing : {0, 1, 100}) {
    SCOPED_TRACE(trailing);
    TagTable table;
    DecodeTagFile(Join(records, trailing), &table);
    EXPECT_EQ(table.loadedCount, 3);
    EXPECT_EQ(table.slots[0].name, "ONE.ZIP");
    EXPECT_EQ(table.slots[2], (TagEntry{"", "3.TXT", 0, 0, 0}));
    EXPECT_EQ(TagFileBytes(table), Join(records));
  }
  // Shorter than a header: what there is, then zero bytes; no names.
  TagTable table;
  DecodeTagFile({9, 8, 7}, &table);
  std::vector<uint8_t> expected(kTagRecordSize, 0);
  expected[0] = 9, expected[1] = 8, expected[2] = 7;
  EXPECT_EQ(TagFileBytes(table), expected);
}

TEST(TagFile, DamagedLengthByteGivesTwelveCharactersWrittenBackAsTwelve) {
  TagRecord damaged = NameRecord("ABCDEFGH.ZIP");
  damaged[0] = 200;
  TagTable table;
  DecodeTagFile(Join({Header(), damaged}), &table);
  EXPECT_EQ(table.slots[0].name, "ABCDEFGH.ZIP");
  TagRecord repaired = damaged;
  repaired[0] = 12;
  EXPECT_EQ(TagFileBytes(table), Join({Header(), repaired}));
}

TEST(TagFile, NamesPastTheHundredthFollowTheTablesNames) {
  std::vector<TagRecord> records = {Header()};
  for (int i = 1; i <= 103; ++i) records.push_back(NameRecord("F" + std::to_string(i) + ".ZIP"));
  TagTable table;
  DecodeTagFile(Join(records), &table);
  EXPECT_EQ(table.loadedCount, 100);
  EXPECT_EQ(table.slots[99].name, "F100.ZIP");
  EXPECT_EQ(TagFileBytes(table), Join(records));

  // A name freed and a new tag in its slot: the overflow still comes last.
  table.slots[1] = TagEntry{"C:\\FILES\\", "NEW.ZIP", 10, 4, 0};
  table.loadedRecords[1].reset();
  std::vector<TagRecord> expected = records;
  expected[2] = NameRecord("NEW.ZIP", 0);
  EXPECT_EQ(TagFileBytes(table), Join(expected));
}

TEST(TagFile, TaggedNamesOfEveryTruncation) {
  // A header, a full name, a name with a damaged length byte, a short one.
  std::vector<uint8_t> file(4 * 101, 0);
  file[9] = 1;
  const std::string full = "ABCDEFGH.ZIP";
  file[101] = 12;
  std::copy(full.begin(), full.end(), file.begin() + 102);
  file[202] = 200;
  std::fill(file.begin() + 203, file.begin() + 303, 'x');
  file[303] = 5;
  std::copy_n("A.ZIP", 5, file.begin() + 304);
  const std::vector<std::string> all = {full, std::string(12, 'x'), "A.ZIP"};
  for (size_t size = 0; size <= file.size(); ++size) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
    size_t whole = size < 101 ? 0 : (size - 101) / 101;
    EXPECT_EQ(TaggedNames(cut), std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(whole)))
        << size << " bytes";
  }
}

}  // namespace
}  // namespace kvr
