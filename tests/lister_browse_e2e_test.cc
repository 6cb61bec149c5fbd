// End-to-end tests of the lister's listings: the browse of one area, the
// scans "N", "K" and "F", the viewer and today's transfers. Each test builds
// a board with areas, lists and files of chosen sizes and dates, runs kvr
// with the caller on a socketpair and reads the caller's screen through
// libvterm. Rows and columns count from 1; every wait is bounded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "board/daily_log.h"
#include "door/config.h"
#include "platform/process.h"
#include "tests/harness/board.h"
#include "tests/harness/caller.h"
#include "tests/harness/runner.h"
#include "tests/harness/text.h"

namespace kvr::harness {
namespace {

// Upper bounds in milliseconds: kWaitMs for one wait on the caller's screen, kEndMs for the
// program's exit once the last key is sent.
constexpr int kWaitMs = 5000;
constexpr int kEndMs = 8000;
// The prompt of a browsed area offers "[S]elect area" where a scan's prompt offers "[N]ext area",
// so a wait for one cannot be met by the other.
constexpr std::string_view kPagePrompt = "[G]o ahead [T]ag [V]iew [Q]uit [S]elect area [A]gain...";
constexpr std::string_view kAreaPrompt = "[G]o ahead [T]ag [V]iew [Q]uit [N]ext area [A]gain...";
constexpr std::string_view kEndPrompt = "End of list...[G]o ahead [A]gain";

// Distinct colours, so that each column's colour shows which rule drew it.
constexpr uint8_t kCounterColor = 5;     // magenta
constexpr uint8_t kDescColor = 2;        // green

// 1 January 1994, long before any new-files date of these tests.
constexpr time_t kOldTime = 757382400;

// A FILES.BBS entry: the name padded to 13 columns, then the description.
std::string Entry(std::string_view name, std::string_view description) {
  // A name of 13 or more characters still gets one blank; without that case the unsigned
  // subtraction would wrap to a huge count. "FOO.ZIP" has 7 characters and gets 6 blanks, so its
  // description starts at column 14.
  return std::string(name) + std::string(name.size() < 13 ? 13 - name.size() : 1, ' ') + std::string(description);
}

// The last line gets its CR LF as well, so text appended to the result starts a new list line.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// One file of an area directory.
struct AreaFile {
  std::string name{};
  size_t size = 100;
  // Old by default, so a file counts as new only where a test gives it a later time.
  time_t mtime = kOldTime;
};

// One area: its FILES.RA fields, its list and the files in its directory.
struct Area {
  std::string name{};
  std::string list{};                // FILES.BBS bytes
  std::vector<AreaFile> files{};
  // 1 puts the area into the new-files scan; with 0 the scan "N" passes it by, even when it holds
  // a new file.
  uint8_t attributes = 0;
  std::string directory{};           // below the board's root; empty: files/area<n>
};

// A test calls WriteAreas, then Start, then drives the caller with WaitShown and Answer, and ends
// with a last key and Finish. SetUp keeps `config` and `caller` in memory and Start writes them to
// the board, so a test that changes either one, or `programsOnPath`, must do so before Start.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
    ASSERT_TRUE(InstallProgram(board(), "kvr", &error)) << error;
    // An empty placeholder below tags/: the directory that the config names next holds no tag file
    // unless a test writes one.
    ASSERT_TRUE(WriteBoardFile(board(), "tags/.keep", ""));
    config = kvr::DefaultConfig();
    kvr::SetConfigText(&config, kvr::config::kTagFileDir, board().root + "/tags/");
    kvr::SetConfigByte(&config, kvr::config::kCounterColor, kCounterColor);
    kvr::SetConfigByte(&config, kvr::config::kPlainDescColor, kDescColor);
    kvr::SetConfigByte(&config, kvr::config::kIceListing, 0);
    ASSERT_TRUE(WriteDorInfo(board(), "COM1"));
    // The page breaks in the tests rest on this length: the title is on row 1, the list runs from
    // row 3 to row 24 and the prompt stands on row 25. That is 22 list lines to a page, so the
    // second page of a numbered area starts with FILE23.ZIP.
    caller = {.security = 100, .screenLength = 25};
  }

  const Board& board() const { return scoped.board; }
  std::string AreaDir(size_t number) const { return board().root + "/files/area" + std::to_string(number); }
  std::string TagFile() const { return board().root + "/tags/BBSTAGFL.1"; }

