// End-to-end tests of kvr_board, the built program run on a temporary
// board: a board made by init that the real lister lists an added area of,
// `set` keeping every byte it does not change, `move` and its report, bad
// input refused with nothing written, and check --fix removing exactly the
// entries of missing files.
#include <cstdlib>
#include <optional>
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

constexpr int kWaitMs = 5000;
constexpr int kEndMs = 8000;
constexpr std::string_view kPagePrompt = "[G]o ahead [T]ag [V]iew [Q]uit [S]elect area [A]gain...";

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the built kvr_board with the words, in `directory`.
ToolRun RunBoardTool(const std::vector<std::string>& words, const std::string& errorFile) {
  const char* bin = std::getenv("KVR_BIN_DIR");
  ChildSpec spec;
  spec.path = std::string(bin != nullptr ? bin : "bin") + "/kvr_board";
  spec.argv = {"kvr_board"};
  spec.argv.insert(spec.argv.end(), words.begin(), words.end());
  spec.environment = {{"RA", std::nullopt}};
  spec.input.kind = ChildStreamKind::kNullDevice;
  spec.output.kind = ChildStreamKind::kCapture;
  spec.error.kind = ChildStreamKind::kCreateFile;
  spec.error.path = errorFile;
  spec.timeLimitMs = 30000;
  ChildResult result = RunChild(spec);
  ToolRun run;
  run.exitCode = result.end == ChildEnd::kExited ? result.exitCode : -1;
  run.out = result.captured;
  run.err = ReadFileText(errorFile).value_or("");
  return run;
}

class BoardToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
  }

  const Board& board() const { return scoped.board; }

  ToolRun Run(std::vector<std::string> words) {
    words.insert(words.begin(), {"--ra", board().raDir});
    return RunBoardTool(words, board().root + "/stderr.txt");
  }

  std::string Catalog(std::string_view name) {
    return ReadFileText(board().raDir + "/" + std::string(name)).value_or("<missing>");
  }

  ScopedBoard scoped;
};

TEST_F(BoardToolTest, InitMakesABoardWhoseAddedAreaTheListerShows) {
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
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(Contains(again.err, "is not empty")) << again.err;

  ToolRun add = RunBoardTool({"--ra", fresh.raDir, "area", "add", "--name", "Kestrel Utilities", "--directory",
                              fresh.root + "/files/utils", "--create"},
                             board().root + "/stderr.txt");
  ASSERT_EQ(add.exitCode, 0) << add.err;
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
  std::string shown = StripControls(caller.raw);
  EXPECT_TRUE(Contains(shown, "| Kestrel Utilities")) << shown;
  EXPECT_TRUE(Contains(shown, "A bird of the hills")) << shown;
}

TEST_F(BoardToolTest, SetKeepsEveryByteItDoesNotChange) {
  // Two records whose every byte holds a pattern.
  std::string catalog(2 * kFileAreaRecordSize, '\0');
  for (size_t i = 0; i < catalog.size(); ++i) catalog[i] = static_cast<char>(i * 7 + 3);
  catalog[file_area::kName] = 10;
  catalog[file_area::kDirectory] = 0;   // no directory: nothing to check on disk
  ASSERT_TRUE(WriteRaFile(board(), "FILES.RA", catalog));

  ToolRun set = Run({"area", "set", "1", "--name", "Renamed", "--security", "513", "--cdrom", "yes",
                     "--new-files", "no"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  std::string expected = catalog;
  std::vector<uint8_t> record(expected.begin(), expected.begin() + kFileAreaRecordSize);
  PutShortString(record, file_area::kName, file_area::kNameLength, "Renamed");
  PutU16(record, file_area::kSecurity, 513);
  record[file_area::kAttributes] = static_cast<uint8_t>((record[file_area::kAttributes] | kAreaCdRom) & ~kAreaNewFiles);
  expected.replace(0, kFileAreaRecordSize, std::string(record.begin(), record.end()));
  EXPECT_EQ(Catalog("FILES.RA"), expected);
}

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
  ASSERT_TRUE(WriteBoardFile(board(), "plain.txt", "not a directory"));
  struct Case {
    const char* what;
    std::string catalog;                 // FILES.RA before
    std::vector<std::string> words;
    int exitCode;
    std::string message;
  };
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
  EXPECT_EQ(Catalog("FILES.RA").substr(file_area::kName, 5), "\x04" "Caf\x82");

  // A directory that does not exist is only a warning.
  ToolRun missing = Run({"area", "set", "1", "--directory", board().root + "/nowhere"});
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
  EXPECT_EQ(check.exitCode, 1) << check.err;
  for (const char* found : {"GONE.ZIP is listed (line 5) but missing", "LAST.ZIP is listed (line 9) but missing",
                            "EXTRA.ARJ is present but not listed", "the download counter \"[0x3]\" is damaged",
                            "line 2 is 300 characters long", "5 problems found"})
    EXPECT_TRUE(Contains(check.out, found)) << found << "\n" << check.out;
  EXPECT_EQ(ReadFileText(dir + "/FILES.BBS"), list);
  EXPECT_FALSE(ReadFileText(dir + "/FILES.BKP"));

  ToolRun fix = Run({"check", "1", "--fix"});
  EXPECT_EQ(fix.exitCode, 1) << fix.err;
  EXPECT_TRUE(Contains(fix.out, "removed 2 entries")) << fix.out;
  EXPECT_EQ(ReadFileText(dir + "/FILES.BKP"), list);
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

}  // namespace
}  // namespace kvr::harness
