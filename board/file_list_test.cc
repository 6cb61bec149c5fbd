// Tests of reading an area's file list and matching it with the directory:
// line splitting of good and bad bytes, the parts of a file line, the date
// numbers, the size rule against its plain definition, and lookups in a
// real directory.
#include "board/file_list.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/memory_test_support.h"


namespace kvr {
namespace {

// Checks the file list code from single lines up to real directories. Split walks a whole text
// with NextListLine, and the line cases build on it. The faster paths are held against plainer
// ones: LineSize against a comparison of every entry with every line, and LookupAreaEntry against
// FindAreaEntry over a full listing. The directory tests create their files before listing them,
// since a listing is a snapshot, and need a file system that tells upper from lower case.
std::vector<std::string> Split(std::string_view bytes, size_t maxLength = 100) {
  std::vector<std::string> lines;
  std::string_view line;
  for (ListPosition at; NextListLine(bytes, &at, maxLength, &line);) lines.emplace_back(line);
  return lines;
}

TEST(AreaList, SplitsLinesAtEveryKindOfLineEnd) {
  struct Case {
    std::string_view bytes;
    std::vector<std::string> lines;
  };
  // LF CR is two line ends with an empty line between, unlike CR LF. The last case passes its
  // length of 7 because a view made from the literal alone would stop at the NUL.
  const Case kCases[] = {
      {"", {}},
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\nB", {"A", "B"}},
      {"A\rB\r", {"A", "B"}},
      {"A\n\rB", {"A", "", "B"}},
      {"\r\n\r\n", {"", ""}},
      {"A\r\r\nB", {"A", "", "B"}},
      {std::string_view("N\0L\r\n\xFF\x1A", 7), {std::string("N\0L", 3), "\xFF\x1A"}},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(test.bytes)));
    EXPECT_EQ(Split(test.bytes), test.lines);
  }
  // A page starts again from a saved position: the walk from a copy of it
  // takes the same lines, whichever line ends lie ahead.
  const std::string_view mixed = "A\rB\nC\r\nD\rE\n\nF";
  std::vector<std::string> all = Split(mixed);
  std::string_view line;
  ListPosition at;
  // The last round, with first equal to all.size(), starts at the end of the text and must take no
  // lines.
  for (size_t first = 0; first <= all.size(); ++first) {
    // The copy carries the line ends already found as well as the offset. After "A" the position
    // is 2 with nextCr 1 and nextLf 3: the CR lies behind and is searched for again, the LF is
    // kept.
    ListPosition saved = at;
    std::vector<std::string> rest;
    while (NextListLine(mixed, &saved, 100, &line)) rest.emplace_back(line);
    EXPECT_EQ(rest, std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end())) << first;
    NextListLine(mixed, &at, 100, &line);
  }
  std::string longLine = std::string(300, 'x') + "\r\nNEXT";
  // The 200 characters past the cut are skipped, not returned as further lines.
  EXPECT_EQ(Split(longLine), (std::vector<std::string>{std::string(100, 'x'), "NEXT"}));
  EXPECT_EQ(Split(longLine, 255)[0].size(), 255u);
}

TEST(AreaList, PartsOfFileAndContinuationLines) {
  struct Case {
    std::string_view line;
    std::string_view counter;
    std::string_view description;
  };
  const std::string sixty(60, 'd');
  // Kept in a named string because the cases hold views into it. The name and blanks fill 13
  // columns, so the 60 letters start at column 14 and 49 of them are shown.
  const std::string withSixty = "FOO.ZIP      " + sixty;
  // Both brackets must fall in the first 5 characters, but their order does not matter, so "][x] "
  // counts as a counter. A line of 13 characters ends before the description column and gives two
  // empty parts.
  const Case kCases[] = {
      {"FOO.ZIP      [007] Some text", "[007]", " Some text"},
      {"FOO.ZIP      No counter here", "", "No counter here"},
      {"FOO.ZIP      [1000] Grown", "", "[1000] Grown"},   // "]" beyond the first 5
      {"FOO.ZIP      ][x] ", "][x] ", ""},
      {"FOO.ZIP      [1]", "[1]", ""},
      {"FOO.ZIP", "", ""},
      {"FOO.ZIP      ", "", ""},
      {withSixty, "", std::string_view(withSixty).substr(13, 49)},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(std::string(test.line));
    FileLineText text = SplitFileLine(test.line);
    EXPECT_EQ(text.counter, test.counter);
    EXPECT_EQ(text.description, test.description);
  }
  EXPECT_EQ(LookupName("FOO.ZIP      [007] x"), "FOO.ZIP");
  EXPECT_EQ(ListName("FOO.ZIP      [007] x"), "FOO.ZIP     ");
  // The cut to 12 characters comes before the blanks are trimmed, so the rest of a longer name is
  // lost to the lookup.
  EXPECT_EQ(LookupName("VERYLONGNAME123.ZIP x"), "VERYLONGNAME");
  EXPECT_EQ(LookupName("  "), "");

  struct Continuation {
    std::string_view line;
    bool isContinuation;
    std::string_view text;
  };
  // A "+" in column 3 is no continuation here, although DescriptionText accepts one there.
  // ContinuationText does not check the column, so it returns text for lines that
  // IsContinuationLine rejects.
  constexpr Continuation kContinuations[] = {
      {"+text", true, "text"},
      {" +text", true, "text"},
      {"  +text", false, "text"},
      {" text + more", false, " more"},
      {"+", true, ""},
      {"", false, ""},
  };
  for (const Continuation& test : kContinuations) {
    SCOPED_TRACE(std::string(test.line));
    EXPECT_EQ(IsContinuationLine(test.line), test.isContinuation);
    EXPECT_EQ(ContinuationText(test.line), test.text);
  }
}

