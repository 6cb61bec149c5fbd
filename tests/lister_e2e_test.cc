// End-to-end tests of the lister kvr: a board on disk with its catalogs and
// tag file, the caller on a socketpair watching through libvterm (the sysop's
// console on a pty for a local run), EXITINFO.BBS and BBSTAGFL.1 read back
// afterwards. A listing shows the title line "| <area name>" of its area and
// waits at its page prompt. Every wait is bounded.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/exit_info.h"
#include "door/config.h"
#include "door/console.h"
#include "door/serial.h"
#include "door/session.h"
#include "lister/lister_state.h"
#include "lister/tags.h"
#include "platform/bytes.h"
#include "tests/harness/board.h"
#include "tests/harness/caller.h"
#include "tests/harness/runner.h"
#include "tests/harness/text.h"

namespace kvr::harness {
namespace {

constexpr int kWaitMs = 5000;
constexpr int kEndMs = 8000;
// The area tests are built around these two values: an area asking for 100 is open to the caller
// and one asking for 101 is not, and group 2 is a foreign group.
constexpr uint16_t kCallerSecurity = 100;
constexpr uint16_t kCallerGroup = 1;
constexpr std::string_view kAreaTitle = "Fileareas availabel 4 you";
constexpr std::string_view kPagePrompt = "[G]o ahead [T]ag [V]iew [Q]uit [S]elect area [A]gain...";

// "AREA001" and on: names whose digits are never a prefix of another's.
std::string AreaName(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "AREA%03d", number);
  return name;
}

// FILES.RA with `count` areas of the caller's group, named by their numbers.
std::string NumberedAreas(int count) {
  std::string file;
  for (int number = 1; number <= count; ++number)
    file += FileAreaRecordBytes({.name = AreaName(number), .directory = "/files/" + AreaName(number)});
  return file;
}

// A header with every byte set, so that a byte lost or moved shows up.
std::string PatternedHeader() {
  std::string header(101, '\0');
  // 13 is odd, so the 101 values are all different modulo 256: byte 0 is 5, byte 1 is 18 and so
  // on. Two swapped bytes would be noticed.
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<char>(i * 13 + 5);
  return header;
}

// SetUp writes the complete board: config, door file and caller record. A test then adds its
// FILES.RA or tag file, starts the program and reads the results back after the exit. Caller and
// Running belong to the test, so one test can run the door several times on the same board.
class ListerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
    ASSERT_TRUE(InstallProgram(board(), "kvr", &error)) << error;
    tagDir = board().root + "/tags/";
    ASSERT_TRUE(WriteBoardFile(board(), "tags/.keep", ""));
    kvr::ConfigRecord config = kvr::DefaultConfig();
    kvr::SetConfigText(&config, kvr::config::kTagFileDir, tagDir);
    ASSERT_TRUE(WriteConfig(board(), config));
    ASSERT_TRUE(WriteDorInfo(board(), "COM1"));
    kvr::ExitInfoImage caller = MakeExitInfo({.security = kCallerSecurity});
    // Set separately, into the finished record: the caller's file group decides which areas the
    // window offers.
    kvr::PutU16(caller, kvr::exit_info::kFileGroup, kCallerGroup);
    ASSERT_TRUE(WriteExitInfo(board(), caller));
  }

  const Board& board() const { return scoped.board; }
  std::string TagFile() const { return tagDir + "BBSTAGFL.1"; }

  // Starts a door run of kvr with the caller on COM1.
  void Start(Running* door, Caller* caller, std::vector<std::string> args) {
    std::string error;
    ASSERT_TRUE(OpenCaller(caller, LineKind::kSocket, &error)) << error;
    ProgramSpec spec = DoorSpec(board(), "kvr", std::move(args));
    AttachLine(&spec, 0, caller);
    ASSERT_TRUE(StartProgram(spec, door, &error)) << error;
  }

  // A door run that needs no keys, to its end.
  void RunToEnd(Caller* caller, std::vector<std::string> args) {
    // For runs that end by themselves; one that stopped at a prompt would fail when kEndMs has
    // passed.
    Running door;
    ASSERT_NO_FATAL_FAILURE(Start(&door, caller, std::move(args)));
    EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));
  }

  // Call it after the program has ended, since the record is written back by the run. When there
  // is no record the EXPECT has already failed the test, and the 0 just avoids reading an empty
  // optional.
  uint16_t CallerWordAfter(size_t offset) {
    std::optional<std::vector<uint8_t>> record = ReadExitInfo(board());
    EXPECT_TRUE(record && record->size() == kvr::kExitInfoSize);
    return record ? kvr::GetU16(*record, offset) : 0;
  }

  ScopedBoard scoped;
  std::string tagDir;
};

