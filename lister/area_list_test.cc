// The lister's reading of an area's list: a list of short lines costs its
// own size.
#include "lister/area_list.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "door/session.h"
#include "lister/lister_state.h"
#include "platform/memory_test_support.h"

namespace kvr {
namespace {

// A list of short lines is held at its own size: the buffer is the list's
// bytes, and neither the walk nor the sizes keep anything per line (a text
// and a view per line cost 18 to 54 times the list's size).
TEST(AreaList, AListOfShortLinesIsHeldAtItsOwnSize) {
  namespace fs = std::filesystem;
  constexpr size_t kLines = 1000000;
  std::string pattern = (fs::temp_directory_path() / "kvr-short-XXXXXX").string();
  std::string dir = mkdtemp(pattern.data());
  std::string list;
  for (size_t i = 0; i < kLines; ++i) list += "A\r\n";
  std::ofstream(dir + "/FILES.BBS", std::ios::binary) << list;
  std::ofstream(dir + "/A") << "12345";
  const long listKb = static_cast<long>(list.size() / 1024);
  list = std::string();

  DoorSession session;
  ListerState state(session);
  state.currentArea.directory = dir;
  size_t lines = 0;
  size_t sized = 0;
  const long growthKb = testing::PeakGrowthKb([&] {
    AllocListBuffer(state);
    ReadAreaList(state);
    AreaDirectory directory;
    LineSizes sizes;
    ScanAreaSizes(state, &directory, &sizes);
    std::string_view line;
    for (ListPosition at; NextListLine(ListText(state.list), &at, kListLineLength, &line); ++lines)
      sized += LineSize(sizes, line) == 5;
  });
  fs::remove_all(dir);
  EXPECT_EQ(lines, kLines);
  EXPECT_EQ(sized, kLines);
  if (growthKb < 0) GTEST_SKIP() << "the kernel cannot reset the memory peak here";
  EXPECT_LT(growthKb, 2 * listKb + 2048) << "the list of " << listKb << " KB";
}

}  // namespace
}  // namespace kvr