TEST(AreaList, FileDateValueIsYymmdd) {
  struct Case {
    LocalDateTime date;
    int32_t value;
  };
  // The value is a plain number without leading zeros: 1 January 2000 gives 0 * 10000 + 100 + 1 =
  // 101, which is less than the 991231 of the day before.
  const Case kCases[] = {
      {{.year = 1995, .month = 6, .day = 12}, 950612},
      {{.year = 1980, .month = 1, .day = 1}, 800101},
      {{.year = 1999, .month = 12, .day = 31}, 991231},
      {{.year = 2000, .month = 1, .day = 1}, 101},
      {{.year = 2024, .month = 3, .day = 9}, 240309},
  };
  for (const Case& test : kCases) EXPECT_EQ(FileDateValue(test.date), test.value) << test.date.year;
}

// The size rule reads just the name and the size; the other fields are filler.
DirEntry Entry(std::string name, int64_t size) { return DirEntry{std::move(name), "", kAttrArchive, size, 0}; }

// The size rule as written: every entry compared with every line, in order.
std::vector<int32_t> SizesByEveryComparison(const std::vector<DirEntry>& entries, const std::vector<std::string>& lines) {
  // Lines that match nothing stay 0, the value Attached gives for nullopt, so the two results can
  // be compared directly.
  std::vector<int32_t> sizes(lines.size(), 0);
  for (const DirEntry& entry : entries)
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].starts_with(entry.name)) sizes[i] = static_cast<int32_t>(entry.size);
  return sizes;
}

std::vector<int32_t> Attached(const std::vector<DirEntry>& entries, const std::vector<std::string>& lines) {
  // The index keeps views of the entries' names and a span over them, so the entries must outlive
  // it.
  const LineSizes index = IndexLineSizes(entries);
  std::vector<int32_t> sizes;
  for (const std::string& line : lines) sizes.push_back(LineSize(index, line).value_or(0));
  return sizes;
}

TEST(AreaList, SizesGoToEveryLineBeginningWithTheNameAndTheLaterEntryWins) {
  const std::vector<std::string> lines = {"FOO.ZIP      zip", "FOO          plain", "foo.zip      lower", "BAR.ARJ"};
  struct Case {
    const char* what;
    std::vector<DirEntry> entries;
    std::vector<int32_t> sizes;
  };
  // The line "FOO.ZIP      zip" begins with both names, so the later entry decides: 10 when FOO
  // comes second, 500 when FOO.ZIP does. The lower-case line gets nothing because the comparison
  // is exact.
  const Case kCases[] = {
      {"FOO after FOO.ZIP sizes both", {Entry("FOO.ZIP", 500), Entry("FOO", 10)}, {10, 10, 0, 0}},
      {"FOO.ZIP after FOO keeps its own", {Entry("FOO", 10), Entry("FOO.ZIP", 500)}, {500, 10, 0, 0}},
      {"a directory of the name sizes 0", {Entry("BAR.ARJ", 7), Entry("BAR.ARJ", 0)}, {0, 0, 0, 0}},
      {"no entries", {}, {0, 0, 0, 0}},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(Attached(test.entries, lines), test.sizes);
    EXPECT_EQ(Attached(test.entries, lines), SizesByEveryComparison(test.entries, lines));
  }

  // Random names drawn from a few letters, so that prefixes and repeats abound.
  std::mt19937 random(1995);
  auto name = [&](size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += "AB.C"[random() % 4];
    return text;
  };
  for (int round = 0; round < 50; ++round) {
    std::vector<DirEntry> entries;
    std::vector<std::string> randomLines;
    // Names have at least one letter: the plain comparison would match an empty name with every
    // line, while IndexLineSizes skips it. Sizes below 1000 are untouched by the clamping in
    // LineSize.
    for (int i = 0; i < 40; ++i) entries.push_back(Entry(name(1 + random() % 6), static_cast<int64_t>(random() % 1000)));
    // Lengths from 0 to 8 include empty lines and lines shorter than some of the names.
    for (int i = 0; i < 60; ++i) randomLines.push_back(name(random() % 9));
    ASSERT_EQ(Attached(entries, randomLines), SizesByEveryComparison(entries, randomLines)) << "round " << round;
  }
}