  // Writes FILES.RA, the lists and the files (sparse, of the given sizes and times).
  void WriteAreas(const std::vector<Area>& areas) {
    // A failed ASSERT leaves just this function, not the test, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE. The same holds for Start.
    std::string catalog;
    for (size_t i = 0; i < areas.size(); ++i) {
      const Area& area = areas[i];
      // An area's number is its place in `areas` counted from 1, so areas[0] without a directory
      // of its own goes to files/area1.
      std::string relative = area.directory.empty() ? "files/area" + std::to_string(i + 1) : area.directory;
      std::string dir = board().root + "/" + relative;
      // The catalog record takes the absolute directory without a trailing slash; the slash is
      // added to `relative` afterwards, for the paths handed to WriteBoardFile.
      catalog += FileAreaRecordBytes({.name = area.name, .directory = dir, .attributes = area.attributes});
      relative += "/";
      ASSERT_TRUE(WriteBoardFile(board(), relative + "FILES.BBS", area.list));
      // The list has just been written and would carry today's date. Setting it back leaves an
      // area with no new files but those a test dates itself.
      SetTime(dir + "/FILES.BBS", kOldTime);
      for (const AreaFile& file : area.files) {
        std::string path = dir + "/" + file.name;
        ASSERT_TRUE(WriteBoardFile(board(), relative + file.name, ""));
        // Growing the empty file this way fills it with zero bytes, which the viewer test relies
        // on when it compares a copied file with a string of NULs. The time has to be set after
        // this, because truncate moves the modification time to now.
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(file.size)), 0) << path;
        SetTime(path, file.mtime);
      }
    }
    ASSERT_TRUE(WriteRaFile(board(), "FILES.RA", catalog));
  }

  static void SetTime(const std::string& path, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }

  // Starts a door run of kvr with the caller on COM1 (and the program
  // directory first on PATH when `programsOnPath`, as on a board).
  void Start(std::vector<std::string> args) {
    // Config and caller record are written at this late point so that they carry whatever the test
    // has changed since SetUp.
    ASSERT_TRUE(WriteConfig(board(), config));
    ASSERT_TRUE(WriteExitInfo(board(), MakeExitInfo(caller)));
    std::string error;
    ASSERT_TRUE(OpenCaller(&line, LineKind::kSocket, &error)) << error;
    ProgramSpec spec = DoorSpec(board(), "kvr", std::move(args));
    AttachLine(&spec, 0, &line);
    if (programsOnPath) PrependPath(&spec, board().programDir);
    ASSERT_TRUE(StartProgram(spec, &door, &error)) << error;
  }

  // Waits until `text` has been shown since the raw log held `from` bytes.
  bool WaitShown(std::string_view text, size_t from = 0) {
    // Searches the log of received bytes and not the screen, so text that was shown and then
    // overwritten still counts. Control sequences are stripped first, so a colour change in the
    // middle of a phrase does not hide it. The std::min keeps substr from throwing when `from`
    // lies past the end of the log.
    return WaitFor(
        &line, [&](const Caller& c) { return StripControls(c.raw.substr(std::min(from, c.raw.size()))).find(text) != std::string::npos; },
        kWaitMs);
  }

  // Types `keys` and waits until `text` is shown after them.
  bool Answer(std::string_view keys, std::string_view text) {
    // The log's length is taken before the keys go out. Prompts repeat from page to page, and a
    // search from the start of the log would be met at once by the prompt that is already there.
    size_t from = line.raw.size();
    return Send(&line, keys) && WaitShown(text, from);
  }

  // The test must have sent the key that ends the run; the program then has to exit with code 0
  // within kEndMs.
  void Finish() { EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0)); }

  // The screen row (from 1) holding `text`, 0 when none does.
  int RowOf(std::string_view text) const {
    int col = 0, row = 0;
    return FindText(line, text, &col, &row) ? row : 0;
  }

  // All text since the start of the run, including pages no longer on the screen. Tests count
  // names in it to prove that something was never drawn, or was drawn a given number of times.
  std::string Shown() const { return StripControls(line.raw); }

  // Declared first and therefore destroyed last, after the line and the running door that use the
  // board.
  ScopedBoard scoped;
  kvr::ConfigRecord config;
  bool programsOnPath = false;
  ExitInfoFields caller;
  Caller line;
  Running door;
};

// FILE01.ZIP to FILEnn.ZIP with one list line each.
Area NumberedArea(std::string name, int count) {
  Area area{.name = std::move(name)};
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) {
    char file[32];
    std::snprintf(file, sizeof file, "FILE%02d.ZIP", i);
    lines.push_back(Entry(file, "Number " + std::to_string(i)));
    // The size carries the file's number, 1001 for FILE01.ZIP and 1023 for FILE23.ZIP, so a listed
    // size or a copied file shows which entry was meant. The time stays the old default.
    area.files.push_back({file, static_cast<size_t>(1000 + i)});
  }
  area.list = Lines(lines);
  return area;
}

