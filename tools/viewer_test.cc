// Tests of kvr_view's pure parts: text files cut into screen rows, names and
// messages wrapped, the caller's port and screen length chosen, the
// hand-over link's name. ARJ member lists are tested on real archives in
// member_listing_test.cc; the viewer on a real line, with real archives, end
// to end in tests/viewer_e2e_test.cc.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "board/exit_info.h"
#include "platform/bytes.h"
#include "tools/member_listing.h"
#include "tools/viewer.h"
#include "tools/viewer_text.h"

namespace kvr {
namespace {

// Feeds the text in pieces through one TextRows, as the viewer does with chunks of a file, then
// flushes the last row. The piece must not be 0, or the loop would never advance.
std::vector<std::string> RowsFed(std::string_view text, size_t piece) {
  TextRows state;
  std::vector<std::string> rows;
  for (size_t at = 0; at < text.size(); at += piece) FeedTextRows(&state, AsBytes(text.substr(at, piece)), &rows);
  FinishTextRows(&state, &rows);
  return rows;
}

TEST(ViewerTextRows, LineEndsTabsWidthsAndControlBytesWhateverThePieces) {
  const std::string w79(79, 'w');
  struct Case {
    std::string text;
    std::vector<std::string> rows;
  };
  // The Ctrl-Z literal is split because "\x1a" followed directly by "after" would take the 'a' and
  // 'f' as further hex digits. In "a\tb\t\tc" the b lands in column 8 and the c in column 24.
  // After 76 letters the next tab stop would be 80, so the tab is cut to the 3 blanks that fill
  // the 79-column row, and z starts a new one.
  const Case kCases[] = {
      {"", {}},
      {"one\r\ntwo\nthree\rfour", {"one", "two", "three", "four"}},
      {"ends\r\n", {"ends"}},
      {"\r\n\r\n", {"", ""}},
      {"cr\r\r\nlf", {"cr", "", "lf"}},
      {"text\x1a" "after the end\r\n", {"text"}},
      {"a\tb\t\tc", {"a       b               c"}},
      {"\x84\xb3\xdb\xff kept", {"\x84\xb3\xdb\xff kept"}},
      {"esc\x1b[2Jbel\x07nul" + std::string(1, '\0') + "del\x7f", {"esc?[2Jbel?nul?del?"}},
      // A line as wide as a row takes one row; a wider one goes on below.
      {w79 + "\r\nnext", {w79, "next"}},
      {w79 + "xy\r\n", {w79, "xy"}},
      {w79 + w79 + "\r\n", {w79, w79}},
      {std::string(76, 'a') + "\tz", {std::string(76, 'a') + "   ", "z"}},
  };
  for (const Case& c : kCases) {
    // The first size takes the whole text at once and is at least 1 even for the empty text. The
    // small ones split CR from LF, so the state kept between calls is tested too.
    for (size_t piece : {c.text.size() + 1, size_t{1}, size_t{2}, size_t{3}}) {
      EXPECT_EQ(RowsFed(c.text, piece), c.rows) << "piece " << piece << " of " << ::testing::PrintToString(c.text);
    }
  }
}

TEST(ViewerTextRows, WrapsAtBlanksKeepingEveryByte) {
  // An empty text still gives one empty row.
  EXPECT_EQ(WrapRows("", 10), (std::vector<std::string>{""}));
  EXPECT_EQ(WrapRows("short", 10), (std::vector<std::string>{"short"}));
  // The first ten bytes are "the archiv", so the cut falls after the blank behind "the"; the rest
  // is cut after "archive ", and "is damaged" fits exactly.
  EXPECT_EQ(WrapRows("the archive is damaged", 10), (std::vector<std::string>{"the ", "archive ", "is damaged"}));
  // No blank stands in the first ten bytes, so the word itself is cut.
  EXPECT_EQ(WrapRows("averyverylongword end", 10), (std::vector<std::string>{"averyveryl", "ongword ", "end"}));
  EXPECT_EQ(IndentedRows("head", "NAME.ZIP", 6), (std::vector<std::string>{"head  NAME.ZIP"}));
  std::vector<std::string> rows = IndentedRows("12  ", std::string(80, 'n'), 28);
  ASSERT_EQ(rows.size(), 2u);
  // The text gets 79 - 28 = 51 columns: 51 of the 80 letters go here and 29 on the next row, which
  // is indented with blanks alone.
  EXPECT_EQ(rows[0], "12" + std::string(26, ' ') + std::string(51, 'n'));
  EXPECT_EQ(rows[1], std::string(28, ' ') + std::string(29, 'n'));
  // Bytes from 0x80 up are characters to a DOS screen and pass unchanged; only those below 32 and
  // 127 are replaced.
  EXPECT_EQ(ShownBytes(std::string("a\x01\x1f\x7f\x80 \xff", 7)), "a??\?\x80 \xff");
  EXPECT_TRUE(LooksLikeText(AsBytes("plain \x84 text\x1a")));
  // Only a zero byte marks a binary file. The explicit length keeps the zeros, at which a plain
  // literal would end.
  EXPECT_FALSE(LooksLikeText(AsBytes(std::string("MZ\0\0", 4))));
}

TEST(ViewerListingRows, TitleHeadsMembersAndProblems) {
  ArchiveListing listing;
  listing.format = "RAR";
  LocalDateTime time;
  time.year = 2024;
  time.month = 1;
  time.day = 15;
  time.hour = 13;
  time.minute = 5;
  // A size of -1 means unknown: it shows as "?" and is left out of the total, which stays at 11
  // bytes for 2 files. A missing time leaves its columns blank, so the names still line up.
  listing.members = {{"README.TXT", 11, time}, {"BAD\x1bNAME", -1, std::nullopt}};
  listing.problem = "The archive is damaged: cut";
  std::vector<std::string> rows = ListingRows(listing, "FOO.RAR");
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "FOO.RAR: RAR archive, 2 files, 11 bytes",
                      "",
                      "      Size  Date     Time   Name",
                      "        11  01-15-24 13:05  README.TXT",
                      "         ?                  BAD?NAME",
                      "The archive is damaged: cut",
                  }));
}

