// Tests of the selection's rules that are mappings: the time estimate, the
// plain file names a caller may have looked up, and the description lines
// copied from a file list into the listing.
#include "download/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/memory_test_support.h"

namespace kvr {
namespace {

TEST(Selection, TimeEstimateText) {
  struct Case {
    int64_t total;
    uint32_t speed;
    const char* text;
  };
  constexpr Case kCases[] = {
      {1000000, 2400, "About 55:35 minutes at 2400bps"},    // 3333 s + 2
      {1000000, 0, "About 06:59 minutes at 19200bps"},      // speed 0 counts as 19200: 417 s + 2
      {1, 19200, "About 00:02 minutes at 19200bps"},
      {149, 2400, "About 00:02 minutes at 2400bps"},        // 0.497 s rounds down
      {150, 2400, "About 00:03 minutes at 2400bps"},        // 0.5 s rounds away from zero
      {75, 300, "About 00:04 minutes at 300bps"},           // 37.5 bytes a second
      {1800000, 2400, "About 100:02 minutes at 2400bps"},   // at least two digits of minutes
      {58, 2400, "About 00:02 minutes at 2400bps"},
  };
  for (const Case& test : kCases) EXPECT_EQ(TimeEstimateText(test.total, test.speed), test.text) << test.total;
}

TEST(Selection, IsPlainFileName) {
  struct Case {
    const char* name;
    bool plain;
  };
  constexpr Case kCases[] = {
      {"FOO.ZIP", true},
      {"*.ZIP", true},   // wildcards stay allowed inside the area
      {"F?O.*", true},
      {"README", true},
      {"..\\..\\EXITIN", false},
      {"/etc/passwd", false},
      {"C:FOO.ZIP", false},
      {"C:\\FOO.ZIP", false},
      {"sub\\FOO.ZIP", false},
      {"sub/FOO.ZIP", false},
      {"..", false},
      {".", false},
      {"A..B", false},
      {"", false},
      {"FOO\x01.ZIP", false},
  };
  for (const Case& test : kCases) EXPECT_EQ(IsPlainFileName(test.name), test.plain) << test.name;
  EXPECT_FALSE(IsPlainFileName(std::string("FOO\0.ZIP", 8)));
}

TEST(Selection, TaggedNamesOfEveryTruncation) {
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

TEST(Selection, DescriptionText) {
  const std::string blanks(13, ' ');
  struct Case {
    const char* what;
    std::string list;
    std::string name;
    std::string text;
  };
  const Case kCases[] = {
      {"an entry with its continuation lines",
       "DATA.ZIP     [003] Data\r\nA.ZIP        [001] The A file\r\n +second\r\n  +third\r\nB.ZIP        [000] B\r\n",
       "A.ZIP", "A.ZIP        [001] The A file\r\n" + blanks + "second\r\n" + blanks + "third\r\n"},
      {"the entry on the list's last line, without a line end", "X\r\nA.ZIP        last", "A.ZIP",
       "A.ZIP        last\r\n"},
      {"a continuation on the last line", "A.ZIP        x\r\n +end", "A.ZIP", "A.ZIP        x\r\n" + blanks + "end\r\n"},
      {"a \"+\" further right is passed over, not an end",
       "A.ZIP        x\r\n   +fourth column\r\nB.ZIP        has + inside\r\n +still A's\r\nC.ZIP        none\r\n",
       "A.ZIP", "A.ZIP        x\r\n" + blanks + "still A's\r\n"},
      {"a line without \"+\" ends the entry", "A.ZIP        x\r\n\r\n +not A's\r\n", "A.ZIP", "A.ZIP        x\r\n"},
      {"the name is the entry's own, not part of another", "DATA.ZIP     data\r\n", "A.ZIP", ""},
      {"a short entry line", "A.ZIP\r\n +desc\r\n", "A.ZIP", "A.ZIP        \r\n" + blanks + "desc\r\n"},
      {"no entry", "B.ZIP        b\r\n", "A.ZIP", ""},
      {"an empty list", "", "A.ZIP", ""},
  };
  for (const Case& test : kCases) EXPECT_EQ(DescriptionText(test.list, test.name), test.text) << test.what;

  // Finding the entry costs nothing per line, also at the end of a list of
  // a million short lines (a text per line would take some 40 MB).
  std::string list;
  for (int i = 0; i < 1000000; ++i) list += "A\r\n";
  list += "A.ZIP        [001] last\r\n +more\r\n";
  std::string text;
  const long growthKb = testing::PeakGrowthKb([&] { text = DescriptionText(list, "A.ZIP"); });
  EXPECT_EQ(text, "A.ZIP        [001] last\r\n" + blanks + "more\r\n");
  if (growthKb >= 0) {
    EXPECT_LT(growthKb, 1024) << "for a list of " << list.size() / 1024 << " KB";
  }
}

}  // namespace
}  // namespace kvr
