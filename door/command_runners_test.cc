// Tests of the command runners: the local screen kept around a command run
// through a stand-in interpreter, and the spinner's sequence.
#include "door/command_runners.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "door/door_test_support.h"
#include "door/session.h"
#include "platform/file_test_support.h"
#include "platform/screen.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::ScopedNameMap;
using testing::TempDir;

using testing::Slurp;

TEST(CommandRunners, RunCommandKeepScreenLeavesScreenAndCursorAsBefore) {
  TempDir tmp;
  std::string interpreter = tmp.path() + "/interp";
  std::ofstream(interpreter) << "#!/bin/sh\necho \"$*\" > " << tmp.path()
                             << "/args\nprintf '\\033[2J\\033[1;1Hscribble\\n'\nexit 3\n";
  fs::permissions(interpreter, fs::perms(0755));

  DoorSession session;
  session.env.workDir = tmp.path() + "/work";
  session.env.comspec = interpreter;
  ScopedNameMap names;
  MakeWorkDir(session.env);
  ScreenSetColors(&session.screen, 14, 1);
  for (int row = 1; row <= kScreenRows; ++row)
    ScreenPutCells(&session.screen, 1, row, static_cast<uint8_t>(row), std::string(80, static_cast<char>('A' + row)));
  ScreenSetWindow(&session.screen, {5, 3, 70, 20});
  ScreenGotoWindow(&session.screen, 7, 4);
  const Screen before = session.screen;

  // Saving clears the window only, and stores the cursor as the window reports it.
  SaveLocalScreen(session);
  EXPECT_EQ(CellAt(session.screen, 5, 3), (Cell{' ', 0x1E}));
  EXPECT_EQ(CellAt(session.screen, 4, 3), before.cells[2 * 80 + 3]);
  std::string saved = Slurp(tmp.path() + "/work/KVRTMP.DUH");
  ASSERT_EQ(saved.size(), kSavedScreenSize);
  EXPECT_EQ(saved[4000], 7);
  EXPECT_EQ(saved[4001], 4);
  RestoreLocalScreen(session);
  EXPECT_EQ(session.screen.cells, before.cells);

  EXPECT_EQ(RunCommandKeepScreen(session, "VIRUS \\KVRTEMP.$$$") & 0xFF, 3);
  EXPECT_EQ(Slurp(tmp.path() + "/args"), "/C VIRUS \\KVRTEMP.$$$\n");
  EXPECT_EQ(session.screen.cells, before.cells);
  EXPECT_EQ(session.screen.cursorCol, before.cursorCol);
  EXPECT_EQ(session.screen.cursorRow, before.cursorRow);
  EXPECT_EQ(session.screen.window, before.window);
}

TEST(CommandRunners, NineSpinnerCallsGoRoundOnce) {
  DoorSession session;
  ScreenGotoWindow(&session.screen, 1, 5);
  std::string shown;
  for (int call = 0; call < 9; ++call) {
    ShowSpinner(session);
    EXPECT_EQ(session.screen.cursorCol, 1);
    EXPECT_EQ(CellAt(session.screen, 1, 5).attr, 0x08);
    shown += static_cast<char>(CellAt(session.screen, 1, 5).ch);
  }
  EXPECT_EQ(shown, "|/-\\|/-\\|");
}

// The lister's spinner changes only the foreground on the caller's screen,
// the transfer doors' sets both colours; the character and CR follow.
TEST(CommandRunners, TheSpinnersColourSequenceForTheCaller) {
  struct Case {
    SpinnerColor color;
    const char* sent;
  };
  constexpr Case kCases[] = {
      {SpinnerColor::kFull, "\x1b[1;30;40m|\r"},
      {SpinnerColor::kForegroundOnly, "\x1b[1;30m|\r"},
  };
  for (const Case& c : kCases) {
    testing::LineFixture line;
    ShowSpinner(line.session, c.color);
    EXPECT_EQ(line.Received(), c.sent);
  }
}

}  // namespace
}  // namespace kvr