TEST_F(ListingTest, PageLayoutCutsCountersAndContinuationLines) {
  // Both texts are longer than the space a row leaves them, so each one shows where its kind of
  // line is cut.
  const std::string sixty(60, 'd');
  const std::string seventy(70, 'c');
  std::vector<std::string> lines = {
      Entry("COUNTED.ZIP", "[007] Seven downloads"),
      Entry("PLAIN.ZIP", sixty),
      " +" + seventy,
      "+Continued at column one",
      "A heading that names no file",
      Entry("MISSING.ZIP", "not in the directory"),
      Entry("EMPTY.ZIP", "size 0"),
  };
  Area area{.name = "Main files"};
  // MISSING.ZIP has no file here and EMPTY.ZIP is of size 0. Neither gets a row, nor does the
  // heading, so four lines come before F01.ZIP and it stands on row 7.
  area.files = {{"COUNTED.ZIP", 1234}, {"PLAIN.ZIP", 99}, {"EMPTY.ZIP", 0}, {"lower.zip", 5}};
  for (int i = 1; i <= 30; ++i) {
    char file[16];
    std::snprintf(file, sizeof file, "F%02d.ZIP", i);
    lines.push_back(Entry(file, "Filler " + std::to_string(i)));
    area.files.push_back({file, static_cast<size_t>(i)});
  }
  // Bad input after the first page: lines ended by CR or LF alone, NUL
  // bytes, garbage, empty and very long lines; a file stored in lower case.
  std::string list = Lines(lines);
  list += Entry("LOWER.ZIP", "stored in lower case") + "\n";
  list += std::string(300, 'x') + "\r\r";
  // The explicit length of 11 keeps the bytes behind the NUL; built from the plain literal, the
  // string would end at "has a ".
  list += Entry("F03.ZIP", std::string("has a \0 NUL", 11)) + "\r\n\r\n";
  for (int i = 0; i < 2000; ++i) {
    // 7919 and 251 have no common factor, so each run of 251 bytes holds every value from 0 to 250
    // once, NUL, CR and LF among them. "+" is replaced because a line that begins with it would be
    // a continuation line and could be listed.
    char byte = static_cast<char>((i * 7919) % 251);
    list += byte == '+' ? '-' : byte;
  }
  // The LF closes the garbage so that F02.ZIP starts a line of its own. The entry itself has no
  // line end: the list stops in the middle of its last line.
  list += "\n" + Entry("F02.ZIP", std::string(400, 'L'));
  area.list = list;
  ASSERT_NO_FATAL_FAILURE(WriteAreas({area}));
  ASSERT_NO_FATAL_FAILURE(Start({"L"}));
  ASSERT_TRUE(WaitShown(kPagePrompt)) << ScreenText(line);

  EXPECT_EQ(RowText(line, 1), "| Main files");
  // This description brings its own counter "[007]"; PLAIN.ZIP below has none in the list and is
  // shown with "[000]".
  EXPECT_EQ(RowText(line, 3), "COUNTED.ZIP  1234       [007] Seven downloads");
  // The name takes 13 columns, the size 11 and the counter with its blank 6, so the description
  // starts at column 31. Cut to 49 characters, it ends at column 79.
  EXPECT_EQ(RowText(line, 4), "PLAIN.ZIP    99         [000] " + sixty.substr(0, 49));
  // A continuation line is indented by 24 columns and cut to 55 characters, again ending at column
  // 79. The "+" is dropped, whether it stood at column one or behind a blank.
  EXPECT_EQ(RowText(line, 5), std::string(24, ' ') + seventy.substr(0, 55));
  EXPECT_EQ(RowText(line, 6), std::string(24, ' ') + "Continued at column one");
  EXPECT_EQ(RowText(line, 7), "F01.ZIP      1          [000] Filler 1");
  // Rows 3 to 24 hold 22 lines; the prompt stands on row 25.
  EXPECT_EQ(RowText(line, 24), "F18.ZIP      18         [000] Filler 18");
  EXPECT_EQ(RowText(line, 25), kPagePrompt);
  // CellAt takes the column before the row. "[007]" fills columns 25 to 29, so its first and last
  // cells have the counter's colour and column 31, where the text begins, has the description's.
  // On row 4 the "[000]" that is not in the list is coloured the same way.
  EXPECT_EQ(CellAt(line, 25, 3).foreground, kCounterColor);
  EXPECT_EQ(CellAt(line, 29, 3).foreground, kCounterColor);
  EXPECT_EQ(CellAt(line, 31, 3).foreground, kDescColor);
  EXPECT_EQ(CellAt(line, 25, 4).foreground, kCounterColor);

  ASSERT_TRUE(Answer("G", kPagePrompt)) << ScreenText(line);
  // F19.ZIP to F30.ZIP fill rows 3 to 14, which puts LOWER.ZIP on row 15. It is found although the
  // disk holds it as "lower.zip", and it is shown as the list spells it.
  EXPECT_EQ(RowText(line, 3), "F19.ZIP      19         [000] Filler 19");
  EXPECT_EQ(RowText(line, 15), "LOWER.ZIP    5          [000] stored in lower case");
  EXPECT_EQ(RowText(line, 16), "F03.ZIP      3          [000] has a  NUL");   // the terminal drops the NUL
  EXPECT_EQ(RowText(line, 17), "F02.ZIP      2          [000] " + std::string(49, 'L'));
  // An empty row 18 proves that the line of 300 letters, the empty lines and the garbage added no
  // rows.
  EXPECT_EQ(RowText(line, 18), "");
  ASSERT_TRUE(Send(&line, "G"));
  Finish();
}

// Starting from page two matters: a listing that went back to its beginning after the viewer would
// show FILE01.ZIP and fail the comparison of whole screens.
TEST_F(ListingTest, ViewingOnTheSecondPageDrawsThatPageAgain) {
  Area area = NumberedArea("Viewed", 30);
  ASSERT_NO_FATAL_FAILURE(WriteAreas({area}));
  std::string copy = board().root + "/viewed.bin";
  // "@" stands for the picked file, so cp as the viewer leaves a copy that tells which file was
  // handed over.
  kvr::SetConfigText(&config, kvr::config::kViewerCommand, "/bin/cp @ " + copy);
  ASSERT_NO_FATAL_FAILURE(Start({"L"}));
  ASSERT_TRUE(WaitShown(kPagePrompt)) << ScreenText(line);
  ASSERT_TRUE(Answer("G", kPagePrompt)) << ScreenText(line);
  const std::string pageTwo = ScreenText(line);
  ASSERT_EQ(RowText(line, 3), "FILE23.ZIP   1023       [000] Number 23");

  // Taken before "V", so "Loading viewer" is found even if it arrives together with other output.
  size_t from = line.raw.size();
  ASSERT_TRUE(Answer("V", "to view..")) << ScreenText(line);
  ASSERT_TRUE(Send(&line, "2\r"));
  ASSERT_TRUE(WaitShown("Loading viewer", from)) << ScreenText(line);
  ASSERT_TRUE(WaitFor(&line, [&](const Caller& c) { return ScreenText(c) == pageTwo; }, kWaitMs))
      << ScreenText(line) << "\nwanted\n" << pageTwo;
  // The bar starts on FILE23.ZIP and "2" moves it down one row to FILE24.ZIP, whose 1000 + 24
  // bytes are all zero.
  EXPECT_EQ(ReadFileText(copy), std::string(1024, '\0'));   // FILE24.ZIP, the second file
  ASSERT_TRUE(Send(&line, "Q"));
  Finish();
}

