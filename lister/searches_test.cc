// The default entry of the new-files scan, from the caller's last-call date.
#include "lister/searches.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

TEST(Searches, DefaultScanDateFromTheLastCallDate) {
  struct Case {
    std::string_view lastCall;   // MM-DD-YY as the caller's record holds it
    std::string_view entry;      // YYMMDD
  };
  constexpr Case kCases[] = {
      {"03-15-95", "950315"},
      {"12-31-99", "991231"},
      {"01-02-00", "000102"},
      {"1-2-2024", "240000"},   // pairs at fixed places: "24", "1-", "-2"
      {"xx-15-95", "950015"},
      {"03-15", "000315"},
      {"", "000000"},
  };
  for (const Case& test : kCases) EXPECT_EQ(DefaultScanDate(test.lastCall), test.entry) << test.lastCall;
}

}  // namespace
}  // namespace kvr
