// Tests of the setup's screen routines on the cell grid, with keys fed from
// a script (0 then the scan code for an extended key, as the terminal gives
// them) and the screen looked at through the key-wait probe.
#include "setup/setup_screen.h"

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

// The explicit length of 2 is needed because each literal starts with a zero byte, where a plain C
// string would end. The letter is the scan code as a character: G is 71 (Home), O 79, K 75, S 83,
// P 80 and T 84.
const std::string kHome("\0G", 2);
const std::string kEnd("\0O", 2);
const std::string kLeft("\0K", 2);
const std::string kDel("\0S", 2);
const std::string kDown("\0P", 2);
const std::string kShiftF1("\0T", 2);

std::string Cells(const Screen& screen, int col, int row, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>(CellAt(screen, col + i, row).ch);
  return text;
}

// A setup screen whose keys come from the script.
SetupScreen Scripted(std::string_view keys) {
  // Navigation keys are switched on for each scripted screen, so a Down in the script ends the
  // editor as code 1.
  SetupScreen setup;
  setup.navKeysEnabled = true;
  for (char key : keys) setup.scriptedKeys.push_back(static_cast<uint8_t>(key));
  return setup;
}

TEST(SetupScreenTest, SetTextAttrPacksColoursAndBlink) {
  struct Case {
    int fg, bg;
    uint8_t attr;
  };
  // Foregrounds from 16 up take the blinking path: 17 on 4 is 17 + 64 + 112 = 193, or 0xC1, and 31
  // on 0 is 143, or 0x8F. The others are plain sums, such as 8 + 112 = 0x78.
  constexpr Case kCases[] = {{0, 7, 0x70}, {17, 4, 0xC1}, {15, 1, 0x1F}, {31, 0, 0x8F}, {8, 7, 0x78}};
  for (const Case& test : kCases) {
    SetupScreen setup;
    SetTextAttr(&setup, test.fg, test.bg);
    EXPECT_EQ(setup.currentAttr, test.attr) << test.fg << " on " << test.bg;
  }
}

// The screen is first filled with character 177 in 0x07, so that each cell outside the box shows
// whether its character or its attribute was touched. For the box 5,3 to 76,23 the shadow covers
// columns 77 and 78 on rows 4 to 24 and row 24 from column 7 to 78.
TEST(SetupScreenTest, DrawBoxFramesAndShadows) {
  SetupScreen setup;
  SetTextAttr(&setup, 7, 0);
  ScreenFill(&setup, 177);
  SetTextAttr(&setup, 8, 7);
  DrawBox(&setup, 5, 3, 76, 23);
  const Screen& screen = setup.screen;
  EXPECT_EQ(CellAt(screen, 5, 3), (Cell{213, 0x78}));
  EXPECT_EQ(CellAt(screen, 76, 3), (Cell{184, 0x78}));
  EXPECT_EQ(CellAt(screen, 5, 23), (Cell{212, 0x78}));
  EXPECT_EQ(CellAt(screen, 76, 23), (Cell{190, 0x78}));
  EXPECT_EQ(CellAt(screen, 40, 3), (Cell{205, 0x78}));
  EXPECT_EQ(CellAt(screen, 5, 12), (Cell{179, 0x78}));
  EXPECT_EQ(CellAt(screen, 40, 12), (Cell{' ', 0x78}));
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenColumns; ++col) {
      bool inBox = col >= 5 && col <= 76 && row >= 3 && row <= 23;
      bool shadow = ((col == 77 || col == 78) && row >= 4 && row <= 24) || (row == 24 && col >= 7 && col <= 78);
      const Cell& cell = CellAt(screen, col, row);
      // The frame and the interior were sampled above; the sweep judges the cells around them.
      if (inBox) continue;
      // The shadow darkens the attribute only; the shade character stays.
      EXPECT_EQ(cell, (Cell{177, static_cast<uint8_t>(shadow ? 0x08 : 0x07)})) << col << "," << row;
    }
  }
}