// Enter in the view mode of a scan's area listing: the filename listing
// draws its page again, the keyword and new-files listings go on as "G".
struct ScanViewCase {
  const char* word;
  const char* entry;     // typed at the scan's question
  bool pageAgain;
};

// googletest finds this overload by argument-dependent lookup and prints the command word instead
// of the struct's bytes.
void PrintTo(const ScanViewCase& scan, std::ostream* out) { *out << scan.word; }

class ScanViewTest : public ListingTest, public ::testing::WithParamInterface<ScanViewCase> {
 protected:
  // "V", the cursor down to the second file, Enter; true once the viewer ran.
  bool ViewSecondFile() {
    // The view mode is entered twice in one run, so the search starts behind the first "Loading
    // viewer" of the log.
    size_t from = line.raw.size();
    return Answer("V", "to view..") && Send(&line, "2\r") && WaitShown("Loading viewer", from);
  }

  bool WaitScreen(const std::string& screen) {
    // Compares the screen and not the log, since the page's text is in the log from its first
    // drawing and would match at once.
    return WaitFor(&line, [&](const Caller& c) { return ScreenText(c) == screen; }, kWaitMs);
  }

  // Waits for the second page of the one area, ended by the area prompt.
  bool WaitPageTwo() {
    // Both the first file and the prompt on row 25 are required: the rows arrive before the
    // prompt, and the caller of this function takes the screen as its reference right afterwards.
    return WaitFor(
        &line,
        [&](const Caller&) { return RowText(line, 3).starts_with("FILE23.ZIP") && RowText(line, 25) == kAreaPrompt; },
        kWaitMs);
  }
};

TEST_P(ScanViewTest, EnterInViewModeGoesOnOrDrawsThePageAgain) {
  const ScanViewCase& scan = GetParam();
  const time_t now = time(nullptr);
  Area area = NumberedArea("Viewed", 30);
  area.attributes = 1;
  // With the attribute set and every file dated now, the scan "N" lists the same 30 files as "K"
  // and "F", so one set of expectations serves all three.
  for (AreaFile& file : area.files) file.mtime = now;
  ASSERT_NO_FATAL_FAILURE(WriteAreas({area}));
  kvr::SetConfigText(&config, kvr::config::kViewerCommand, "/bin/true @");
  ASSERT_NO_FATAL_FAILURE(Start({scan.word}));
  // "): " occurs in the question of each scan: behind the wildcard note of "K" and "F" and behind
  // the date format of "N".
  ASSERT_TRUE(WaitShown("): ")) << ScreenText(line);
  ASSERT_TRUE(Answer(scan.entry, kAreaPrompt)) << ScreenText(line);
  ASSERT_TRUE(RowText(line, 3).starts_with("FILE01.ZIP")) << ScreenText(line);
  const std::string pageOne = ScreenText(line);

  // The first page.
  ASSERT_TRUE(ViewSecondFile()) << ScreenText(line);
  if (scan.pageAgain) {
    ASSERT_TRUE(WaitScreen(pageOne)) << ScreenText(line) << "\nwanted\n" << pageOne;
    ASSERT_TRUE(Send(&line, "G"));
  }
  // For "K" and "N" no key was sent since the viewer ran; the second page has to come by itself.
  // For "F" it is the answer to the "G" above.
  ASSERT_TRUE(WaitPageTwo()) << ScreenText(line);
  const std::string pageTwo = ScreenText(line);

  // The last page of the last area.
  size_t from = line.raw.size();
  ASSERT_TRUE(ViewSecondFile()) << ScreenText(line);
  if (scan.pageAgain) {
    ASSERT_TRUE(WaitScreen(pageTwo)) << ScreenText(line) << "\nwanted\n" << pageTwo;
    ASSERT_TRUE(Answer("G", kEndPrompt)) << ScreenText(line);
  } else {
    ASSERT_TRUE(WaitShown(kEndPrompt, from)) << ScreenText(line);
    // No area prompt since "V" means that the listing went straight from the viewer to the end of
    // the list, without drawing the page again.
    EXPECT_EQ(CountOverlapping(StripControls(line.raw.substr(from)), kAreaPrompt), 0u);
  }
  ASSERT_TRUE(Send(&line, "G"));
  Finish();
}

