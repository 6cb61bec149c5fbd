/*
 * Checks the text helpers by comparing their results for fixed inputs with literal texts. Where
 * one rule has many edge cases, a table of rows is looped over and the input is printed on
 * failure, so the failing row can be told. The tests share no state and may run in any order.
 * Dates and times are passed in, so no result depends on the clock.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

TEST(Text, AddBackslash) {
  struct Case {
    const char* in;
    const char* out;
  };
  constexpr Case kCases[] = {
      {"C:\\RA", "C:\\RA\\"}, {"C:\\RA\\", "C:\\RA\\"}, {"", "\\"},
      {"   ", "   \\"},      {"C:\\RA\\  ", "C:\\RA\\  "}, {"C:\\RA  ", "C:\\RA  \\"},
  };
  for (const Case& c : kCases) EXPECT_EQ(AddBackslash(c.in), c.out) << c.in;
}

TEST(Text, NumbersAndPadding) {
  EXPECT_EQ(ByteToBits(5), "00000101");
  EXPECT_EQ(ByteToBits(0xFF), "11111111");
  EXPECT_EQ(TwoDigits(7), "07");
  EXPECT_EQ(TwoDigits(12), "12");
  EXPECT_EQ(TwoDigits(100), "100");
  EXPECT_EQ(IntToStr(-42), "-42");
  EXPECT_EQ(Replicate(3, '-'), "---");
  EXPECT_EQ(Replicate(-1, '-'), "");
  EXPECT_EQ(PadRight("ABC", 5), "ABC  ");
  EXPECT_EQ(PadRight("ABC", 2), "AB");
  // "{" follows "z" in ASCII and \x81 lies above it, so both show that the raised range ends at
  // "z".
  EXPECT_EQ(UpperCase("abz{\x81"), "ABZ{\x81");
  // 300 characters are cut to the limit of 255.
  EXPECT_EQ(JoinText(std::string(200, 'a'), std::string(100, 'b')).size(), 255u);
}

TEST(Text, DatesAndTimes) {
  EXPECT_EQ(DateString(LocalDateTime{2003, 1, 5, 9, 5, 7}), "05-01-03");
  // The time fields are left out because DateString reads only the day, month and year.
  EXPECT_EQ(DateString(LocalDateTime{1997, 3, 14}), "14-03-97");
  EXPECT_EQ(TimeString(LocalDateTime{2003, 1, 5, 9, 5, 7}), "09:05:07");
}

TEST(Text, ScrambledTextIsNotStoredPlainAndComesBack) {
  static constexpr ScrambledText kText("Kestrova");
  // The array holds the eight letters without a terminating zero, so the length has to be given.
  std::string stored(reinterpret_cast<const char*>(kText.bytes.data()), kText.bytes.size());
  EXPECT_EQ(stored.find("Kestrova"), std::string::npos);
  EXPECT_EQ(Unscramble(kText), "Kestrova");
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

TEST(Text, TextLinesEndAtCrLfOrLf) {
  EXPECT_EQ(TextLines("a\r\nb\nc"), (std::vector<std::string>{"a", "b", "c"}));
  // The second CR LF ends an empty line; nothing follows it, so there is no third.
  EXPECT_EQ(TextLines("a\r\n\r\n"), (std::vector<std::string>{"a", ""}));
  // A CR is dropped only at the end of a line, not inside it.
  EXPECT_EQ(TextLines("a\rb\n"), (std::vector<std::string>{"a\rb"}));
  EXPECT_TRUE(TextLines("").empty());
}

// A path text's directory ends at either separator, a host path's at "/"
// alone: a Linux directory may hold a backslash in its name.
TEST(Text, DirectoryParts) {
  struct Case {
    const char* path;
    const char* ofPath;
    const char* ofHostPath;
    const char* hostBaseName;
  };
  // The row with "b\\kvr" is where the two rules part: the backslash ends the directory of a path
  // text but belongs to the name in a host path.
  constexpr Case kCases[] = {
      {"C:\\RA\\FILES.BBS", "C:\\RA\\", "", "C:\\RA\\FILES.BBS"},
      {"/opt/kvr/kvr", "/opt/kvr/", "/opt/kvr/", "kvr"},
      {"/opt/a\\b/kvr", "/opt/a\\b/", "/opt/a\\b/", "kvr"},
      {"/opt/a/b\\kvr", "/opt/a/b\\", "/opt/a/", "b\\kvr"},
      {"/opt/", "/opt/", "/opt/", ""},
      {"/kvr", "/", "/", "kvr"},
      {"kvr", "", "", "kvr"},
      {"", "", "", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(DirectoryOfPath(c.path), c.ofPath) << c.path;
    EXPECT_EQ(DirectoryOfHostPath(c.path), c.ofHostPath) << c.path;
    EXPECT_EQ(HostBaseName(c.path), c.hostBaseName) << c.path;
  }
}

TEST(Text, ReplaceFirstReplacesOnlyTheFirst) {
  EXPECT_EQ(ReplaceFirst("A.ARJ.ARJ", ".ARJ", ".ZIP"), "A.ZIP.ARJ");
  EXPECT_EQ(ReplaceFirst("A.ZIP", ".ARJ", ".RAR"), "A.ZIP");
  // The "*U" left after the removal is not searched again.
  EXPECT_EQ(ReplaceFirst("*U*U", "*U", ""), "*U");
  EXPECT_EQ(ReplaceFirst("", "*U", "X"), "");
}

}  // namespace
}  // namespace kvr
