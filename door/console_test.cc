/*
 * Checks the door's console output from both sides: the exact bytes that reach the caller, and the
 * characters, attributes and cursor left on the local screen. Apart from the pure sequence
 * builders, each test drives a session over a socketpair. Reading the far end empties it, so a
 * later read shows only what was sent since.
 */
#include "door/console.h"

#include <gtest/gtest.h>

#include "board/exit_info.h"
#include "door/door_test_support.h"
#include "platform/bytes.h"

namespace kvr {
namespace {

using testing::LineFixture;

const std::string kEsc = "\x1b";

TEST(Console, Sequences) {
  EXPECT_EQ(ColorSequence(15, 0), kEsc + "[1;37;40m");
  // PC and ANSI colour numbers order red and blue differently: PC colour 4 is red, which ANSI
  // numbers 1, hence 31.
  EXPECT_EQ(ColorSequence(4, 0), kEsc + "[0;31;40m");
  // 11 modulo 8 is 3, cyan, which ANSI numbers 6, hence 46.
  EXPECT_EQ(ColorSequence(15, 11), kEsc + "[1;37;46m");  // background modulo 8
  EXPECT_EQ(ForegroundSequence(11), kEsc + "[1;36m");
  EXPECT_EQ(CursorSequence(10, 5), kEsc + "[5;10H");
}

TEST(Console, DoorWriteSendsAColourOnlyWhereTheClassChanges) {
  struct Case {
    const char* text;
    std::string sent;
  };
  // Capitals, small letters, digits and spaces each have their own colour; control bytes go out
  // with none.
  const Case kCases[] = {
      {"Ab1 x", kEsc + "[0;37mA" + kEsc + "[1;37mb" + kEsc + "[1;36m1" + kEsc + "[1;34m " + kEsc + "[1;37mx"},
      {"AB", kEsc + "[0;37mAB"},
      {"\x01\x02", "\x01\x02"},
  };
  for (const Case& c : kCases) {
    LineFixture line;
    DoorWrite(line.session, c.text);
    EXPECT_EQ(line.Received(), c.sent) << c.text;
  }
}

TEST(Console, DoorWriteAtSendsAFullColourBeforeEveryLetter) {
  LineFixture line;
  DoorWriteAt(line.session, 10, 5, "AB");
  // The call takes column then row, while the sequence carries row then column.
  EXPECT_EQ(line.Received(), kEsc + "[5;10H" + kEsc + "[0;37;40mA" + kEsc + "[0;37;40mB");
  EXPECT_EQ(CellAt(line.session.screen, 10, 5).ch, 'A');
  EXPECT_EQ(CellAt(line.session.screen, 11, 5).attr, 0x07);
}

TEST(Console, CentringAnEightyCharacterTextLeavesTheLocalCursor) {
  LineFixture line;
  ScreenGotoWindow(&line.session.screen, 3, 4);
  // Eighty characters fill the row, so the centred start works out as column 0. The caller is sent
  // that column, but the local cursor stays at 3,4 and the text begins there.
  std::string text(80, '-');
  DoorWriteCentered(line.session, 7, text);
  EXPECT_TRUE(line.Received().starts_with(kEsc + "[7;0H"));
  EXPECT_EQ(CellAt(line.session.screen, 3, 4).ch, '-');
}

TEST(Console, ClearScreenSendsTheHeaderLineFramedByItsBytes) {
  LineFixture line;
  DoorClearScreen(line.session);
  std::string sent = line.Received();
  EXPECT_TRUE(sent.starts_with(kEsc + "[0m" + kEsc + "[2J"));
  EXPECT_TRUE(sent.ends_with("\xFE\xFA\r\n\r\n"));
  std::string row = ScreenRowText(line.session.screen, 1);
  EXPECT_TRUE(row.starts_with("\u00B7\u25A0 Kestrova ")) << row;
  // The header stands on row 1, and the two line ends after it bring the cursor to row 3.
  EXPECT_EQ(line.session.screen.cursorRow, 3);
}

TEST(Console, StatusLineShowsFortyCharactersOfTheName) {
  LineFixture line;
  line.session.statusLine = true;
  PutShortString(line.session.exitInfo, exit_info::kUserName, exit_info::kNameLength, std::string(35, 'N'));
  StatusLine(line.session);
  EXPECT_EQ(CellAt(line.session.screen, 20, 1).ch, ' ');
  EXPECT_EQ(CellAt(line.session.screen, 21, 1).ch, 'N');
  // The name starts in column 21, so its 35 letters end in column 55; the 0x70 field runs on to
  // column 60.
  EXPECT_EQ(CellAt(line.session.screen, 55, 1).ch, 'N');
  EXPECT_EQ(CellAt(line.session.screen, 60, 1).attr, 0x70);
  EXPECT_EQ(CellAt(line.session.screen, 61, 1).attr, 0x07);
  EXPECT_EQ(line.Received(), "");
}

TEST(Console, ReadLineKeepsTheMaximumAndErasesWithBackspace) {
  LineFixture line;
  line.Send("abcd\r");
  EXPECT_EQ(DoorReadLine(line.session, "", 3), "abc");
  // Discards the echo of the first input, so the check below sees only what the backspaces cause.
  line.Received();
  line.Send("\b\b\b\b\r");
  EXPECT_EQ(DoorReadLine(line.session, "", 3), "");
  EXPECT_EQ(line.Received(), "");  // backspace on an empty line sends nothing

  // Three backspaces remove the preset three-character text before the new one is typed.
  line.Send("\b\b\bD:\r");
  EXPECT_EQ(DoorReadLine(line.session, "C:\\", 10), "D:");
  EXPECT_EQ(line.session.lastKey, 13);
}

TEST(Console, WaitKeyRaisesLettersAndLeavesTheKeyInLastKey) {
  LineFixture line;
  // The x is not among the accepted keys and is passed over; y matches as Y.
  line.Send("xy");
  DoorWaitKey(line.session, "\rYN");
  EXPECT_EQ(line.session.lastKey, 'Y');
}

TEST(Console, ShowFileSendsTheBytesAndInterpretsThemLocally) {
  LineFixture line;
  std::string picture = kEsc + "[2J" + kEsc + "[3;5H" + kEsc + "[1;33mHi";
  std::string path = line.ra.path() + "/PIC.ANS";
  FILE* file = fopen(path.c_str(), "wb");
  fwrite(picture.data(), 1, picture.size(), file);
  fclose(file);
  EXPECT_TRUE(DoorShowFile(line.session, path));
  EXPECT_EQ(line.Received(), picture);
  EXPECT_EQ(CellAt(line.session.screen, 5, 3).ch, 'H');
  // Bold adds 8 to yellow, PC colour 6, giving 0x0E.
  EXPECT_EQ(CellAt(line.session.screen, 5, 3).attr, 0x0E);
  EXPECT_FALSE(DoorShowFile(line.session, line.ra.path() + "/MISSING.ANS"));
}

TEST(Console, FatalErrorShowsTheMessageAndEndsTheProgram) {
  LineFixture line;
  EXPECT_THROW(FatalError(line.session, "Configurationfile not found, aborted"), ProgramEnd);
  EXPECT_EQ(line.Received(), kEsc + "[1;31;40mError: " + kEsc + "[0;31;40mConfigurationfile not found, aborted\r\n");
}

}  // namespace
}  // namespace kvr