// Each answer selects all 30 files: "number" matches the descriptions "Number 1" to "Number 30"
// regardless of case, Enter takes the date that is offered, and "*.ZIP" matches the names. The
// command word becomes the name of the test case.
INSTANTIATE_TEST_SUITE_P(Scans, ScanViewTest,
                         ::testing::Values(ScanViewCase{"K", "number\r", false}, ScanViewCase{"N", "\r", false},
                                           ScanViewCase{"F", "*.ZIP\r", true}),
                         [](const ::testing::TestParamInfo<ScanViewCase>& info) { return std::string(info.param.word); });

TEST_F(ListingTest, KvrViewAsTheViewerListsThePickedArchiveAndTheListingComesBack) {
  // An area directory with a blank in its path: the file reaches the viewer
  // through the lister's link in the work directory.
  Area area{.name = "Archives", .directory = "files/my area"};
  area.list = Lines({Entry("FOO.ZIP", "A real archive")});
  area.files = {{"FOO.ZIP", 1}};
  ASSERT_NO_FATAL_FAILURE(WriteAreas({area}));
  const std::string dir = board().root + "/files/my area";
  ASSERT_TRUE(WriteFileBytes(dir + "/README.TXT", "hello\r\n"));
  kvr::ChildSpec zip;
  zip.path = "/usr/bin/zip";
  // "-m" moves README.TXT into the archive, so it does not stay behind in the area. Running in the
  // area's directory stores the name without a path.
  zip.argv = {"zip", "-q", "-m", dir + "/FOO.ZIP", "README.TXT"};
  zip.directory = dir;
  zip.timeLimitMs = 30000;
  // WriteAreas left a one-byte FOO.ZIP here. zip would take it for an archive to be updated and
  // reject it, so it has to go first.
  ASSERT_EQ(std::remove((dir + "/FOO.ZIP").c_str()), 0);
  ASSERT_EQ(kvr::RunChild(zip).exitCode, 0);
  std::string error;
  ASSERT_TRUE(InstallProgram(board(), "kvr_view", &error)) << error;
  kvr::SetConfigText(&config, kvr::config::kViewerCommand, "kvr_view @");
  // The viewer command gives no directory for kvr_view, so the program has to be found through
  // PATH.
  programsOnPath = true;
  ASSERT_NO_FATAL_FAILURE(Start({"L"}));
  ASSERT_TRUE(WaitShown(kPagePrompt)) << ScreenText(line);
  const std::string page = ScreenText(line);

  ASSERT_TRUE(Answer("V", "to view..")) << ScreenText(line);
  ASSERT_TRUE(Send(&line, "1\r"));
  // The caller's screen length, 25: the viewer's prompt on row 25.
  ASSERT_TRUE(WaitFor(&line, [](const Caller& c) { return RowText(c, 25) == "-- End --  Enter: back"; }, kWaitMs))
      << ScreenText(line);
  // The viewer names the file as the listing does, FOO.ZIP, and not by the link it was handed. The
  // 7 bytes are "hello" with CR and LF.
  EXPECT_EQ(RowText(line, 1), "FOO.ZIP: ZIP archive, 1 file, 7 bytes");
  EXPECT_TRUE(RowText(line, 4).ends_with("README.TXT")) << ScreenText(line);
  ASSERT_TRUE(Send(&line, "\r"));
  ASSERT_TRUE(WaitFor(&line, [&](const Caller& c) { return ScreenText(c) == page; }, kWaitMs))
      << ScreenText(line) << "\nwanted\n" << page;
  EXPECT_EQ(NamesIn(board().workDir).count("KVRVIEW.ZIP"), 0u) << "the hand-over link is left behind";
  ASSERT_TRUE(Send(&line, "Q"));
  Finish();
}

