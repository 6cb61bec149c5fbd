// Tests of the end-to-end harness against plain programs (cat, sh, sleep):
// the pumping of both line kinds, the libvterm screen, time-outs, hang-ups
// in both directions, the child's environment and inherited descriptors.
#include <signal.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/harness/board.h"
#include "tests/harness/caller.h"
#include "tests/harness/runner.h"

namespace kvr::harness {
namespace {

// Each test opens its callers, fills a ProgramSpec and attaches the lines before StartProgram,
// because StartProgram copies the list of lines and the child is set up from the spec. Complete
// output and the final hang-up are checked after WaitProgram, which drains the lines before it
// returns. HarnessLineTest runs its cases once for a socket and once for a pty. The limit below is
// an upper bound, not a delay: WaitProgram returns soon after the program has ended.
constexpr int kTimeoutMs = 5000;

ProgramSpec Command(std::vector<std::string> argv) {
  ProgramSpec spec;
  spec.argv = std::move(argv);
  return spec;
}

ProgramSpec Shell(std::string script) { return Command({"/bin/sh", "-c", std::move(script)}); }

TEST(HarnessTest, CatEchoesAndEndsWhenTheCallerHangsUp) {
  Caller caller;
  std::string error;
  ASSERT_TRUE(OpenCaller(&caller, LineKind::kSocket, &error)) << error;
  ProgramSpec spec = Command({"/bin/cat"});
  AttachStdio(&spec, &caller);
  Running cat;
  ASSERT_TRUE(StartProgram(spec, &cat, &error)) << error;

  ASSERT_TRUE(Send(&caller, "hello\r\n"));
  ASSERT_TRUE(WaitForText(&caller, "hello", kTimeoutMs));
  EXPECT_EQ(caller.raw, "hello\r\n");
  EXPECT_FALSE(caller.doorHungUp);

  // cat ends by itself when its input reaches end-of-file, so exit code 0 shows that the hang-up
  // got through. A kill at the time-out would set timedOut and compare unequal to Exited(0).
  HangUp(&caller);
  EXPECT_EQ(WaitProgram(&cat, kTimeoutMs), Exited(0));
  EXPECT_FALSE(Send(&caller, "x"));
}

class HarnessLineTest : public ::testing::TestWithParam<LineKind> {};

TEST_P(HarnessLineTest, ScreenShowsCodePage437GlyphsAndColours) {
  Caller caller;
  std::string error;
  ASSERT_TRUE(OpenCaller(&caller, GetParam(), &error)) << error;
  // 250 and 254 must show as their glyphs; 155 would be a C1 CSI if it reached
  // the terminal as a byte.
  ProgramSpec spec = Shell("printf '\\033[2J\\033[1;36mAB\\372\\376\\033[0m x\\233\\r\\n\\033[3;5Hrow3'");
  // The script's octal escapes \372, \376 and \233 are the bytes 250, 254 and 155. Row 1 gets
  // seven cells: A, B, two glyphs, a blank, x and the cent sign. The last sequence then moves the
  // cursor to row 3, column 5.
  AttachStdio(&spec, &caller);
  Running shell;
  ASSERT_TRUE(StartProgram(spec, &shell, &error)) << error;
  EXPECT_EQ(WaitProgram(&shell, kTimeoutMs), Exited(0));

  // The raw bytes stay as the program sent them, while RowText gives the screen's glyphs as UTF-8.
  // The search is for a part because the escape sequences stand around it.
  EXPECT_NE(caller.raw.find("AB\xFA\xFE"), std::string::npos);
  EXPECT_EQ(RowText(caller, 1), "AB·■ x¢");
  EXPECT_EQ(RowText(caller, 2), "");
  EXPECT_EQ(RowText(caller, 3), "    row3");
  int col = 0, row = 0;
  ASSERT_TRUE(FindText(caller, "■ x", &col, &row));
  // Columns count cells from 1, not UTF-8 bytes: A, B and the dot fill 1 to 3, so the square is in
  // 4.
  EXPECT_EQ(col, 4);
  EXPECT_EQ(row, 1);
  CursorOf(caller, &col, &row);
  // Four characters written from column 5 fill 5 to 8 and leave the cursor at 9.
  EXPECT_EQ(col, 9);
  EXPECT_EQ(row, 3);

  CellStyle bright = CellAt(caller, 1, 1);
  EXPECT_EQ(bright.glyph, "A");
  // In "1;36" the 1 is bold and 36 is foreground colour 6, counted from 30. After the reset the
  // default colour is reported as -1.
  EXPECT_EQ(bright.foreground, 6);
  EXPECT_TRUE(bright.bold);
  CellStyle plain = CellAt(caller, 6, 1);
  EXPECT_EQ(plain.glyph, "x");
  EXPECT_EQ(plain.foreground, -1);
  EXPECT_FALSE(plain.bold);
  EXPECT_TRUE(caller.doorHungUp);
}

TEST_P(HarnessLineTest, WaitsEndAtTheirTimeOut) {
  Caller caller;
  std::string error;
  ASSERT_TRUE(OpenCaller(&caller, GetParam(), &error)) << error;
  ProgramSpec spec = Shell("printf ready; sleep 30");
  AttachStdio(&spec, &caller);
  Running shell;
  ASSERT_TRUE(StartProgram(spec, &shell, &error)) << error;

  ASSERT_TRUE(WaitForBytes(&caller, "ready", kTimeoutMs));
  // The script prints the word once, and with the last argument 1 the copy already received does
  // not count, so this wait must run out.
  EXPECT_FALSE(WaitForBytes(&caller, "ready", 50, 1));
  EXPECT_FALSE(WaitForText(&caller, "never", 50));
  EXPECT_FALSE(caller.doorHungUp);

  // The shell is still waiting for its sleep when the 100 ms are over. The result then carries
  // both the flag and the signal, so it would not equal Signaled(SIGKILL).
  ProcessEnd end = WaitProgram(&shell, 100);
  EXPECT_TRUE(end.timedOut);
  EXPECT_EQ(end.signal, SIGKILL);
  EXPECT_TRUE(caller.doorHungUp);   // the sleep in the same session was killed too
}

INSTANTIATE_TEST_SUITE_P(Lines, HarnessLineTest, ::testing::Values(LineKind::kSocket, LineKind::kPty),
                         [](const auto& info) { return std::string(LineKindName(info.param)); });

// One caller collects the script's output while the other two sit on ports. Each bracketed check
// prints its word only when it holds, so a broken rule shows as a missing word in the final
// comparison.
TEST(HarnessTest, DoorEnvironmentAndLines) {
  ScopedBoard scoped;
  std::string error;
  ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
  const Board& board = scoped.board;
  Caller out, socketLine, ptyLine;
  ASSERT_TRUE(OpenCaller(&out, LineKind::kSocket, &error)) << error;
  ASSERT_TRUE(OpenCaller(&socketLine, LineKind::kSocket, &error)) << error;
  ASSERT_TRUE(OpenCaller(&ptyLine, LineKind::kPty, &error)) << error;

  ProgramSpec spec = DoorSpec(board, "unused");
  // Only argv is replaced; the directory and variables from DoorSpec stay, and the program name
  // given there is never run.
  spec.argv = Shell(
                  "printf '%s|%s|%s|%s|%s|%s|' \"$RA\" \"$KVR_CONSOLE\" \"$KVR_WORK\" \"$KVR_SCREEN_DUMP\" "
                  "\"${HOME-unset}\" \"$(pwd -P)\"; "
                  "[ \"$KVR_COM2\" = \"$PTY\" ] && printf 'pty|'; "
                  "[ -e /proc/$$/fd/${KVR_COM3#fd:} ] && printf 'inherited|'; "
                  "[ -e /proc/$$/fd/$LEAK ] || printf 'closed'")
                  .argv;
  // This replaces the value "none" that DoorSpec has set.
  SetEnvironment(&spec, "KVR_CONSOLE", "/dev/null");
  UnsetEnvironment(&spec, "HOME");
  // PTY and LEAK hand the script what it compares with: the pty's line name, and the number of a
  // descriptor of the test that must be closed in the child.
  SetEnvironment(&spec, "PTY", ptyLine.doorLine);
  SetEnvironment(&spec, "LEAK", std::to_string(out.callerFd));
  AttachStdio(&spec, &out);
  // Ports count from 0, so these two become KVR_COM2 and KVR_COM3. They must follow DoorSpec,
  // which unsets those variables.
  AttachLine(&spec, 1, &ptyLine);
  AttachLine(&spec, 2, &socketLine);
  Running shell;
  ASSERT_TRUE(StartProgram(spec, &shell, &error)) << error;
  EXPECT_EQ(WaitProgram(&shell, kTimeoutMs), Exited(0));

  // pwd -P prints the path with symbolic links resolved, so the expected root must be resolved
  // too.
  std::string root = std::filesystem::canonical(board.root).string();
  EXPECT_EQ(out.raw, board.raDir + "|/dev/null|" + board.workDir + "|" + board.screenDump + "|unset|" + root +
                         "|pty|inherited|closed");
  EXPECT_TRUE(socketLine.doorHungUp);
  EXPECT_TRUE(ptyLine.doorHungUp);
}

TEST(HarnessTest, StartReportsAProgramThatCannotRun) {
  Running never;
  std::string error;
  EXPECT_FALSE(StartProgram(Command({"/nonexistent/kvr_none"}), &never, &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  // A failed start leaves Running untouched, so its destructor has nothing to kill.
  EXPECT_EQ(never.pid, -1);
}

TEST(HarnessTest, BoardFilesAndRemoval) {
  // Copied out of the inner scope, because the board is gone when the path is checked.
  std::string root;
  {
    ScopedBoard scoped;
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
    const Board& board = scoped.board;
    root = board.root;
    ASSERT_TRUE(WriteDorInfo(board, "COM2", 4));
    EXPECT_EQ(ReadFileText(board.raDir + "/DORINFO1.DEF"), "KESTROVA BBS\r\nSYSOP\r\nNAME\r\nCOM2\r\n");
    ASSERT_TRUE(WriteExitInfo(board, MakeExitInfo(), 2400));
    std::optional<std::vector<uint8_t>> exitInfo = ReadExitInfo(board);
    ASSERT_TRUE(exitInfo);
    // The sizes read back must be those passed to the writers, 2400 here and 100 for the
    // configuration.
    EXPECT_EQ(exitInfo->size(), 2400u);
    ASSERT_TRUE(WriteConfig(board, kvr::ConfigRecord{}, 100));
    EXPECT_EQ(ReadFileBytes(board.programDir + "/KVR.CFG")->size(), 100u);
    ASSERT_TRUE(WriteBoardFile(board, "files/a/FILES.BBS", "X\r\n"));
    EXPECT_EQ(ReadFileText(board.root + "/files/a/FILES.BBS"), "X\r\n");
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
}  // namespace kvr::harness