TEST_F(ListerTest, LocalRunListsTheAreaOfTheMinusParameter) {
  ASSERT_TRUE(WriteRaFile(board(), "FILES.RA", NumberedAreas(15)));
  Caller console;
  std::string error;
  ASSERT_TRUE(OpenCaller(&console, LineKind::kPty, &error)) << error;
  // A local run has no caller on a port: the pty is named in KVR_CONSOLE instead of being attached
  // as a line. "-12" picks the area and "L" lists it.
  ProgramSpec spec = DoorSpec(board(), "kvr", {"!", "-12", "L"});
  SetEnvironment(&spec, "KVR_CONSOLE", console.doorLine);
  SetEnvironment(&spec, "TERM", "xterm");
  spec.lines.push_back(&console);
  Running door;
  ASSERT_TRUE(StartProgram(spec, &door, &error)) << error;
  ASSERT_TRUE(WaitForText(&console, kPagePrompt, kWaitMs)) << ScreenText(console);
  ASSERT_TRUE(Send(&console, "Q"));
  EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));

  std::string shown = StripControls(console.raw);
  EXPECT_TRUE(Contains(shown, AreaName(12))) << shown;
  EXPECT_FALSE(Contains(shown, AreaName(1))) << shown;
  // The farewell is looked for in the screen dump that the run leaves on the board, here read
  // after the exit.
  std::optional<std::string> dump = ReadScreenDump(board());
  ASSERT_TRUE(dump);
  EXPECT_TRUE(Contains(*dump, "Back 2 bbs..")) << *dump;
}

TEST_F(ListerTest, MinusParameterSelectsTheAreaAndLowerCaseWordsAreIgnored) {
  // With 130 areas the number 123 is a real one, so the first case below ends on an existing area.
  ASSERT_TRUE(WriteRaFile(board(), "FILES.RA", NumberedAreas(130)));
  struct Case {
    std::vector<std::string> args;
    uint16_t area;   // the current file area written back
    bool listed;     // the listing of that area was shown
  };
  // Three digits count at most, so "-1234" gives 123. A letter among them spoils the whole number:
  // "-12a" gives 0 and not 12, and so does "-" alone. The last two cases differ just in the case
  // of the letter: "l" leaves the area at 12 without listing it.
  const Case kCases[] = {
      {{"-1234"}, 123, false},
      {{"-12a"}, 0, false},
      {{"-"}, 0, false},
      {{"-12", "l"}, 12, false},
      {{"-12", "L"}, 12, true},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(::testing::PrintToString(test.args));
    Caller caller;
    Running door;
    ASSERT_NO_FATAL_FAILURE(Start(&door, &caller, test.args));
    if (test.listed) {
      ASSERT_TRUE(WaitForText(&caller, kPagePrompt, kWaitMs)) << ScreenText(caller);
      ASSERT_TRUE(Send(&caller, "Q"));
    }
    EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));
    EXPECT_EQ(CallerWordAfter(kvr::exit_info::kFileArea), test.area);
    std::string shown = StripControls(caller.raw);
    // The title with its bar comes from the listing, so it tells a listed area from one that was
    // merely selected.
    EXPECT_EQ(Contains(shown, "| " + AreaName(12)), test.listed) << shown;
    EXPECT_TRUE(Contains(shown, "Back 2 bbs..")) << shown;
  }
}

TEST_F(ListerTest, EscapeInTheAreaWindowEndsTheCommandWords) {
  ASSERT_TRUE(WriteRaFile(board(), "FILES.RA", NumberedAreas(3)));
  Caller caller;
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, &caller, {"SA", "L", "T"}));
  ASSERT_TRUE(WaitForText(&caller, kAreaTitle, kWaitMs)) << ScreenText(caller);
  ASSERT_TRUE(Send(&caller, "\x1b"));
  // No key follows the Escape. Had "L" still been carried out, the run would wait at its page
  // prompt and miss the time limit.
  EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));

  std::string shown = StripControls(caller.raw);
  EXPECT_FALSE(Contains(shown, "| AREA")) << shown;
  EXPECT_FALSE(Contains(shown, "Todays up & downloads...")) << shown;
  EXPECT_TRUE(Contains(ScreenText(caller), "Back 2 bbs..")) << ScreenText(caller);
  // There was no tag file before the run; afterwards there is one with a header of 101 zero bytes
  // and no names.
  EXPECT_EQ(ReadFileBytes(TagFile()), std::vector<uint8_t>(101, 0));
  EXPECT_EQ(CallerWordAfter(kvr::exit_info::kFileArea), 1);
}

