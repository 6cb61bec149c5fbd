// End-to-end tests of kvr_board, the built program run on a temporary
// board: a board made by init that the real lister lists an added area of,
// `set` keeping every byte it does not change, `move` and its report, bad
// input refused with nothing written, check --fix removing exactly the
// entries of missing files, and import listing real ZIP and ARJ archives
// with their descriptions once, hostile archives giving none.
#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/catalog_records.h"
#include "board/catalogs.h"
#include "platform/process.h"
#include "tests/harness/board.h"
#include "tests/harness/caller.h"
#include "tests/harness/runner.h"
#include "tests/harness/text.h"

namespace kvr::harness {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 5000;
constexpr int kEndMs = 8000;
// The page prompt ends a page of a single area's listing, the area prompt one of a keyword scan
// over several areas. They differ in "[S]elect area" and "[N]ext area", so waiting for one cannot
// be satisfied by the other.
constexpr std::string_view kPagePrompt = "[G]o ahead [T]ag [V]iew [Q]uit [S]elect area [A]gain...";
constexpr std::string_view kAreaPrompt = "[G]o ahead [T]ag [V]iew [Q]uit [N]ext area [A]gain...";
constexpr std::string_view kEndPrompt = "End of list...[G]o ahead [A]gain";

// An exit code of -1 stands for a run that did not end by exiting, so it matches none of the codes
// 0, 1 and 2 that the tests expect.
struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the built kvr_board with the words (its kvr_cmd beside it), with
// TMPDIR `tmpDir` when given.
ToolRun RunBoardTool(const std::vector<std::string>& words, const std::string& errorFile,
                     const std::string& tmpDir = {}) {
  // Without KVR_BIN_DIR the programs are looked for in "bin" under the directory the tests run in.
  const char* bin = std::getenv("KVR_BIN_DIR");
  ChildSpec spec;
  spec.path = std::string(bin != nullptr ? bin : "bin") + "/kvr_board";
  spec.argv = {"kvr_board"};
  spec.argv.insert(spec.argv.end(), words.begin(), words.end());
  // RA is passed without a value; the runs that work on a board name its directory with --ra
  // instead.
  spec.environment = {{"RA", std::nullopt}};
  if (!tmpDir.empty()) spec.environment.emplace_back("TMPDIR", tmpDir);
  spec.input.kind = ChildStreamKind::kNullDevice;
  spec.output.kind = ChildStreamKind::kCapture;
  // Errors go to a file while normal output is captured, so a test can tell which of the two a
  // message came out on. The file is read back below, and one that cannot be read counts as empty.
  spec.error.kind = ChildStreamKind::kCreateFile;
  spec.error.path = errorFile;
  spec.timeLimitMs = 30000;
  ChildResult result = RunChild(spec);
  ToolRun run;
  // A run stopped by the time limit or a signal has no exit code worth comparing, so it keeps -1.
  run.exitCode = result.end == ChildEnd::kExited ? result.exitCode : -1;
  run.out = result.captured;
  run.err = ReadFileText(errorFile).value_or("");
  return run;
}

// Each test gets a board of its own, held by the fixture for as long as the test runs. Run and
// Catalog work on that board's RA directory, and the last run's error output lies in stderr.txt in
// the board's root.
class BoardToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
  }

  const Board& board() const { return scoped.board; }

  ToolRun Run(std::vector<std::string> words) {
    // The words come in by value so that --ra and its directory can be put in front of the command
    // without changing the caller's list.
    words.insert(words.begin(), {"--ra", board().raDir});
    return RunBoardTool(words, board().root + "/stderr.txt");
  }

  std::string Catalog(std::string_view name) {
    // The marker keeps a catalog that is gone apart from one that is empty, since both would
    // otherwise compare equal to "".
    return ReadFileText(board().raDir + "/" + std::string(name)).value_or("<missing>");
  }

  ScopedBoard scoped;
};

TEST_F(BoardToolTest, InitMakesABoardWhoseAddedAreaTheListerShows) {
  // A second board laid out inside the fixture's one: root, RA directory, program directory, work
  // directory and screen file, in that order. The paths must agree with what init creates below
  // its root, because the checks and the lister's start use them.
  Board fresh{board().root + "/bbs", board().root + "/bbs/ra", board().root + "/bbs/prog",
              board().root + "/bbs/work", board().root + "/bbs/screen.txt"};
  ToolRun init = RunBoardTool({"init", fresh.root}, board().root + "/stderr.txt");
  ASSERT_EQ(init.exitCode, 0) << init.err;
  EXPECT_TRUE(Contains(init.out, "Next steps")) << init.out;
  for (const char* name : {"FILES.RA", "FGROUPS.RA", "MESSAGES.RA", "MGROUPS.RA", "RA.LOG"})
    EXPECT_EQ(ReadFileText(fresh.raDir + "/" + name), "") << name;
  EXPECT_EQ(ReadFileBytes(fresh.raDir + "/EXITINFO.BBS")->size(), kvr::kExitInfoSize);
  EXPECT_EQ(ReadFileBytes(fresh.programDir + "/KVR.CFG")->size(), kvr::kConfigSize);
  EXPECT_EQ(ReadFileBytes(fresh.programDir + "/KVRPROT.CFG")->size(), 1650u);
  for (const char* dir : {"files", "upload", "pvup", "nodes"}) EXPECT_TRUE(NamesIn(fresh.root + "/" + dir).empty());

  // A directory that is not empty is refused, and left as it was.
  ToolRun again = RunBoardTool({"init", fresh.root}, board().root + "/stderr.txt");
  // Exit code 1 is a command that was understood but refused because of what is on disk; words
  // that cannot be accepted give 2.
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(Contains(again.err, "is not empty")) << again.err;

  ToolRun add = RunBoardTool({"--ra", fresh.raDir, "area", "add", "--name", "Kestrel Utilities", "--directory",
                              fresh.root + "/files/utils", "--create"},
                             board().root + "/stderr.txt");
  ASSERT_EQ(add.exitCode, 0) << add.err;
  // A list line is the file name padded to 12 characters, a blank, the download counter in
  // brackets and the description. The file itself is written next, so that the entry has something
  // to stand for.
  ASSERT_TRUE(WriteBoardFile(fresh, "files/utils/FILES.BBS", "KESTREL.TXT  [003] A bird of the hills\r\n"));
  ASSERT_TRUE(WriteBoardFile(fresh, "files/utils/KESTREL.TXT", "kestrel\r\n"));

  std::string error;
  ASSERT_TRUE(InstallProgram(fresh, "kvr", &error)) << error;
  Caller caller;
  ASSERT_TRUE(OpenCaller(&caller, LineKind::kSocket, &error)) << error;
  ProgramSpec spec = DoorSpec(fresh, "kvr", {"-1", "L"});
  AttachLine(&spec, 0, &caller);
  Running door;
  ASSERT_TRUE(StartProgram(spec, &door, &error)) << error;
  ASSERT_TRUE(WaitForText(&caller, kPagePrompt, kWaitMs)) << ScreenText(caller);
  ASSERT_TRUE(Send(&caller, "Q"));
  EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));
  // The check goes over all that was sent, stripped of control sequences, and not over the final
  // screen, because the text may have been cleared by the time the lister has ended.
  std::string shown = StripControls(caller.raw);
  EXPECT_TRUE(Contains(shown, "| Kestrel Utilities")) << shown;
  EXPECT_TRUE(Contains(shown, "A bird of the hills")) << shown;
}

