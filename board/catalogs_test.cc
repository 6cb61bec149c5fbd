// The catalog record decoders: golden bytes to their fields and damaged
// length bytes clamped to them.
#include "board/catalogs.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Writes `values` into `record` from `offset` on.
void Place(std::vector<uint8_t>* record, size_t offset, std::initializer_list<uint8_t> values) {
  // Indexing does not grow the vector, so the record must already have its full size.
  for (uint8_t value : values) (*record)[offset++] = value;
}

// The offsets are written as numbers instead of the header's constants, so a constant changed by
// mistake fails here.
TEST(Catalogs, GoldenRecordsDecodeToTheirFields) {
  std::vector<uint8_t> area(kFileAreaRecordSize, 0);
  Place(&area, 4, {5, 'M', 'A', 'I', 'N', 'S'});
  // 0x09 is kAreaNewFiles and kAreaCdRom together, so the CD-ROM check below must pick its bit out
  // of a set.
  Place(&area, 45, {0x09});
  Place(&area, 46, {7, 'C', ':', '\\', 'F', 'I', 'L', 'E'});
  Place(&area, 111, {0x34, 0x12});
  Place(&area, 113, {0x01});
  // Low byte first, E8 FD is 0xFDE8 or 65000, a value that would turn negative if read as a signed
  // 16-bit number.
  Place(&area, 128, {0xE8, 0xFD});
  EXPECT_EQ(DecodeFileArea(area), (FileAreaRecord{"MAINS", 0x09, "C:\\FILE", 0x1234, 0x01, 65000}));
  EXPECT_TRUE(IsCdRomArea(DecodeFileArea(area)));

  std::vector<uint8_t> group(kGroupRecordSize, 0);
  Place(&group, 2, {3, 'G', 'R', 'P'});
  Place(&group, 43, {0x2C, 0x01});
  EXPECT_EQ(DecodeGroup(group), (GroupRecord{"GRP", 300}));

  std::vector<uint8_t> message(kMessageAreaRecordSize, 0);
  Place(&message, 4, {4, 'M', 'A', 'I', 'L'});
  Place(&message, 52, {0x0A, 0x00});
  Place(&message, 206, {0x02, 0x01});
  EXPECT_EQ(DecodeMessageArea(message), (MessageAreaRecord{"MAIL", 10, 0x0102}));
}

TEST(Catalogs, DamagedLengthBytesAreClampedToTheirFields) {
  // The filler is a visible character, so a length that is not clamped shows up as extra text in
  // the decoded field.
  std::vector<uint8_t> area(kFileAreaRecordSize, 'x');
  Place(&area, 4, {255});    // name: 40 characters at most
  Place(&area, 46, {200});   // directory: 64 characters, which end just before the group
  // Without these two bytes the filler would read as group 0x7878; the 7 shows that the oversized
  // directory length does not move the next field.
  Place(&area, 111, {7, 0});
  FileAreaRecord decoded = DecodeFileArea(area);
  EXPECT_EQ(decoded.name, std::string(40, 'x'));
  EXPECT_EQ(decoded.directory, std::string(64, 'x'));
  EXPECT_EQ(decoded.group, 7);

  std::vector<uint8_t> group(kGroupRecordSize, 'g');
  // 41 is one more than the field holds, the smallest length that needs clamping.
  Place(&group, 2, {41});
  EXPECT_EQ(DecodeGroup(group).name, std::string(40, 'g'));
  std::vector<uint8_t> message(kMessageAreaRecordSize, 'm');
  Place(&message, 4, {99});
  EXPECT_EQ(DecodeMessageArea(message).name, std::string(40, 'm'));
}

}  // namespace
}  // namespace kvr
