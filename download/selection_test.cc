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

}  // namespace
}  // namespace kvr