TEST(ViewerCaller, PortFromTheDropFileWhenItsLineIsNamedElseTheFirstNamed) {
  struct Case {
    std::optional<uint16_t> dorInfo;
    bool local;
    std::array<bool, 4> named;
    std::optional<int> port;
  };
  // A local run wins even when a line is named, and a drop file's port without a named line is
  // never opened on its own.
  const Case kCases[] = {
      {0, false, {true, false, false, false}, 0},
      {2, false, {true, false, true, false}, 2},      // another node's line on COM1 is left alone
      {2, false, {false, true, false, true}, 1},      // the drop file's port is not handed over
      {std::nullopt, false, {false, false, false, true}, 3},
      {std::nullopt, false, {false, false, false, false}, std::nullopt},
      {0, false, {false, false, false, false}, std::nullopt},   // never a guessed /dev/ttyS0
      {0, true, {true, false, false, false}, std::nullopt},   // COM0: a local run, the console
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ViewerPort(c.dorInfo, c.local, c.named), c.port)
        << (c.dorInfo ? *c.dorInfo : -1) << " " << c.local;
  }
}

TEST(ViewerCaller, ScreenLengthFromTheCallersRecord) {
  struct Case {
    size_t size;
    uint16_t length;
    int used;
  };
  // kScreenLength + 2 is the shortest record that still holds the field; one byte less cuts it in
  // half and gives 24.
  const Case kCases[] = {
      {kExitInfoSize, 25, 25}, {kExitInfoSize, 5, 5},   {kExitInfoSize, 20, 20},
      {kExitInfoSize, 4, 24},  {kExitInfoSize, 26, 24}, {kExitInfoSize, 0, 24},
      {exit_info::kScreenLength + 2, 12, 12},           {exit_info::kScreenLength + 1, 12, 24},
      {0, 0, 24},
  };
  for (const Case& c : kCases) {
    // Built large enough for PutU16 to write the whole field, then cut to the size under test, so
    // the short cases lose bytes of a value that was really there.
    std::vector<uint8_t> record(std::max(c.size, exit_info::kScreenLength + 2));
    PutU16(record, exit_info::kScreenLength, c.length);
    record.resize(c.size);
    EXPECT_EQ(ViewerScreenLength(record), c.used) << c.size << " " << c.length;
  }
}

TEST(ViewerCaller, OnlyTheListersLinkNameIsFollowed) {
  for (std::string_view name : {"KVRVIEW", "KVRVIEW.ZIP", "KVRVIEW.a1", "KVRVIEW.t"})
    EXPECT_TRUE(IsViewerLinkName(name)) << name;
  // Case counts, so "kvrview.zip" is refused, as are a bare dot, a fourth letter, a blank and a
  // longer stem.
  for (std::string_view name : {"KVRVIEW.", "KVRVIEW.ABCD", "KVRVIEW.A B", "KVRVIEWX", "kvrview.zip", "X.ZIP", ""})
    EXPECT_FALSE(IsViewerLinkName(name)) << name;
}

}  // namespace
}  // namespace kvr