TEST_F(BoardToolTest, SetKeepsEveryByteItDoesNotChange) {
  // Two records whose every byte holds a pattern.
  std::string catalog(2 * kFileAreaRecordSize, '\0');
  // As 7 is odd, the byte values repeat only after 256 steps, so no value occurs twice within a
  // 168-byte record. The records also differ from each other: the first begins with 3, the second
  // with 168 * 7 + 3 = 1179, which is 155 as a byte.
  for (size_t i = 0; i < catalog.size(); ++i) catalog[i] = static_cast<char>(i * 7 + 3);
  // The first byte of a name is its length. The pattern's value there could exceed the 40
  // characters the field holds, so a valid length is put in.
  catalog[file_area::kName] = 10;
  catalog[file_area::kDirectory] = 0;   // no directory: nothing to check on disk
  ASSERT_TRUE(WriteRaFile(board(), "FILES.RA", catalog));

  // 513 is 0x0201, whose two bytes differ, so a value stored with its bytes swapped would show.
  ToolRun set = Run({"area", "set", "1", "--name", "Renamed", "--security", "513", "--cdrom", "yes",
                     "--new-files", "no"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  std::string expected = catalog;
  std::vector<uint8_t> record(expected.begin(), expected.begin() + kFileAreaRecordSize);
  PutShortString(record, file_area::kName, file_area::kNameLength, "Renamed");
  PutU16(record, file_area::kSecurity, 513);
  // One flag is set and one cleared in the same byte, while the remaining bits must keep what the
  // pattern gave them.
  record[file_area::kAttributes] = static_cast<uint8_t>((record[file_area::kAttributes] | kAreaCdRom) & ~kAreaNewFiles);
  expected.replace(0, kFileAreaRecordSize, std::string(record.begin(), record.end()));
  // The whole file is compared, which covers the untouched fields of record 1 and all of record 2.
  EXPECT_EQ(Catalog("FILES.RA"), expected);
}

// The listing's columns stay in line whatever the directories' lengths and
// the flags set.
TEST_F(BoardToolTest, ListKeepsItsColumnsInLine) {
  // A short and a long directory and one area with the CD-ROM flag: the things that could push the
  // later columns sideways.
  ASSERT_TRUE(WriteRaFile(board(), "FILES.RA",
                          FileAreaRecordBytes({.name = "SHORT", .directory = "/d/"}) +
                              FileAreaRecordBytes({.name = "LONG", .directory = "/a/much/longer/directory/"}) +
                              FileAreaRecordBytes({.name = "DISC", .directory = "/cd/", .attributes = kAreaCdRom})));
  ToolRun list = Run({"area", "list"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  std::set<size_t> groupColumns;
  size_t lines = 0;
  for (size_t start = 0; start < list.out.size(); ++lines) {
    const size_t end = list.out.find('\n', start);
    const std::string line = list.out.substr(start, end - start);
    // The set collects the position at which "group " starts in each line. Equal positions fall
    // together, so a single element at the end means that the column is straight.
    groupColumns.insert(line.find("group "));
    EXPECT_FALSE(line.ends_with(' ')) << line;
    start = end + 1;
  }
  EXPECT_EQ(lines, 3u) << list.out;
  EXPECT_EQ(groupColumns.size(), 1u) << list.out;
}

// The commands build on each other. Moving 4 to 2 turns ONE TWO THREE FOUR into ONE FOUR TWO
// THREE, and removing 1 leaves FOUR TWO THREE, which is why the list then shows FOUR as 1 and
// THREE as 3, and show 2 gives TWO.
TEST_F(BoardToolTest, MoveAndRemoveRenumberAndSaySo) {
  std::string groups;
  for (const char* name : {"ONE", "TWO", "THREE", "FOUR"}) groups += MessageAreaRecordBytes(name);
  ASSERT_TRUE(WriteRaFile(board(), "MESSAGES.RA", groups));

  ToolRun move = Run({"msgarea", "move", "4", "2"});
  ASSERT_EQ(move.exitCode, 0) << move.err;
  EXPECT_TRUE(Contains(move.out, "record 4 is now 2; records 2 to 3 are now 3 to 4")) << move.out;
  EXPECT_EQ(Catalog("MESSAGES.RA"), MessageAreaRecordBytes("ONE") + MessageAreaRecordBytes("FOUR") +
                                        MessageAreaRecordBytes("TWO") + MessageAreaRecordBytes("THREE"));

  ToolRun remove = Run({"msgarea", "remove", "1"});
  ASSERT_EQ(remove.exitCode, 0) << remove.err;
  EXPECT_TRUE(Contains(remove.out, "records 2 to 4 are now 1 to 3")) << remove.out;
  ToolRun list = Run({"msgarea", "list"});
  EXPECT_TRUE(Contains(list.out, "    1  FOUR")) << list.out;
  EXPECT_TRUE(Contains(list.out, "    3  THREE")) << list.out;
  ToolRun json = Run({"msgarea", "show", "2", "--json"});
  EXPECT_TRUE(Contains(json.out, "\"number\": 2,\n  \"name\": \"TWO\"")) << json.out;
}

TEST_F(BoardToolTest, BadInputIsRefusedWithNothingWritten) {
  const std::string areas = FileAreaRecordBytes({.name = "MAIN", .directory = board().root + "/"});
  // A regular file to be offered as an area's directory in one of the cases below.
  ASSERT_TRUE(WriteBoardFile(board(), "plain.txt", "not a directory"));
  struct Case {
    const char* what;
    std::string catalog;                 // FILES.RA before
    std::vector<std::string> words;
    int exitCode;
    std::string message;
  };
  // Unacceptable words or values end with 2, a board that does not allow the command with 1. The
  // 40-character name is accepted, so the message is about the security value "x", and the good
  // name must not be saved on its own. Areas count from 1, which makes 0 unknown, and three stray
  // bytes after one record give 168 + 3 = 171.
  const Case kCases[] = {
      {"name too long", areas, {"area", "add", "--name", std::string(41, 'N')}, 2,
       "the name field holds at most 40 characters"},
      {"a name that fits", areas, {"area", "set", "1", "--name", std::string(40, 'N'), "--security", "x"}, 2,
       "the security field takes a number from 0 to 65535"},
      {"a character code page 437 lacks", areas, {"area", "set", "1", "--name", "Caf\u00e9 \u0100rea"}, 2,
       "holds a character that code page 437 does not have"},
      {"unknown area", areas, {"area", "set", "2", "--security", "5"}, 1, "there is no file area 2"},
      {"unknown area removed", areas, {"area", "remove", "0"}, 1, "there is no file area 0"},
      {"broken length", areas + "xyz", {"area", "set", "1", "--security", "5"}, 1,
       "FILES.RA holds 171 bytes, not a whole number of 168-byte records"},
      {"broken length listed", areas + "xyz", {"area", "list"}, 1, "not a whole number"},
      {"directory not readable", areas, {"area", "set", "1", "--directory", board().root + "/plain.txt"}, 1,
       "is not a directory; nothing written"},
      {"no such option", areas, {"area", "set", "1", "--colour", "5"}, 2, "--colour"},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.what);
    // The catalog is written afresh for each case, so that no case depends on the one before. The
    // last case leaves a valid catalog with area 1 in it, which the commands after the loop go on
    // to change.
    ASSERT_TRUE(WriteRaFile(board(), "FILES.RA", test.catalog));
    ToolRun run = Run(test.words);
    EXPECT_EQ(run.exitCode, test.exitCode) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, test.message)) << run.err;
    EXPECT_EQ(Catalog("FILES.RA"), test.catalog);
    EXPECT_EQ(NamesIn(board().raDir).count("FILES.RA"), 1u);
  }
  // A typed UTF-8 name is stored as code page 437 bytes.
  ToolRun accented = Run({"area", "set", "1", "--name", "Caf\u00e9"});
  EXPECT_EQ(accented.exitCode, 0) << accented.err;
  // Five bytes: the length 4, then "Caf" and the single byte 0x82 for the accented letter, which
  // takes two bytes in UTF-8. The literal is split because C, a and f are hex digits and would
  // otherwise be read as part of \x04.
  EXPECT_EQ(Catalog("FILES.RA").substr(file_area::kName, 5), "\x04" "Caf\x82");

  // A directory that does not exist is only a warning.
  ToolRun missing = Run({"area", "set", "1", "--directory", board().root + "/nowhere"});
  // The run succeeds although it warns, and the directory named in the warning has gained a final
  // slash that was not typed.
  EXPECT_EQ(missing.exitCode, 0) << missing.err;
  EXPECT_TRUE(Contains(missing.err, "warning: the directory " + board().root + "/nowhere/ does not exist"))
      << missing.err;
}

TEST_F(BoardToolTest, CheckFixRemovesExactlyTheMissingFilesEntries) {
  const std::string dir = board().root + "/files/utils";
  ASSERT_TRUE(WriteRaFile(board(), "FILES.RA", FileAreaRecordBytes({.name = "UTILS", .directory = dir + "/"})));
  const std::string list =
      "=== Utilities ===\r\n" +
      std::string(300, '-') + "\r\n"
      "HERE.ZIP     [001] A file that is here\r\n"
      " +its second line\r\n"
      "GONE.ZIP     [002] A file that went away\r\n"
      " +its second line\r\n"
      "+and a third, in column 1\n"
      "ALSO.TXT     [0x3] Here, with a damaged counter\r\n"
      "LAST.ZIP     [004] Gone too, the last line without an end";
  ASSERT_TRUE(WriteBoardFile(board(), "files/utils/FILES.BBS", list));
  for (const char* name : {"HERE.ZIP", "ALSO.TXT", "EXTRA.ARJ"})
    ASSERT_TRUE(WriteBoardFile(board(), std::string("files/utils/") + name, "x"));

  ToolRun check = Run({"check"});
  // Problems found make the exit code 1 even though the check itself ran well. The five are two
  // missing files, one unlisted file, one damaged counter and one overlong line.
  EXPECT_EQ(check.exitCode, 1) << check.err;
  for (const char* found : {"GONE.ZIP is listed (line 5) but missing", "LAST.ZIP is listed (line 9) but missing",
                            "EXTRA.ARJ is present but not listed", "the download counter \"[0x3]\" is damaged",
                            "line 2 is 300 characters long", "5 problems found"})
    EXPECT_TRUE(Contains(check.out, found)) << found << "\n" << check.out;
  // Without --fix the list stays as it is and no backup is made.
  EXPECT_EQ(ReadFileText(dir + "/FILES.BBS"), list);
  EXPECT_FALSE(ReadFileText(dir + "/FILES.BKP"));

  ToolRun fix = Run({"check", "1", "--fix"});
  // Still 1, because --fix takes out the two dead entries and leaves the other three problems
  // standing.
  EXPECT_EQ(fix.exitCode, 1) << fix.err;
  EXPECT_TRUE(Contains(fix.out, "removed 2 entries")) << fix.out;
  EXPECT_EQ(ReadFileText(dir + "/FILES.BKP"), list);
  // GONE.ZIP goes together with both of its continuation lines, while HERE.ZIP keeps its own. The
  // heading, the 300 dashes and the entry with the damaged counter come through byte for byte.
  EXPECT_EQ(ReadFileText(dir + "/FILES.BBS"),
            "=== Utilities ===\r\n" +
                std::string(300, '-') + "\r\n"
            "HERE.ZIP     [001] A file that is here\r\n"
            " +its second line\r\n"
            "ALSO.TXT     [0x3] Here, with a damaged counter\r\n");

  ToolRun after = Run({"check"});
  EXPECT_TRUE(Contains(after.out, "3 problems found")) << after.out;
  ToolRun noArea = Run({"check", "2"});
  EXPECT_EQ(noArea.exitCode, 1);
  EXPECT_TRUE(Contains(noArea.err, "there is no file area 2")) << noArea.err;
}

// A board made by init in <root>/bbs. Archives are made with Debian's zip
// and arj in <root>/make; the tool's TMPDIR is <root>/tmp, which it must
// leave empty.
class ImportTest : public BoardToolTest {
 protected:
  void SetUp() override {
    // The base must run first, since the paths below are built from the board it makes.
    BoardToolTest::SetUp();
    // These paths end in a slash, so file names can be appended to them directly, also inside the
    // shell commands that pack the archives.
    bbs = board().root + "/bbs/";
    utils = bbs + "files/utils/";
    games = bbs + "files/games/";
    fs::create_directories(board().root + "/tmp");
    ASSERT_EQ(RunBoardTool({"init", bbs}, ErrorFile()).exitCode, 0);
  }

  // Areas 1 "Utilities" and 2 "Games", added by the tool.
  void AddUtilitiesAndGames() {
    // The order of the two calls gives the areas their numbers, 1 and 2, which the tests use. A
    // failed ASSERT leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // as well.
    ASSERT_EQ(Tool({"area", "add", "--name", "Utilities", "--directory", utils, "--create"}).exitCode, 0);
    ASSERT_EQ(Tool({"area", "add", "--name", "Games", "--directory", games, "--create"}).exitCode, 0);
  }

  std::string ErrorFile() const { return board().root + "/stderr.txt"; }

  // Unlike Run, this works on the board that init made under bbs, and it points TMPDIR at a
  // directory whose contents the tests can look at afterwards.
  ToolRun Tool(std::vector<std::string> words) {
    words.insert(words.begin(), {"--ra", bbs + "ra"});
    return RunBoardTool(words, ErrorFile(), board().root + "/tmp");
  }

  // An archive `name` in `dir` made by the shell command `pack` (run in
  // <root>/make, which holds the `members` written first).
  void MakeArchive(const std::string& pack, const std::vector<std::pair<std::string, std::string>>& members) {
    const std::string make = board().root + "/make/";
    // Starting from an empty directory keeps members of an earlier archive out of this one.
    fs::remove_all(make);
    fs::create_directories(make);
    for (const auto& [name, bytes] : members) ASSERT_TRUE(WriteFileBytes(make + name, bytes)) << name;
    // The redirection added here reaches just the last command of `pack`, so a longer chain has to
    // silence its earlier commands itself. The chain's exit status is checked, so a packing step
    // that fails stops the test.
    ASSERT_EQ(std::system(("cd '" + make + "' && " + pack + " >/dev/null").c_str()), 0) << pack;
    // The members must not stay behind: one test searches the whole board for a FILE_ID.DIZ that
    // the tool may have left.
    fs::remove_all(make);
  }

  // Sets the file's modification time to noon of the day (YYYY-MM-DD, local time).
  static void SetDay(const std::string& path, const std::string& day) {
    // With -h a link gets the date itself instead of the file it points to.
    ASSERT_EQ(std::system(("touch -h -d '" + day + " 12:00' '" + path + "'").c_str()), 0) << path;
  }

  std::string List(const std::string& dir) { return ReadFileText(dir + "FILES.BBS").value_or("<none>"); }

  std::string bbs, utils, games;
};

// A renamed text file is read under its new name: its first line is its description.
TEST_F(ImportTest, ARenamedTextFileKeepsItsFirstLine) {
  ASSERT_NO_FATAL_FAILURE(AddUtilitiesAndGames());
  ASSERT_TRUE(WriteFileBytes(utils + "Read me first.txt", "How to start\r\n"));
  ToolRun renamed = Tool({"import", "1", "--rename"});
  EXPECT_EQ(renamed.exitCode, 0) << renamed.err;
  EXPECT_TRUE(Contains(renamed.out, "Read me first.txt: renamed to READMEFI.TXT\n")) << renamed.out;
  // The new name drops the blanks, takes the first eight letters in upper case and keeps the
  // extension: "Read me first.txt" becomes READMEFI.TXT. The description goes on a line of its own
  // after " +".
  EXPECT_EQ(List(utils), "READMEFI.TXT [000]\r\n +How to start\r\n");
}

// The area holds one file for each way an import can treat it: already listed, a text, a ZIP or
// ARJ archive with a description, a file without one, a name that is not 8.3, two kinds of
// duplicate and a link. The runs follow each other on the same list, so each expects what the one
// before it left.
TEST_F(ImportTest, ListsEachNewFileOnceWithItsDescriptionInDateOrder) {
  ASSERT_NO_FATAL_FAILURE(AddUtilitiesAndGames());
  // The last line has no line end, so the import must add one before its first entry; otherwise
  // the two would run together.
  const std::string old = "Utilities\r\nOLD.ZIP      [004] Listed before, no line end";
  ASSERT_TRUE(WriteFileBytes(utils + "FILES.BBS", old));
  ASSERT_TRUE(WriteFileBytes(utils + "OLD.ZIP", "old"));
  // The two duplicates are found in different ways. LISTED.ZIP is in the other area's list with no
  // file there, and DUP.ZIP is in the other area's directory without being listed.
  ASSERT_TRUE(WriteFileBytes(games + "FILES.BBS", "LISTED.ZIP   [002] Listed in the games\r\n"));
  ASSERT_TRUE(WriteFileBytes(games + "DUP.ZIP", "in the games too"));
  // The description is the first line with something in it, trimmed at both ends. The tab turns
  // into a blank, so the blank and the tab before "tools" come out as two blanks.
  ASSERT_TRUE(WriteFileBytes(utils + "notes.doc", "\r\n \t\r\n  Notes on the \ttools  \r\nsecond line\r\n"));
  // This line is 17 + 60 = 77 characters long and is cut to 55, which leaves 55 - 17 = 38 of the
  // x.
  ASSERT_TRUE(WriteFileBytes(utils + "README.TXT", "Kestrel read-me: " + std::string(60, 'x') + "\r\n"));
  ASSERT_NO_FATAL_FAILURE(MakeArchive("zip -q " + utils + "TOOL.ZIP FILE_ID.DIZ TOOL.EXE",
                                      {{"FILE_ID.DIZ", "Kestrel tool 1.0\r\n\r\nfor DOS and Linux\r\n"},
                                       {"TOOL.EXE", "MZ tool"}}));
  ASSERT_NO_FATAL_FAILURE(MakeArchive("arj a -y " + utils + "GAME.ARJ FILE_ID.DIZ GAME.EXE",
                                      {{"FILE_ID.DIZ", "Falcon game\r\n"}, {"GAME.EXE", "MZ game"}}));
  ASSERT_NO_FATAL_FAILURE(MakeArchive("zip -q " + utils + "SDI.ZIP DESC.SDI X.EXE",
                                      {{"DESC.SDI", "Described by SDI\r\n"}, {"X.EXE", "MZ x"}}));
  // The explicit length keeps the zero byte at the start, where the text would otherwise end. A
  // file like this gets its head line alone.
  ASSERT_TRUE(WriteFileBytes(utils + "DATA.BIN", std::string("\0\1\2 not text", 13)));
  ASSERT_NO_FATAL_FAILURE(MakeArchive("zip -q '" + utils + "Long name.zip' FILE_ID.DIZ",
                                      {{"FILE_ID.DIZ", "The long one\r\n"}}));
  ASSERT_TRUE(WriteFileBytes(utils + "LISTED.ZIP", "listed in the games"));
  ASSERT_NO_FATAL_FAILURE(MakeArchive("zip -q " + utils + "DUP.ZIP FILE_ID.DIZ", {{"FILE_ID.DIZ", "Dup\r\n"}}));
  fs::create_symlink("TOOL.ZIP", utils + "LINK.ZIP");
  // Written in one order, dated in another.
  const std::pair<const char*, const char*> kDays[] = {
      {"notes.doc", "1995-01-01"}, {"README.TXT", "1995-01-02"}, {"TOOL.ZIP", "1995-01-03"},
      {"GAME.ARJ", "1995-01-04"},  {"SDI.ZIP", "1995-01-04"},    {"DATA.BIN", "1995-01-06"},
      {"Long name.zip", "1995-01-07"}, {"LISTED.ZIP", "1995-05-31"}, {"DUP.ZIP", "1995-06-02"}};
  // The dates decide the order of the new entries. GAME.ARJ and SDI.ZIP share the same moment and
  // are expected in the order of their names.
  for (const auto& [name, day] : kDays) ASSERT_NO_FATAL_FAILURE(SetDay(utils + name, day));
  // Taken before the dry run, to show afterwards that no file was renamed, added or removed.
  const std::set<std::string> names = NamesIn(utils);

  // A dry run prints the entries and writes nothing, not even a rename.
  ToolRun dry = Tool({"import", "1", "--dry-run", "--rename"});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  // The seven are the six files with usable names and the long name, which counts because --rename
  // is given. LISTED.ZIP and DUP.ZIP are the duplicates, LINK.ZIP is the link, and OLD.ZIP is the
  // one already listed.
  for (const char* shown : {"Long name.zip: would be renamed to LONGNAME.ZIP", "would add to " , "  TOOL.ZIP     [000]\n"
                            "   +Kestrel tool 1.0\n   +\n   +for DOS and Linux\n",
                            "7 to add, 3 skipped (2 duplicates, 1 not a regular file); 1 already listed; "
                            "nothing written (--dry-run)\n"})
    EXPECT_TRUE(Contains(dry.out, shown)) << shown << "\n" << dry.out;
  EXPECT_EQ(List(utils), old);
  EXPECT_EQ(NamesIn(utils), names);

  const std::string imported = old + "\r\n"
      "NOTES.DOC    [000]\r\n +Notes on the  tools\r\n"
      "README.TXT   [000]\r\n +Kestrel read-me: " + std::string(55 - 17, 'x') + "\r\n"
      "TOOL.ZIP     [000]\r\n +Kestrel tool 1.0\r\n +\r\n +for DOS and Linux\r\n"
      "GAME.ARJ     [000]\r\n +Falcon game\r\n"
      "SDI.ZIP      [000]\r\n +Described by SDI\r\n"
      "DATA.BIN     [000]\r\n";
  // Without --rename the long name moves from the files added to those skipped, so 7 and 3 become
  // 6 and 4.
  ToolRun first = Tool({"import", "1"});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(List(utils), imported);
  for (const char* shown : {"Long name.zip: not a plain 8.3 DOS name; skipped (--rename gives it one)\n",
                            "DUP.ZIP: a duplicate, a file of that name is in another area's directory; skipped "
                            "(--allow-duplicates lists it)\n",
                            "LISTED.ZIP: a duplicate, listed in area 2 \"Games\"; skipped (--allow-duplicates lists it)\n",
                            "LINK.ZIP: a link, never followed; skipped\n",
                            "6 added, 4 skipped (1 not 8.3, 2 duplicates, 1 not a regular file); 1 already listed\n"})
    EXPECT_TRUE(Contains(first.out, shown)) << shown << "\n" << first.out;

  // A second import changes nothing: the six new entries now count as listed beside OLD.ZIP, which
  // makes seven, and the same four files are skipped again.
  ToolRun again = Tool({"import", "1"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(Contains(again.out, "0 added, 4 skipped (1 not 8.3, 2 duplicates, 1 not a regular file); 7 already listed"))
      << again.out;
  EXPECT_EQ(List(utils), imported);

  ToolRun renamed = Tool({"import", "1", "--rename"});
  EXPECT_EQ(renamed.exitCode, 0) << renamed.err;
  for (const char* shown : {"Long name.zip: renamed to LONGNAME.ZIP\n",
                            "1 added, 3 skipped (2 duplicates, 1 not a regular file); 7 already listed\n"})
    EXPECT_TRUE(Contains(renamed.out, shown)) << shown << "\n" << renamed.out;
  // New entries are appended, and the existing part of the list stays as it was.
  EXPECT_EQ(List(utils), imported + "LONGNAME.ZIP [000]\r\n +The long one\r\n");
  EXPECT_TRUE(NamesIn(utils).count("LONGNAME.ZIP") == 1 && NamesIn(utils).count("Long name.zip") == 0);

  // The older duplicate stays out; the newer one is listed without looking inside.
  ToolRun since = Tool({"import", "1", "--allow-duplicates", "--since", "1995-06-01", "--no-descriptions"});
  EXPECT_EQ(since.exitCode, 0) << since.err;
  // Of the duplicates, LISTED.ZIP of 31 May falls before the given day and DUP.ZIP of 2 June after
  // it. The entries already listed are now eight with LONGNAME.ZIP. DUP.ZIP holds a FILE_ID.DIZ,
  // so its bare head line shows that --no-descriptions was followed.
  EXPECT_TRUE(Contains(since.out, "1 added, 2 skipped (1 older than 1995-06-01, 1 not a regular file); 8 already listed"))
      << since.out;
  EXPECT_EQ(List(utils), imported + "LONGNAME.ZIP [000]\r\n +The long one\r\n" + "DUP.ZIP      [000]\r\n");
  EXPECT_EQ(List(games), "LISTED.ZIP   [002] Listed in the games\r\n");
  EXPECT_TRUE(NamesIn(board().root + "/tmp").empty());

  // Bad input: the usage or the failure named, nothing written.
  const std::string before = List(utils);
  struct Bad {
    std::vector<std::string> words;
    int exitCode;
    const char* message;
  };
  // 1995 was not a leap year, so 29 February is refused as a value with exit code 2. Area 3 must
  // still be unknown here; it is added after this loop.
  const Bad kBad[] = {
      {{"import", "3"}, 1, "there is no file area 3: FILES.RA holds 2 records"},
      {{"import", "1", "--since", "1995-02-29"}, 2, "--since takes a day as YYYY-MM-DD, not \"1995-02-29\""},
      {{"import"}, 2, "AREA is required"},
  };
  for (const Bad& bad : kBad) {
    ToolRun run = Tool(bad.words);
    EXPECT_EQ(run.exitCode, bad.exitCode) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, bad.message)) << run.err;
  }
  // A CD-ROM area's list lives in the RA directory's CDROM: without it the
  // list cannot be written, and the import says so.
  ASSERT_EQ(Tool({"area", "add", "--name", "CD", "--directory", bbs + "files/cd", "--create", "--cdrom", "yes"}).exitCode,
            0);
  ASSERT_TRUE(WriteFileBytes(bbs + "files/cd/CD.ZIP", "on the CD"));
  // Removed after the area was added, so that the import itself is what meets the missing
  // directory.
  fs::remove_all(bbs + "ra/CDROM");
  ToolRun cd = Tool({"import", "3", "--no-descriptions"});
  EXPECT_EQ(cd.exitCode, 1) << cd.out;
  // The list of a CD-ROM area is named FILES. and the area's number, here 3. The message shows
  // that part of the path with backslashes.
  EXPECT_TRUE(Contains(cd.err, "kvr_board: cannot write " + bbs + "ra\\CDROM\\FILES.3: No such file or directory; "
                               "nothing imported"))
      << cd.err;
  EXPECT_EQ(List(utils), before);
}

// Archives whose FILE_ID.DIZ is a link out of the work directory or a hard
// link to another member give no description: their head line alone. A
// FILE_ID.DIZ stored under a name that is an arj switch ("-jw<file>" would
// send arj's output to that file) is only a member: taken out as the
// description, and nothing outside the area changes.
TEST_F(ImportTest, HostileArchivesGiveNoDescriptionAndWriteNothingOutside) {
  ASSERT_NO_FATAL_FAILURE(AddUtilitiesAndGames());
  // A directory beside the areas and the TMPDIR, holding the file that the links lead to. Its
  // names and the file's text are compared at the end.
  const std::string outside = board().root + "/outside/";
  fs::create_directories(outside);
  ASSERT_TRUE(WriteFileBytes(outside + "SECRET.TXT", "secret\r\n"));
  // With -y zip stores the link itself. Without it the archive would hold a copy of the text, and
  // the case would test nothing.
  ASSERT_NO_FATAL_FAILURE(MakeArchive("ln -s " + outside + "SECRET.TXT FILE_ID.DIZ && zip -q -y " + utils +
                                          "LINKDIZ.ZIP FILE_ID.DIZ GAME.EXE",
                                      {{"GAME.EXE", "MZ game"}}));
  // Both names of one file are added, so arj stores FILE_ID.DIZ as a hard link to SECRET.TXT, and
  // that member is then deleted to leave the link alone. The final grep makes the packing fail if
  // the archive does not really hold a hard link.
  ASSERT_NO_FATAL_FAILURE(MakeArchive("mkdir -p w && cp " + outside + "SECRET.TXT . && cd w && ln ../SECRET.TXT "
                                          "FILE_ID.DIZ && arj a -y " + utils + "HARDDIZ.ARJ ../SECRET.TXT FILE_ID.DIZ "
                                          ">/dev/null && arj d -y " + utils + "HARDDIZ.ARJ SECRET.TXT >/dev/null && arj "
                                          "v " + utils + "HARDDIZ.ARJ | grep -q 'HardLink ->'",
                                      {}));
  // The leading ./ keeps arj from reading the name as a switch while the archive is made. The
  // doubled backslashes leave \r\n for the shell's printf to turn into a line end.
  ASSERT_NO_FATAL_FAILURE(MakeArchive("mkdir -p './-jw" + outside + "' && printf 'Switch\\r\\n' > './-jw" + outside +
                                          "FILE_ID.DIZ' && arj a -y -r " + utils + "SWITCH.ARJ './-jw" + outside + "'",
                                      {}));
  // With equal dates the entries are expected in the order of their names.
  for (const char* name : {"HARDDIZ.ARJ", "LINKDIZ.ZIP", "SWITCH.ARJ"}) ASSERT_NO_FATAL_FAILURE(SetDay(utils + name, "1995-03-01"));
  const std::set<std::string> outsideBefore = NamesIn(outside);

  ToolRun run = Tool({"import", "1"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The two link archives are still listed, by their head lines, and the run counts as a success.
  // SWITCH.ARJ gets its description because its member is an ordinary file.
  EXPECT_EQ(List(utils), "HARDDIZ.ARJ  [000]\r\nLINKDIZ.ZIP  [000]\r\nSWITCH.ARJ   [000]\r\n +Switch\r\n") << run.out;
  EXPECT_EQ(NamesIn(outside), outsideBefore);
  EXPECT_EQ(ReadFileText(outside + "SECRET.TXT"), "secret\r\n");
  EXPECT_TRUE(NamesIn(board().root + "/tmp").empty());
  // The list is the one new name in the area; nothing was unpacked beside the archives.
  EXPECT_EQ(NamesIn(utils), (std::set<std::string>{"FILES.BBS", "HARDDIZ.ARJ", "LINKDIZ.ZIP", "SWITCH.ARJ"}));
  // The packing directory is already gone, so a FILE_ID.DIZ found anywhere under the root would
  // have been left by the import.
  for (const auto& entry : fs::recursive_directory_iterator(board().root))
    EXPECT_NE(entry.path().filename(), "FILE_ID.DIZ") << entry.path();
}

// The board a sysop makes from nothing with the tool: init, two groups,
// three areas (one on CD-ROM and listed in every group, one above the
// caller's security), and a directory of real ZIP and ARJ archives and a
// text file imported. The real lister then serves a caller on a pty as on
// the demo board: the group and area windows, the listing with the imported
// descriptions, a keyword scan over the areas the caller may see, and a
// download of two tagged files through kvr_down and dsz to the caller's rz.
TEST_F(ImportTest, ABoardMadeAndImportedByTheToolServesACaller) {
  const std::string cd = bbs + "files/cd/";
  const std::string sysop = bbs + "files/sysop/";
  // The order matters: the records are numbered as they are added, so the areas become 1, 2 and 3,
  // and the imports and the name FILES.2 below rely on that.
  const std::vector<std::vector<std::string>> kRecords = {
      {"group", "add", "--name", "Kestrel files"},
      {"group", "add", "--name", "Other files"},
      {"area", "add", "--name", "Kestrel Utilities", "--directory", utils, "--create"},
      {"area", "add", "--name", "Shareware CD", "--directory", cd, "--create", "--cdrom", "yes", "--all-groups", "yes"},
      {"area", "add", "--name", "Sysop only", "--directory", sysop, "--create", "--security", "200"}};
  for (const std::vector<std::string>& words : kRecords) {
    ToolRun run = Tool(words);
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  ASSERT_NO_FATAL_FAILURE(MakeArchive("zip -q " + utils + "TOOL.ZIP FILE_ID.DIZ TOOL.EXE",
                                      {{"FILE_ID.DIZ", "Kestrel tool 1.0\r\nfor DOS and Linux\r\n"},
                                       {"TOOL.EXE", FileBytes(5000, 3)}}));
  ASSERT_NO_FATAL_FAILURE(MakeArchive("arj a -y " + utils + "GAME.ARJ FILE_ID.DIZ GAME.EXE",
                                      {{"FILE_ID.DIZ", "Falcon game\r\nwith sound\r\n"},
                                       {"GAME.EXE", FileBytes(7000, 4)}}));
  ASSERT_TRUE(WriteFileBytes(utils + "README.TXT", "Read me first: the Kestrel board\r\nand then the rest\r\n"));
  ASSERT_NO_FATAL_FAILURE(MakeArchive("zip -q " + cd + "CDTOOL.ZIP FILE_ID.DIZ",
                                      {{"FILE_ID.DIZ", "Kestrel tool on the CD\r\n"}}));
  // The text holds the keyword of the later search, so a scan that went into this area would show
  // it.
  ASSERT_TRUE(WriteFileBytes(sysop + "SECRET.TXT", "Kestrel secrets\r\n"));
  const std::pair<const char*, const char*> kDays[] = {
      {"TOOL.ZIP", "1995-01-01"}, {"GAME.ARJ", "1995-01-02"}, {"README.TXT", "1995-01-03"}};
  for (const auto& [name, day] : kDays) ASSERT_NO_FATAL_FAILURE(SetDay(utils + name, day));
  for (const char* area : {"1", "2", "3"}) {
    ToolRun run = Tool({"import", area});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The lists are new, so the summary ends after the skipped files, with no count of entries
    // already listed.
    EXPECT_TRUE(Contains(run.out, " added, 0 skipped\n")) << run.out;
  }
  const std::string imported = "TOOL.ZIP     [000]\r\n +Kestrel tool 1.0\r\n +for DOS and Linux\r\n"
                               "GAME.ARJ     [000]\r\n +Falcon game\r\n +with sound\r\n"
                               "README.TXT   [000]\r\n +Read me first: the Kestrel board\r\n";
  EXPECT_EQ(List(utils), imported);
  EXPECT_EQ(ReadFileText(bbs + "ra/CDROM/FILES.2"), "CDTOOL.ZIP   [000]\r\n +Kestrel tool on the CD\r\n");
  // A CD-ROM area's entries go into the RA directory, and its own directory gets no list.
  EXPECT_FALSE(fs::exists(cd + "FILES.BBS"));

  // The slash at the end of bbs is cut off for the board's root.
  Board made{bbs.substr(0, bbs.size() - 1), bbs + "ra", bbs + "prog", bbs + "work", bbs + "screen.txt"};
  fs::create_directories(made.workDir);
  std::string error;
  // All three are needed before the call starts: kvr lists the files, kvr_down handles the
  // download, and dsz sends the data.
  for (const char* program : {"kvr", "kvr_down", "dsz"}) ASSERT_TRUE(InstallProgram(made, program, &error)) << error;
  Caller caller;
  ASSERT_TRUE(OpenCaller(&caller, LineKind::kPty, &error)) << error;
  ProgramSpec spec = DoorSpec(made, "kvr", {"MNU"});
  // The lister finds its download door on PATH, as on a board.
  PrependPath(&spec, made.programDir);
  AttachLine(&spec, 0, &caller);
  Running door;
  ASSERT_TRUE(StartProgram(spec, &door, &error)) << error;
  // Waits until the text has been sent `count` times since the call began, then types the keys;
  // false when it does not come in time. The count matters because earlier output stays in the
  // buffer: the second menu has to be awaited with 2, or the first one would match at once and the
  // keys would go out too early.
  auto answer = [&](std::string_view text, std::string_view keys, size_t count = 1) {
    bool shown = WaitFor(&caller, [&](const Caller& c) { return Count(StripControls(c.raw), text) >= count; }, kWaitMs);
    return shown && Send(&caller, keys);
  };

  // List files: both groups, then the areas of the first that the caller may see.
  ASSERT_TRUE(answer("Back to bbs", "\r")) << ScreenText(caller);
  // Enter takes the first entry, the Kestrel group. Waiting for the last group's name makes sure
  // that both are on the screen.
  ASSERT_TRUE(answer("Other files", "\r")) << ScreenText(caller);
  // This area is in every group, so it has to appear beside the group's own area.
  ASSERT_TRUE(WaitForText(&caller, "Shareware CD", kWaitMs)) << ScreenText(caller);
  EXPECT_TRUE(Contains(ScreenText(caller), "Kestrel Utilities")) << ScreenText(caller);
  EXPECT_FALSE(Contains(ScreenText(caller), "Sysop only")) << ScreenText(caller);
  ASSERT_TRUE(Send(&caller, "\r"));
  // The listing with the imported descriptions; TOOL.ZIP and GAME.ARJ tagged.
  ASSERT_TRUE(WaitForText(&caller, kPagePrompt, kWaitMs)) << ScreenText(caller);
  for (const char* shown : {"| Kestrel Utilities", "Kestrel tool 1.0", "for DOS and Linux", "Falcon game", "with sound",
                            "Read me first: the Kestrel board"})
    EXPECT_TRUE(Contains(ScreenText(caller), shown)) << shown << "\n" << ScreenText(caller);
  ASSERT_TRUE(Send(&caller, "T"));
  // One Enter for each of the first two files, TOOL.ZIP and GAME.ARJ, which come first because of
  // their dates.
  ASSERT_TRUE(answer("<ENTER> to tag..", "\r\r"));
  ASSERT_TRUE(WaitForText(&caller, "2   tagged", kWaitMs)) << ScreenText(caller);
  ASSERT_TRUE(Send(&caller, "Q"));
  // The page prompt was already there before the tagging, so its second showing is the one to
  // answer.
  ASSERT_TRUE(answer(kPagePrompt, "Q", 2)) << ScreenText(caller);

  // Keyword search: area 1 and the CD, never the sysop's area.
  ASSERT_TRUE(answer("Back to bbs", "2\r", 2)) << ScreenText(caller);
  // The keyword is typed in lower case while the descriptions have "Kestrel", so the search has to
  // ignore case.
  ASSERT_TRUE(answer("Keyword search (wildcards not accepted): ", "kestrel\r"));
  ASSERT_TRUE(WaitForText(&caller, kAreaPrompt, kWaitMs)) << ScreenText(caller);
  std::string scan = ScreenText(caller);
  // GAME.ARJ is left out because neither its name nor its two description lines hold the keyword.
  EXPECT_TRUE(Contains(scan, "| Kestrel Utilities") && Contains(scan, "TOOL.ZIP") && Contains(scan, "README.TXT") &&
              !Contains(scan, "GAME.ARJ"))
      << scan;
  ASSERT_TRUE(Send(&caller, "G"));
  // The second area prompt belongs to the CD area, which the scan reaches after area 1.
  ASSERT_TRUE(answer(kAreaPrompt, "G", 2)) << ScreenText(caller);
  EXPECT_TRUE(Contains(StripControls(caller.raw), "Kestrel tool on the CD")) << ScreenText(caller);
  ASSERT_TRUE(answer(kEndPrompt, "G")) << ScreenText(caller);
  // Checked against all that was sent during the call, so a line that was shown and then cleared
  // would be found too.
  EXPECT_FALSE(Contains(StripControls(caller.raw), "Kestrel secrets"));

  // Download: the two tagged files, through dsz to the caller's rz.
  ASSERT_TRUE(answer("Back to bbs", "2\r", 3)) << ScreenText(caller);
  ASSERT_TRUE(answer("Protocol: ", "\r")) << ScreenText(caller);
  ASSERT_TRUE(answer("manually (y/N)? ", "n")) << ScreenText(caller);
  // The question comes once for each tagged file, so the second answer waits for its second
  // showing.
  ASSERT_TRUE(answer("select (Y/n/a/q)?", "y")) << ScreenText(caller);
  ASSERT_TRUE(answer("select (Y/n/a/q)?", "y", 2)) << ScreenText(caller);
  ASSERT_TRUE(answer("<ENTER> to send, <A> to abort...", "\r")) << ScreenText(caller);
  // These are the bytes of a ZMODEM hex header of type 00, the sender's opening request. The line
  // is handed to rz after they arrive, so that the prompts before them are not taken for protocol
  // data. The literal is split because B00 would be read as part of the hex escape.
  ASSERT_TRUE(WaitFor(&caller, [](const Caller& c) { return Contains(c.raw, "\x18" "B00"); }, kWaitMs))
      << ScreenText(caller);
  const std::string received = board().root + "/received";
  fs::create_directories(received);
  {
    // rz wants a blocking line, as the door's protocol does.
    const int flags = fcntl(caller.callerFd, F_GETFL);
    fcntl(caller.callerFd, F_SETFL, flags & ~O_NONBLOCK);
    ChildSpec rz;
    rz.path = "/usr/bin/rz";
    rz.argv = {"rz", "-b", "-y"};
    rz.directory = received;
    // The same descriptor serves as input and output, as the protocol talks both ways on the one
    // line.
    rz.input = {ChildStreamKind::kDescriptor, caller.callerFd, {}};
    rz.output = {ChildStreamKind::kDescriptor, caller.callerFd, {}};
    rz.error = {ChildStreamKind::kCreateFile, -1, board().root + "/rz.log"};
    rz.timeLimitMs = 60000;
    ChildResult result = RunChild(rz);
    // The old flags are put back because the waits that follow use the same descriptor.
    fcntl(caller.callerFd, F_SETFL, flags);
    ASSERT_TRUE(result.end == ChildEnd::kExited && result.exitCode == 0)
        << ReadFileText(board().root + "/rz.log").value_or("");
  }
  // The total is worked out from the files themselves, so it follows the size of whatever zip and
  // arj produced.
  const size_t total = fs::file_size(utils + "TOOL.ZIP") + fs::file_size(utils + "GAME.ARJ");
  // No keys are sent here; this waits for the report alone.
  ASSERT_TRUE(answer("Downloaded " + std::to_string(total) + " bytes in 2 files", "")) << ScreenText(caller);
  ASSERT_TRUE(answer("ENTER", "\r")) << ScreenText(caller);
  // This is the menu's fourth showing: at the start, after the listing, after the search and after
  // the download.
  ASSERT_TRUE(answer("Back to bbs", "22\r", 4)) << ScreenText(caller);
  EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));

  for (const char* name : {"TOOL.ZIP", "GAME.ARJ"})
    EXPECT_EQ(ReadFileBytes(received + "/" + name), ReadFileBytes(utils + name)) << name;
  // The expected list differs from the imported one in two counters. Each replacement covers 18
  // characters, 13 for the padded name and 5 for the counter, and README.TXT, which was not
  // downloaded, keeps [000].
  std::string counted = imported;
  for (const char* name : {"TOOL.ZIP     [000]", "GAME.ARJ     [000]"})
    counted.replace(counted.find(name), 18, std::string(name).substr(0, 13) + "[001]");
  EXPECT_EQ(List(utils), counted);
}

}  // namespace
}  // namespace kvr::harness
