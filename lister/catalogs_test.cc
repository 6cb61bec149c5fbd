// The catalog record readers: golden bytes, every truncation of a file, and
// damaged length bytes, over real files in a scratch $RA.
#include "board/catalogs.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "door/board_files.h"
#include "door/door_test_support.h"
#include "door/session.h"
#include "lister/lister_state.h"
#include "platform/files.h"

namespace kvr {
namespace {

using testing::TempDir;

// Writes `values` into `record` from `offset` on.
void Place(std::vector<uint8_t>* record, size_t offset, std::initializer_list<uint8_t> values) {
  for (uint8_t value : values) (*record)[offset++] = value;
}

// A FILES.RA record of area "AREA<n>" in group n, with n in other fields too.
std::vector<uint8_t> NumberedArea(uint8_t n) {
  std::vector<uint8_t> record(kFileAreaRecordSize, 0xEE);
  Place(&record, 4, {5, 'A', 'R', 'E', 'A', static_cast<uint8_t>('0' + n % 10)});
  Place(&record, 111, {n, 0});
  return record;
}

struct Board {
  TempDir ra;
  DoorSession session;
  ListerState state{session};

  Board() { session.env.bbsDir = ra.path(); }

  void Write(std::string_view name, const std::vector<uint8_t>& bytes) {
    int error = 0;
    ASSERT_TRUE(WriteFileBytes(ra.path() + "/" + std::string(name), bytes, &error));
  }
};

TEST(Catalogs, GoldenRecordsDecodeToTheirFields) {
  std::vector<uint8_t> area(kFileAreaRecordSize, 0);
  Place(&area, 4, {5, 'M', 'A', 'I', 'N', 'S'});
  Place(&area, 45, {0x09});
  Place(&area, 46, {7, 'C', ':', '\\', 'F', 'I', 'L', 'E'});
  Place(&area, 111, {0x34, 0x12});
  Place(&area, 113, {0x01});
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
  std::vector<uint8_t> area(kFileAreaRecordSize, 'x');
  Place(&area, 4, {255});    // name: 40 characters at most
  Place(&area, 46, {200});   // directory: 64 characters, which end just before the group
  Place(&area, 111, {7, 0});
  FileAreaRecord decoded = DecodeFileArea(area);
  EXPECT_EQ(decoded.name, std::string(40, 'x'));
  EXPECT_EQ(decoded.directory, std::string(64, 'x'));
  EXPECT_EQ(decoded.group, 7);

  std::vector<uint8_t> group(kGroupRecordSize, 'g');
  Place(&group, 2, {41});
  EXPECT_EQ(DecodeGroup(group).name, std::string(40, 'g'));
  std::vector<uint8_t> message(kMessageAreaRecordSize, 'm');
  Place(&message, 4, {99});
  EXPECT_EQ(DecodeMessageArea(message).name, std::string(40, 'm'));
}

TEST(Catalogs, EveryTruncationCountsOnlyCompleteRecords) {
  Board board;
  std::vector<uint8_t> file;
  for (uint8_t n = 1; n <= 3; ++n) {
    std::vector<uint8_t> record = NumberedArea(n);
    file.insert(file.end(), record.begin(), record.end());
  }
  for (size_t length = 0; length <= file.size(); ++length) {
    SCOPED_TRACE(length);
    board.Write("FILES.RA", std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));
    std::optional<Catalog> catalog = ReadCatalog(board.session, "FILES.RA", kFileAreaRecordSize);
    ASSERT_TRUE(catalog);
    ASSERT_EQ(RecordCount(*catalog), length / kFileAreaRecordSize);
    if (RecordCount(*catalog) > 0) {
      EXPECT_EQ(DecodeFileArea(RecordAt(*catalog, RecordCount(*catalog))).group, RecordCount(*catalog));
    }

    board.state.currentArea = FileAreaRecord{"BEFORE", 0, "", 0, 0, 0};
    LoadCurrentArea(board.state, 3);
    EXPECT_EQ(board.state.currentArea.name, length == file.size() ? "AREA3" : "BEFORE");
  }
}

TEST(Catalogs, LoadCurrentAreaReadsTheNumberedRecord) {
  Board board;
  std::vector<uint8_t> file;
  for (uint8_t n = 1; n <= 20; ++n) {
    std::vector<uint8_t> record = NumberedArea(n);
    file.insert(file.end(), record.begin(), record.end());
  }
  board.Write("FILES.RA", file);
  struct Case {
    uint16_t number;
    uint16_t group;   // of the area in memory afterwards; 99 is the one before
  };
  constexpr Case kCases[] = {{0, 1}, {1, 1}, {7, 7}, {20, 20}, {21, 99}, {65535, 99}};
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.number);
    board.state.currentArea = FileAreaRecord{"BEFORE", 0, "", 99, 0, 0};
    LoadCurrentArea(board.state, test.number);
    EXPECT_EQ(board.state.currentArea.group, test.group);
  }
  ASSERT_EQ(std::remove((board.ra.path() + "/FILES.RA").c_str()), 0);
  LoadCurrentArea(board.state, 1);
  EXPECT_EQ(board.state.currentArea.group, 99);
  EXPECT_FALSE(ReadCatalog(board.session, "FILES.RA", kFileAreaRecordSize));
}

}  // namespace
}  // namespace kvr