TEST_F(ListingTest, TagModeTagsMovesOnAndUntagsAndReturnsAtOnceOnAPageWithoutFiles) {
  // Three files take rows 3 to 5, and the first 19 continuation lines take rows 6 to 24. The
  // second page therefore starts with "more 20" and has no file to tag.
  Area area = NumberedArea("Tagging", 3);
  // Continuation lines fill the rest of the first page and all of the second.
  for (int i = 1; i <= 25; ++i) area.list += " +more " + std::to_string(i) + "\r\n";
  ASSERT_NO_FATAL_FAILURE(WriteAreas({area}));
  // Two tags from before the run, so the count starts at 2 and the untouched entries can be
  // checked at the end.
  ASSERT_TRUE(WriteFileBytes(TagFile(), TagFileBytes(std::string(101, '\0'), {"OLD1.ZIP", "OLD2.ZIP"})));
  ASSERT_NO_FATAL_FAILURE(Start({"L"}));
  ASSERT_TRUE(WaitShown(kPagePrompt)) << ScreenText(line);

  auto highlighted = [&](int row) { return CellAt(line, 1, row).background == 7; };
  auto markShown = [&](int row, const char* mark) {
    // Column 13 is the last of the name field, behind a name of up to 12 characters, so the mark
    // covers no part of the name.
    return WaitFor(&line, [&](const Caller&) { return CellAt(line, 13, row).glyph == mark; }, kWaitMs);
  };
  ASSERT_TRUE(Answer("T", "2   tagged")) << ScreenText(line);
  // The bar may come in a later piece than the tag count.
  EXPECT_TRUE(WaitFor(&line, [&](const Caller&) { return highlighted(3); }, kWaitMs)) << ScreenText(line);
  // Enter toggles the tag of the file under the bar and moves the bar down one row.
  ASSERT_TRUE(Answer("\r", "3   tagged")) << ScreenText(line);
  EXPECT_TRUE(markShown(3, "*")) << ScreenText(line);
  ASSERT_TRUE(WaitFor(&line, [&](const Caller&) { return highlighted(4); }, kWaitMs)) << ScreenText(line);
  EXPECT_FALSE(highlighted(3));
  ASSERT_TRUE(Answer("\r", "4   tagged")) << ScreenText(line);
  EXPECT_TRUE(markShown(4, "*")) << ScreenText(line);
  // The second Enter moved the bar on to row 5, so two steps up bring it to row 3. Enter there
  // removes the tag of FILE01.ZIP and the count drops from 4 to 3.
  ASSERT_TRUE(Send(&line, "88"));
  ASSERT_TRUE(WaitFor(&line, [&](const Caller&) { return highlighted(3); }, kWaitMs)) << ScreenText(line);
  ASSERT_TRUE(Answer("\r", "3   tagged")) << ScreenText(line);
  EXPECT_TRUE(markShown(3, " ")) << ScreenText(line);
  EXPECT_TRUE(markShown(4, "*")) << ScreenText(line);
  ASSERT_TRUE(Answer("Q", kPagePrompt)) << ScreenText(line);

  // The second page shows no file: the tag count, then the prompt at once.
  ASSERT_TRUE(Answer("G", kPagePrompt)) << ScreenText(line);
  ASSERT_EQ(RowText(line, 3), std::string(24, ' ') + "more 20");
  size_t from = line.raw.size();
  ASSERT_TRUE(Answer("T", "3   tagged")) << ScreenText(line);
  // Exactly one prompt since "T", with no further key sent, shows that tag mode came back by
  // itself.
  ASSERT_TRUE(WaitFor(
      &line, [&](const Caller& c) { return CountOverlapping(StripControls(c.raw.substr(from)), kPagePrompt) == 1; },
      kWaitMs))
      << ScreenText(line);
  EXPECT_EQ(RowText(line, 25), kPagePrompt);
  ASSERT_TRUE(Send(&line, "Q"));
  Finish();
  // The tag of FILE02.ZIP carries the list's 12 columns, padding included.
  EXPECT_EQ(ReadFileText(TagFile()), TagFileBytes(std::string(101, '\0'), {"OLD1.ZIP", "OLD2.ZIP", "FILE02.ZIP  "}));
}

TEST_F(ListingTest, KeywordFindsAFileThroughItsContinuationLine) {
  Area area{.name = "Archives"};
  // Just FOO.ARJ qualifies: "zip" is found in its continuation line whatever the case, and all its
  // continuation lines are then shown, even the one without the keyword. GONE.ARJ has the word but
  // no file, and BAR.ARJ has the file but not the word.
  area.list = Lines({Entry("FOO.ARJ", "An archive"), " +packed with ZIP", " +second line", Entry("BAR.ARJ", "other"),
                     " +nothing to see", Entry("GONE.ARJ", "zip but missing")});
  area.files = {{"FOO.ARJ", 123}, {"BAR.ARJ", 456}};
  ASSERT_NO_FATAL_FAILURE(WriteAreas({area}));
  ASSERT_NO_FATAL_FAILURE(Start({"K"}));
  ASSERT_TRUE(WaitShown("Keyword search (wildcards not accepted): ")) << ScreenText(line);
  ASSERT_TRUE(Answer("zip\r", kAreaPrompt)) << ScreenText(line);

  EXPECT_EQ(RowText(line, 1), "| Archives");
  // No new-mark column: the counter follows the size at column 24.
  EXPECT_EQ(RowText(line, 3), "FOO.ARJ      123       [000] An archive");
  EXPECT_EQ(RowText(line, 4), std::string(24, ' ') + "packed with ZIP");
  EXPECT_EQ(RowText(line, 5), std::string(24, ' ') + "second line");
  EXPECT_EQ(RowText(line, 6), "");
  EXPECT_EQ(CountOverlapping(Shown(), "BAR.ARJ"), 0u);
  ASSERT_TRUE(Answer("\r", kEndPrompt)) << ScreenText(line);
  ASSERT_TRUE(Send(&line, "G"));
  Finish();
}