TEST(AreaList, DirectoryLookupIgnoresCasePrefersTheExactSpellingAndTakesWildcards) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "kvr-area-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
  std::string dir = mkdtemp(pattern.data());
  for (const char* name : {"foo.zip", "FOO.ZIP", "a-very-long-name.tar.gz"}) std::ofstream(dir + "/" + name) << name;
  fs::create_directory(dir + "/sub");

  AreaDirectory listing = ListAreaDirectory(dir);
  // Answers with the host file's name, because the entry's upper-case name is the same for foo.zip
  // and FOO.ZIP and could not show which was chosen.
  auto found = [&](std::string_view name) -> std::string {
    const DirEntry* entry = FindAreaEntry(listing, name);
    return entry == nullptr ? "-" : fs::path(entry->hostPath).filename().string();
  };
  EXPECT_EQ(found("FOO.ZIP"), "FOO.ZIP");
  EXPECT_EQ(found("foo.zip"), "foo.zip");
  // No file has this spelling, so the first entry listed under the upper-case name is taken.
  EXPECT_EQ(found("Foo.Zip"), "FOO.ZIP");
  EXPECT_EQ(found("A-VERY-LONG-NAME.TAR.GZ"), "a-very-long-name.tar.gz");
  EXPECT_EQ(found("*.GZ"), "a-very-long-name.tar.gz");
  EXPECT_EQ(found("SUB"), "sub");
  EXPECT_EQ(found("NONE.ZIP"), "-");
  EXPECT_EQ(found(""), "-");
  // The text is compared with entry names as a whole, so a path never leads out of the directory.
  EXPECT_EQ(found("..\\foo.zip"), "-");
  fs::remove_all(dir);
}

// The names-only lookup of the keyword scan must find what the full listing
// finds, also where the exact spelling is a fifo the listing leaves out.
TEST(AreaList, NameLookupFindsWhatTheListingFinds) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "kvr-names-XXXXXX").string();
  std::string dir = mkdtemp(pattern.data());
  for (const char* name : {"foo.zip", "FOO.ZIP", "Foo.zip", "bar.arj", "a-very-long-name.tar.gz"})
    std::ofstream(dir + "/" + name) << name;
  fs::create_directory(dir + "/sub");
  // The exact spelling of PIPE.TXT is now a fifo, so its lookup has to fall back to pipe.txt, the
  // other spelling of the same upper-case name.
  ASSERT_EQ(mkfifo((dir + "/PIPE.TXT").c_str(), 0600), 0);
  std::ofstream(dir + "/pipe.txt") << "plain";

  AreaDirectory listing = ListAreaDirectory(dir);
  AreaNames names = ListAreaNames(dir);
  // One AreaNames serves all the names, so its state carries over. The first three exist as
  // written; fOO.ZIP does not and makes the lookup read the directory's names, then pick FOO.ZIP
  // as the first of three spellings in byte order.
  for (const char* name : {"FOO.ZIP", "foo.zip", "Foo.zip", "fOO.ZIP", "BAR.ARJ", "bar.arj", "SUB", "PIPE.TXT",
                           "pipe.txt", "NONE.ZIP", "", "..\\foo.zip", "sub/../foo.zip", "A-VERY-LONG-NAME.TAR.GZ"}) {
    SCOPED_TRACE(name);
    const DirEntry* full = FindAreaEntry(listing, name);
    std::optional<DirEntry> lookedUp = LookupAreaEntry(names, name);
    // Stops the test on a mismatch, since the comparisons below dereference both results.
    ASSERT_EQ(lookedUp.has_value(), full != nullptr);
    if (full == nullptr) continue;
    // The host path shows which spelling was found; the upper-case names would agree for any of
    // them.
    EXPECT_EQ(lookedUp->hostPath, full->hostPath);
    EXPECT_EQ(lookedUp->name, full->name);
    EXPECT_EQ(lookedUp->size, full->size);
  }
  EXPECT_TRUE(IsAreaSearchPattern("*.ZIP"));
  // A trailing dot makes a pattern even without a wildcard. Such names need the full listing, so
  // LookupAreaEntry is not meant for them.
  EXPECT_TRUE(IsAreaSearchPattern("FOO."));
  EXPECT_FALSE(IsAreaSearchPattern("FOO.ZIP"));
  EXPECT_FALSE(IsAreaSearchPattern(""));
  fs::remove_all(dir);
}

TEST(AreaList, DescriptionText) {
  const std::string blanks(13, ' ');
  struct Case {
    const char* what;
    std::string list;
    std::string name;
    std::string text;
  };
  // A line with a "+" too far right does not end the entry even when it names another file: "
  // +still A's" follows B.ZIP's line and still goes to A.ZIP. A short entry line is padded to 13
  // columns.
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
  // The list is built before the measurement, so its own memory is not counted as growth.
  const long growthKb = testing::PeakGrowthKb([&] { text = DescriptionText(list, "A.ZIP"); });
  EXPECT_EQ(text, "A.ZIP        [001] last\r\n" + blanks + "more\r\n");
  if (growthKb >= 0) {
    // The list is about 2929 KB, so even a single copy of it would exceed this limit.
    EXPECT_LT(growthKb, 1024) << "for a list of " << list.size() / 1024 << " KB";
  }
}

}  // namespace
}  // namespace kvr