TEST_F(ListerTest, FileAreaWindowListsWhatTheCallerMayUseNumberedByRecord) {
  std::string file;
  // Records 1 and 2 are out, one for its level of 101 against the caller's 100 and one for its
  // group. Record 3 has the same foreign group, but its group flag opens it to everybody.
  file += FileAreaRecordBytes({.name = "HIGH LEVEL", .security = kCallerSecurity + 1});
  file += FileAreaRecordBytes({.name = "OTHER GROUP", .group = 2});
  file += FileAreaRecordBytes({.name = "EVERY GROUP", .group = 2, .groupFlags = 1});
  // A name of two letters is not offered, one of three is. ABC also asks for exactly the caller's
  // level, which is enough.
  file += FileAreaRecordBytes({.name = "AB"});
  file += FileAreaRecordBytes({.name = "ABC", .security = kCallerSecurity});
  file += FileAreaRecordBytes({.name = "MAIN FILES"}).substr(0, 100);   // cut off: not a record
  ASSERT_TRUE(WriteRaFile(board(), "FILES.RA", file));
  Caller caller;
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, &caller, {"SA"}));
  ASSERT_TRUE(WaitForText(&caller, kAreaTitle, kWaitMs)) << ScreenText(caller);
  ASSERT_TRUE(WaitForText(&caller, "ABC", kWaitMs)) << ScreenText(caller);

  const std::string indent(18, ' ');
  EXPECT_EQ(RowText(caller, 5), indent + "EVERY GROUP");
  EXPECT_EQ(RowText(caller, 6), indent + "ABC");
  for (int row = 7; row <= 14; ++row) EXPECT_EQ(RowText(caller, row), "") << "row " << row;
  ASSERT_TRUE(Send(&caller, "\r"));
  ASSERT_TRUE(WaitForText(&caller, "Selected", kWaitMs)) << ScreenText(caller);
  EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));
  // The first line of the window is record 3 of the file, and that number is written back, not the
  // line's place in the window.
  EXPECT_EQ(CallerWordAfter(kvr::exit_info::kFileArea), 3);
}

TEST_F(ListerTest, MovingDownFromTheTenthOfFifteenScrollsTheWindow) {
  ASSERT_TRUE(WriteRaFile(board(), "FILES.RA", NumberedAreas(15)));
  Caller caller;
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, &caller, {"SA"}));
  ASSERT_TRUE(WaitForText(&caller, AreaName(10), kWaitMs)) << ScreenText(caller);
  EXPECT_FALSE(Contains(ScreenText(caller), AreaName(11)));
  // The window shows ten areas on rows 5 to 14. Ten steps down from the first lead to the
  // eleventh, so the window moves by one: row 5 now holds AREA002 and row 14 AREA011.
  ASSERT_TRUE(Send(&caller, std::string(10, '2')));
  ASSERT_TRUE(WaitForText(&caller, AreaName(11), kWaitMs)) << ScreenText(caller);

  for (int row = 5; row <= 14; ++row)
    EXPECT_EQ(RowText(caller, row), std::string(18, ' ') + AreaName(row - 3)) << "row " << row;
  ASSERT_TRUE(Send(&caller, "\r"));
  EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));
  EXPECT_EQ(CallerWordAfter(kvr::exit_info::kFileArea), 11);
}

TEST_F(ListerTest, MenuSelectionStopsAtTheFirstAndTheLastItem) {
  Caller caller;
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, &caller, {"MNU"}));
  ASSERT_TRUE(WaitForText(&caller, "Back to bbs", kWaitMs)) << ScreenText(caller);
  // The highlight background is the configured 3, cyan on the terminal.
  const int highlight = kvr::kAnsiColors[ConfigByte(kvr::DefaultConfig(), kvr::config::kMenuHighlightBg)] - 30;
  auto highlightedRow = [&](const Caller& c) {
    int found = 0;
    for (int row = 5; row <= 9; ++row)
      if (CellAt(c, 11, row).background == highlight) found = found == 0 ? row : -1;
    return found;
  };
  struct Step {
    std::string_view keys;
    int row;
  };
  // Each step goes on from where the one before it ended. From row 6, five steps down pass 7 and
  // 8, reach 9 and stay there; a menu that wrapped around would end on row 6.
  constexpr Step kSteps[] = {
      {"", 5},        // the first item to start with
      {"82", 6},      // up from the first item stays there, then down one
      {"22222", 9},   // down past the last item stays on it
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(std::string(step.keys));
    if (!step.keys.empty()) {
      ASSERT_TRUE(Send(&caller, step.keys));
    }
    WaitFor(&caller, [&](const Caller& c) { return highlightedRow(c) == step.row; }, kWaitMs);
    // The wait ends as soon as the row is right. The extra 100 ms let any further movement arrive
    // before the row is checked.
    Pump(&caller, 100);
    EXPECT_EQ(highlightedRow(caller), step.row) << ScreenText(caller);
  }
  EXPECT_EQ(RowText(caller, 9), std::string(10, ' ') + "Back to bbs");
  ASSERT_TRUE(Send(&caller, "\r"));
  EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));
  EXPECT_TRUE(Contains(ScreenText(caller), "Back 2 bbs..")) << ScreenText(caller);
}