TEST_F(ListingTest, FilenamePatternListsAreaByAreaAndAgainAfterA) {
  Area one{.name = "Area one"};
  // ONE.ARJ fails the pattern, while ZERO.ZIP matches it but has size 0 and is left out. In the
  // second area the name on disk is in lower case and still matches.
  one.list = Lines({Entry("ONE.ZIP", "first zip"), Entry("ONE.ARJ", "an arj"), Entry("ZERO.ZIP", "empty")});
  one.files = {{"ONE.ZIP", 10}, {"ONE.ARJ", 20}, {"ZERO.ZIP", 0}};
  Area two{.name = "Area two"};
  two.list = Lines({Entry("TWO.ARJ", "an arj"), Entry("TWO.ZIP", "second zip")});
  two.files = {{"TWO.ARJ", 30}, {"two.zip", 40}};
  ASSERT_NO_FATAL_FAILURE(WriteAreas({one, two}));
  ASSERT_NO_FATAL_FAILURE(Start({"F"}));
  ASSERT_TRUE(WaitShown("Filename search (wildcards accepted): ")) << ScreenText(line);
  ASSERT_TRUE(Answer("*.ZIP\r", kAreaPrompt)) << ScreenText(line);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(RowText(line, 1), "| Area one");
    EXPECT_EQ(RowText(line, 3), "ONE.ZIP      10        [000] first zip");
    EXPECT_EQ(RowText(line, 4), "");
    ASSERT_TRUE(Answer("G", kAreaPrompt)) << ScreenText(line);
    EXPECT_EQ(RowText(line, 1), "| Area two");
    EXPECT_EQ(RowText(line, 3), "TWO.ZIP      40        [000] second zip");
    EXPECT_EQ(RowText(line, 4), "");
    ASSERT_TRUE(Answer("G", kEndPrompt)) << ScreenText(line);
    // "A" at the end of the list starts again at the first area and keeps the pattern without
    // asking for it. The second pass must show the same screens.
    if (pass == 0) {
      ASSERT_TRUE(Answer("A", kAreaPrompt)) << ScreenText(line);
    }
  }
  // Once for each pass. The log keeps both passes, although the screen shows just the last page.
  EXPECT_EQ(CountOverlapping(Shown(), "ONE.ZIP"), 2u);
  EXPECT_EQ(CountOverlapping(Shown(), "TWO.ZIP"), 2u);
  EXPECT_EQ(CountOverlapping(Shown(), ".ARJ"), 0u);
  ASSERT_TRUE(Send(&line, "G"));
  Finish();
}

TEST_F(ListingTest, MinusRunsOnToTheEndOfListWhichStillWaits) {
  std::vector<Area> areas = {NumberedArea("First", 30), NumberedArea("Second", 30), NumberedArea("Third", 30)};
  ASSERT_NO_FATAL_FAILURE(WriteAreas(areas));
  ASSERT_NO_FATAL_FAILURE(Start({"K"}));
  ASSERT_TRUE(WaitShown("Keyword search (wildcards not accepted): ")) << ScreenText(line);
  ASSERT_TRUE(Answer("number\r", kAreaPrompt)) << ScreenText(line);
  ASSERT_TRUE(Answer("-", kEndPrompt)) << ScreenText(line);
  std::string shown = Shown();
  // Each area needs two pages for its 30 files, and all of them ran through after the one "-". The
  // last file of each area appears once.
  EXPECT_EQ(CountOverlapping(shown, "FILE30.ZIP"), 3u);
  EXPECT_EQ(CountOverlapping(shown, "| Third"), 1u);
  // The end-of-list prompt waits for its key.
  Pump(&line, 500);
  EXPECT_FALSE(line.doorHungUp);
  EXPECT_EQ(RowText(line, 25), kEndPrompt);
  ASSERT_TRUE(Send(&line, "G"));
  Finish();
}

TEST_F(ListingTest, QTypedDuringTheScanStopsItBeforeTheNextArea) {
  std::vector<Area> areas = {NumberedArea("First", 3), NumberedArea("Second", 3), NumberedArea("Third", 3)};
  ASSERT_NO_FATAL_FAILURE(WriteAreas(areas));
  ASSERT_NO_FATAL_FAILURE(Start({"K"}));
  ASSERT_TRUE(WaitShown("Keyword search (wildcards not accepted): ")) << ScreenText(line);
  ASSERT_TRUE(Answer("number\r", kAreaPrompt)) << ScreenText(line);
  // "N" leaves the first area's listing; the "Q" typed behind it is read
  // between the areas.
  ASSERT_TRUE(Answer("NQ", kEndPrompt)) << ScreenText(line);
  EXPECT_EQ(CountOverlapping(Shown(), "Second"), 0u);
  EXPECT_EQ(CountOverlapping(Shown(), "Third"), 0u);
  ASSERT_TRUE(Send(&line, "\r"));
  Finish();
}

TEST_F(ListingTest, NewFilesDefaultDateAndListFilesThatDoNotCount) {
  const time_t now = time(nullptr);
  // FILES.BAK is the one new file of this area and does not make the area count, so not even its
  // title is shown. In the next area NEW.ZIP counts, and FILES.BAK is then listed because the list
  // has an entry for it.
  Area backup{.name = "Only a new backup", .attributes = 1};
  backup.list = Lines({Entry("OLD.ZIP", "old file")});
  backup.files = {{"OLD.ZIP", 10}, {"FILES.BAK", 10, now}};
  Area fresh{.name = "Fresh files", .attributes = 1};
  fresh.list = Lines({Entry("OLD.ZIP", "old file"), Entry("NEW.ZIP", "[003] new file"), " +more", Entry("FILES.BAK", "")});
  fresh.files = {{"OLD.ZIP", 10}, {"NEW.ZIP", 77, now}, {"FILES.BAK", 5, now}};
  Area notScanned{.name = "Not in the scan"};
  notScanned.list = Lines({Entry("NEW.ZIP", "new file")});
  notScanned.files = {{"NEW.ZIP", 77, now}};
  ASSERT_NO_FATAL_FAILURE(WriteAreas({backup, fresh, notScanned}));
  // Month, day and year here; the scan offers the same day as 950315. The old files of 1994 lie
  // before it and those dated now lie after it.
  caller.lastDate = "03-15-95";
  ASSERT_NO_FATAL_FAILURE(Start({"N"}));
  ASSERT_TRUE(WaitShown("Scan from which day on (YYMMDD): 950315")) << ScreenText(line);
  ASSERT_TRUE(Answer("\r", kAreaPrompt)) << ScreenText(line);

  EXPECT_EQ(RowText(line, 1), "| Fresh files");
  // The name takes 13 columns and the size 10, so the new mark stands in column 24 and the counter
  // starts at column 25.
  EXPECT_EQ(RowText(line, 3), "NEW.ZIP      77        α[003] new file");
  EXPECT_EQ(RowText(line, 4), std::string(24, ' ') + "more");
  EXPECT_EQ(RowText(line, 5), "FILES.BAK    5         α[000]");
  EXPECT_EQ(RowText(line, 6), "");
  ASSERT_TRUE(Answer("G", kEndPrompt)) << ScreenText(line);
  EXPECT_EQ(CountOverlapping(Shown(), "Only a new backup"), 0u);
  EXPECT_EQ(CountOverlapping(Shown(), "Not in the scan"), 0u);
  ASSERT_TRUE(Send(&line, "G"));
  Finish();
}