TEST(SetupScreenTest, EditTextInsertsMovesAndTrims) {
  const std::string kThirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  struct Case {
    const char* name;
    std::string text;
    int width;
    std::string keys;
    std::string result;
    uint8_t lastKey;
  };
  // The cursor starts on the first cell, which is why "#" lands in front of the full field and a
  // Backspace there does nothing. In the Backspace case End then stands after "c", two Backspaces
  // leave "a", and Z makes "aZ".
  const Case kCases[] = {
      {"a 31st character pushes the last one out", kThirty, 30, "#\r", "#" + kThirty.substr(0, 29), 13},
      {"typed past the width is refused", "", 30, kThirty + "xy\r", kThirty, 13},
      {"End stands after the last non-blank", "ab cd", 10, kEnd + "X\r", "ab cdX", 13},
      {"End on an empty field", "", 10, kEnd + "X\r", "X", 13},
      {"Left then insert", "abc", 10, kEnd + kLeft + "X\r", "abXc", 13},
      {"Home and Del", "abc", 10, kEnd + kHome + kDel + "\r", "bc", 13},
      {"Backspace closes up, not before the start", "abc", 10, "\b" + kEnd + "\b\bZ\r", "aZ", 13},
      {"Down ends as code 1", "keep  ", 10, kDown, "keep", 1},
      {"Shift-F1 ends as 255", "x", 10, kShiftF1, "x", 255},
      {"ESC ends with the edit kept", "", 5, "ok\x1b", "ok", 27},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.name);
    SetupScreen setup = Scripted(test.keys);
    EXPECT_EQ(EditText(&setup, 7, 5, test.text, test.width), test.result);
    EXPECT_EQ(setup.setupLastKey, test.lastKey);
    // An empty script shows that the editor took its keys up to the ending one and did not stop
    // early.
    EXPECT_TRUE(setup.scriptedKeys.empty());
    // The field is left black on light grey, padded to its width.
    EXPECT_EQ(Cells(setup.screen, 7, 5, test.width), PadText(test.result, test.width, ' '));
    EXPECT_EQ(CellAt(setup.screen, 7, 5).attr, 0x70);
  }
}

TEST(SetupScreenTest, EditPathEndsInABackslash) {
  struct Case {
    std::string text;
    std::string keys;
    std::string result;
  };
  // An existing final backslash is not doubled. Five Dels empty the five characters of "C:\RA",
  // and the empty field still gets its backslash.
  const Case kCases[] = {
      {"C:\\RA", "\r", "C:\\RA\\"},
      {"C:\\RA\\", "\r", "C:\\RA\\"},
      {"C:\\RA", kDel + kDel + kDel + kDel + kDel + "\r", "\\"},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.text);
    SetupScreen setup = Scripted(test.keys);
    EXPECT_EQ(EditPath(&setup, 43, 4, test.text, 30), test.result);
    EXPECT_EQ(Cells(setup.screen, 43, 4, 30), PadText(test.result, 30, ' '));
  }
}

// The value 2 has no text, so the dots under the field must survive until the blank turns the flag
// into 0.
TEST(SetupScreenTest, EditYesNoOnTwoShowsNothingUntilTheBlank) {
  SetupScreen setup = Scripted(" \r");
  SetTextAttr(&setup, 0, 7);
  ScreenFill(&setup, '.');
  std::vector<std::string> shown;
  // The probe runs before each key is taken, so two keys give two pictures: the field as first
  // drawn, then as the blank left it.
  setup.keyWaitProbe = [&](const SetupScreen& s) { shown.push_back(Cells(s.screen, 62, 17, 4)); };
  EXPECT_EQ(EditYesNo(&setup, 62, 17, 2), 0);
  EXPECT_EQ(shown, (std::vector<std::string>{"....", "NOPE"}));
  EXPECT_EQ(setup.setupLastKey, 13);
}

TEST(SetupScreenTest, DirExistsWantsTheTrailingBackslash) {
  std::string pattern = (fs::temp_directory_path() / "kvr-stp-XXXXXX").string();
  std::string dir = mkdtemp(pattern.data());
  // Kept to show that each call, successful or not, leaves the process in the directory it started
  // from.
  std::string before = CurrentDirectory();
  struct Case {
    std::string path;
    bool exists;
  };
  // Without a final separator the slash before the directory's own name becomes the blank, so the
  // path names nothing that exists. With one, only the end is dropped and the directory itself is
  // tried.
  const Case kCases[] = {
      {dir + "\\", true},
      {dir, false},
      {dir + "/", true},
      {dir + "\\missing\\", false},
      {"\\", true},   // an emptied path field
  };
  for (const Case& test : kCases) {
    EXPECT_EQ(DirExists(test.path), test.exists) << test.path;
    EXPECT_EQ(CurrentDirectory(), before);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kvr
