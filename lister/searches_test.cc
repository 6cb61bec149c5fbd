// The default entry of the new-files scan, from the caller's last-call date,
// and the keyword scan's line match.
#include "lister/searches.h"

#include <gtest/gtest.h>

#include <string>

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

// The match is the keyword found in the line's first 80 columns raised and
// padded with blanks; every line and keyword below is checked against that
// definition, and the named cases say what it gives.
TEST(Searches, KeywordInLineMatchesTheRaisedPaddedColumns) {
  auto byDefinition = [](std::string_view line, std::string_view keyword) {
    std::string columns(line.substr(0, 80));
    for (char& ch : columns)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    columns.resize(80, ' ');
    return columns.find(keyword) != std::string::npos;
  };
  const std::string longLine = std::string(75, 'x') + "kestrel and more past column 80";
  const std::string edgeLine = std::string(73, '.') + "Kestrel";   // ends exactly at column 80
  struct Case {
    std::string_view line;
    std::string_view keyword;
    bool holds;
  };
  const Case kCases[] = {
      {"FOO.ZIP      A kestrel tool", "KESTREL", true},
      {"FOO.ZIP      A KeStReL tool", "KESTREL", true},
      {"FOO.ZIP      A kestre", "KESTREL", false},
      {"FOO.ZIP      tool", "TOOL ", true},          // the padding holds the blank
      {"FOO.ZIP      tool", "TOOL  X", false},
      {"", " ", true},
      {"", "A", false},
      {longLine, "KESTREL", false},                  // runs past column 80
      {longLine, "XKEST", true},
      {edgeLine, "KESTREL", true},
      {edgeLine, "KESTREL ", false},                 // no column 81 to pad
      {" +cont\x82 \xE9t\xE9", "\xE9T\xE9", true},   // only "a" to "z" are raised
      {" +cont\x82 \xE9t\xE9", "\xE9t\xE9", false},
      {"kkkkkestrel", "KESTREL", true},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(std::string(test.line) + " / " + std::string(test.keyword));
    EXPECT_EQ(byDefinition(test.line, test.keyword), test.holds);
    for (const Case& other : kCases)
      EXPECT_EQ(KeywordInLine(test.line, other.keyword), byDefinition(test.line, other.keyword)) << other.keyword;
  }
}

}  // namespace
}  // namespace kvr
