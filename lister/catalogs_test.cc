// The lister's reading of FILES.RA over real files in a scratch $RA: every
// truncation of the catalog counts only its whole records, through the
// door's reader and the lister's LoadCurrentArea, and the numbered record is
// the one loaded. The record decoders are board/catalogs_test.cc's.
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