TEST_F(ListingTest, TodaysTransfersFourToALine) {
  std::string downloads;
  for (auto [name, count] : std::vector<std::pair<std::string, int>>{
           {"ONE.ZIP", 1}, {"TWO.ZIP", 12}, {"THREE.ZIP", 3}, {"FOUR.ZIP", 1}, {"five.zip", 2}}) {
    // A daily record holds the length of the name in byte 0, the name from byte 1 and the count in
    // byte 13, which leaves room for 12 characters.
    std::string record(kvr::kDailyRecordSize, '\0');
    record[0] = static_cast<char>(name.size());
    record.replace(1, name.size(), name);
    record[13] = static_cast<char>(count);
    downloads += record;
  }
  // The four bytes at the end are too short for a record and must not be listed. The literal is in
  // two parts because "A", "B" and "C" are hex digits and would be read into the \x escape.
  ASSERT_TRUE(WriteFileBytes(board().programDir + "/KVRTODAY.DWN", downloads + "\x03" "ABC"));
  ASSERT_NO_FATAL_FAILURE(Start({"T"}));
  ASSERT_TRUE(WaitShown("Smashz ENTER for bbs..")) << ScreenText(line);
  int row = RowOf("Downloadz..");
  ASSERT_GT(row, 0) << ScreenText(line);
  // Four records fill a line and the fifth starts the next one. Names are padded to 12 columns and
  // shown in upper case, as "five.zip" proves.
  EXPECT_EQ(RowText(line, row + 2), "ONE.ZIP      (1x) TWO.ZIP      (12x) THREE.ZIP    (3x) FOUR.ZIP     (1x)");
  EXPECT_EQ(RowText(line, row + 3), "FIVE.ZIP     (2x)");
  EXPECT_GT(RowOf("No uploads today"), row + 3) << ScreenText(line);
  ASSERT_TRUE(Send(&line, "\r"));
  Finish();
}

// Neither log exists in this run, so both halves show their line for an empty day; the row offsets
// fix the order of the headings.
TEST_F(ListingTest, TodaysTransfersWithoutTheLogs) {
  ASSERT_NO_FATAL_FAILURE(Start({"T"}));
  ASSERT_TRUE(WaitShown("Smashz ENTER for bbs..")) << ScreenText(line);
  int heading = RowOf("Todays up & downloads...");
  ASSERT_GT(heading, 0) << ScreenText(line);
  EXPECT_EQ(RowText(line, heading + 2), "Downloadz..");
  EXPECT_EQ(RowText(line, heading + 4), "No downloads today");
  EXPECT_EQ(RowText(line, heading + 6), "Todayz uploadz...");
  EXPECT_EQ(RowText(line, heading + 8), "No uploads today");
  ASSERT_TRUE(Send(&line, "\r"));
  Finish();
}

TEST_F(ListingTest, TodaysTransfersShowWhatTheDoorsRecorded) {
  std::string log = board().programDir + "/KVRTODAY.DWN";
  int error = 0;
  // The count is a single byte, so the 256th transfer brings it round to 0 and the screen shows
  // "(0x)".
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(kvr::RecordTransferAt(log, "HOT.ZIP", &error));
  ASSERT_TRUE(kvr::RecordTransferAt(log, "FOO.ZIP", &error));
  // Names are compared with their case when recorded, so "foo.zip" gets a record of its own. On
  // the screen both names are in upper case and look alike.
  ASSERT_TRUE(kvr::RecordTransferAt(log, "foo.zip", &error));
  ASSERT_TRUE(kvr::RecordTransferAt(board().programDir + "/KVRTODAY.UP", "UP.ZIP", &error));
  ASSERT_NO_FATAL_FAILURE(Start({"T"}));
  ASSERT_TRUE(WaitShown("Smashz ENTER for bbs..")) << ScreenText(line);
  int row = RowOf("Downloadz..");
  ASSERT_GT(row, 0) << ScreenText(line);
  EXPECT_EQ(RowText(line, row + 2), "HOT.ZIP      (0x) FOO.ZIP      (1x) FOO.ZIP      (1x)");
  int uploads = RowOf("Todayz uploadz...");
  ASSERT_GT(uploads, 0) << ScreenText(line);
  // Uploads are shown without a count.
  EXPECT_EQ(RowText(line, uploads + 2), "UP.ZIP");
  ASSERT_TRUE(Send(&line, "\r"));
  Finish();
}

}  // namespace
}  // namespace kvr::harness