TEST_F(ListerTest, TagFileComesBackByteIdenticalAfterARunWithoutTagging) {
  std::string tags = TagFileBytes(PatternedHeader(), {"ONE.ZIP", "TWO.ARJ", "THREE.TXT"}, 0x5A);
  ASSERT_TRUE(WriteFileBytes(TagFile(), tags));
  Caller caller;
  // Without command words the program asks for nothing, so the tag file is read and written back
  // in a run with no keys.
  ASSERT_NO_FATAL_FAILURE(RunToEnd(&caller, {}));
  EXPECT_EQ(ReadFileText(TagFile()), tags);
}

TEST_F(ListerTest, EraseInTheTagEditorLeavesTheOtherNames) {
  const std::vector<std::string> names = {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP", "FOUR.ZIP", "FIVE.ZIP"};
  ASSERT_TRUE(WriteFileBytes(TagFile(), TagFileBytes(PatternedHeader(), names)));
  Caller caller;
  Running door;
  ASSERT_NO_FATAL_FAILURE(Start(&door, &caller, {"E"}));
  ASSERT_TRUE(WaitForText(&caller, "These files are currently tagged", kWaitMs)) << ScreenText(caller);
  ASSERT_TRUE(WaitForText(&caller, "FIVE.ZIP", kWaitMs)) << ScreenText(caller);
  // Two steps down reach the third name, THREE.ZIP, and "D" erases it. The names behind it move
  // up, and header and order stay as they were.
  ASSERT_TRUE(Send(&caller, "22D"));
  ASSERT_TRUE(WaitFor(&caller, [](const Caller& c) { return !Contains(ScreenText(c), "THREE.ZIP"); }, kWaitMs))
      << ScreenText(caller);
  ASSERT_TRUE(Send(&caller, "\r"));
  EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));
  EXPECT_EQ(ReadFileText(TagFile()),
            TagFileBytes(PatternedHeader(), {"ONE.ZIP", "TWO.ZIP", "FOUR.ZIP", "FIVE.ZIP"}));
}

// Tagging runs in the lister's own code on a session whose line is the
// caller's socket; the caller's screen is read while the message stands.
TEST(ListerTagLimit, TwentyFirstTagOfTheRunShowsTheLimitAtColumnOneRowTwo) {
  Caller caller;
  std::string error;
  ASSERT_TRUE(OpenCaller(&caller, LineKind::kSocket, &error)) << error;
  kvr::DoorSession session;
  // No program is started here: the session in this process writes straight to the door side of
  // the caller's socket.
  session.env.ports[0].line = caller.doorLine;
  session.local = false;
  session.remoteCaller = true;
  kvr::SerialOpen(session);
  kvr::ListerState state(session);
  state.config = kvr::DefaultConfig();
  kvr::PutU16(session.exitInfo, kvr::exit_info::kScreenLength, 24);
  kvr::PutU16(session.exitInfo, kvr::exit_info::kFileArea, 5);

  // ToggleTag runs on a second thread so that this one can read the caller's screen meanwhile.
  // Until the join, this thread touches just `caller` and leaves `state` and `session` alone.
  std::thread tagging([&] {
    for (int i = 0; i < 21; ++i) {
      kvr::TagEntry row{"/files/", "FILE" + std::to_string(i) + ".ZIP", 1000 + i, 5, 0};
      // The rows run from 3 to 22; the 21st call, with i = 20, is back on row 3 and is the one
      // that meets the limit.
      kvr::ToggleTag(state, row, 13, 3 + i % 20);
    }
  });
  bool shown = WaitForText(&caller, "MaXiMuM TaGGeD!", kWaitMs);
  int col = 0, row = 0;
  // The position is taken before the join, while the message is on the screen.
  bool found = FindText(caller, "MaXiMuM TaGGeD!", &col, &row);
  // The join comes before the first ASSERT: a failed ASSERT returns from the test, and destroying
  // a thread that can still be joined ends the whole process.
  tagging.join();
  kvr::SerialClose(session);

  ASSERT_TRUE(shown) << ScreenText(caller);
  ASSERT_TRUE(found);
  EXPECT_EQ(col, 1);
  EXPECT_EQ(row, 2);
  // The 21st file is refused and not swapped for an earlier one: the count stays at 20 and
  // FILE20.ZIP, with i = 20 and size 1020, is not tagged.
  EXPECT_EQ(kvr::SessionTagCount(state.tags), 20);
  EXPECT_FALSE(kvr::IsTagged(state, {"/files/", "FILE20.ZIP", 1020, 5, 0}));
}

}  // namespace
}  // namespace kvr::harness
