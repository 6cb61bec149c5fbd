// Tests of the screen grid: the writer, direct cells, the ANSI console, the
// image and the UTF-8 text. Rows are checked as their raw bytes with
// trailing blanks cut.
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kvr {
namespace {

using namespace std::string_view_literals;

// Only spaces are cut, so bytes 0 and 255 stay visible to the checks. For a blank row
// find_last_not_of gives npos, npos + 1 wraps to 0 and the whole text is erased, which is why
// blank rows compare equal to "".
std::string RowBytes(const Screen& screen, int row, int fromCol = 1, int toCol = kScreenColumns) {
  std::string text;
  for (int col = fromCol; col <= toCol; ++col) text += static_cast<char>(CellAt(screen, col, row).ch);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Goes through ScreenPutCells, so the text lands at absolute rows from 1 on and the cursor, window
// and colours stay as they were.
void FillRows(Screen* screen, std::string_view rows[], int count) {
  for (int row = 1; row <= count; ++row) ScreenPutCells(screen, 1, row, 0x07, rows[row - 1]);
}

TEST(ScreenWriter, ControlBytesWrapAndScroll) {
  struct Case {
    const char* name;
    ScreenWindow window;
    std::string_view bytes;
    std::array<std::string_view, 4> rows;   // rows 1 to 4 afterwards
    int col, row;                           // cursor, absolute
    int beeps;
    bool prefilled = false;                 // rows 1 to 4 hold text first
  };
  constexpr ScreenWindow kFull{};
  // In the first prefilled case the window covers columns 2 to 5 of rows 2 and 3. The second LF
  // moves "twoe" from row 3 up into row 2, whose own "r" and "2" outside the window stay, giving
  // "rtwoe2"; "six" then goes into the blanked part of row 3, giving "rsix 3". In the last case
  // the window is two columns wide, so "cd" and "ef" each scroll as soon as their second byte is
  // written, leaving row 3 blank inside the window.
  const Case kCases[] = {
      {"CR goes to the left column", kFull, "abc\rX", {"Xbc", "", "", ""}, 2, 1, 0},
      {"LF keeps the column", kFull, "ab\ncd", {"ab", "  cd", "", ""}, 5, 2, 0},
      {"BS steps back without erasing", kFull, "abc\b\bX", {"aXc", "", "", ""}, 3, 1, 0},
      {"BS stops at the window's left", {5, 1, 80, 25}, "\b\bab\b\b\bX", {"    Xb", "", "", ""}, 6, 1, 0},
      {"BEL beeps and shows nothing", kFull, "a\a\ab", {"ab", "", "", ""}, 3, 1, 2},
      {"other controls are glyphs", kFull, "\x01\x1b\x00\xff"sv, {"\x01\x1b\x00\xff"sv, "", "", ""}, 5, 1, 0},
      {"wrap at the window's right edge", {3, 1, 6, 25}, "abcdefg", {"  abcd", "  efg", "", ""}, 6, 2, 0},
      {"writing the last column wraps at once", {1, 1, 4, 25}, "abcd", {"abcd", "", "", ""}, 1, 2, 0},
      {"LF at the window's bottom scrolls the window", {2, 2, 5, 3}, "one\r\ntwo\r\nsix",
       {"row1", "rtwoe2", "rsix 3", "row4"}, 5, 3, 0, true},
      {"wrap at the bottom right scrolls", {2, 2, 3, 3}, "abcdef",
       {"row1", "ref_e2", "r  _e3", "row4"}, 2, 3, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    if (c.prefilled) {
      std::string_view rows[] = {"row1", "row_e2", "row_e3", "row4"};
      FillRows(&screen, rows, 4);
    }
    // Setting the window also puts the cursor at its top left, so each case starts writing there:
    // column 5 for the window {5, 1, 80, 25}.
    ScreenSetWindow(&screen, c.window);
    ScreenWrite(&screen, c.bytes);
    for (int row = 1; row <= 4; ++row) EXPECT_EQ(RowBytes(screen, row), c.rows[row - 1]) << "row " << row;
    EXPECT_EQ(screen.cursorCol, c.col);
    EXPECT_EQ(screen.cursorRow, c.row);
    EXPECT_EQ(screen.beeps, c.beeps);
  }
}

TEST(ScreenWriter, ScrolledInRowIsBlankInTheCurrentColours) {
  Screen screen;
  ScreenSetWindow(&screen, {1, 24, 80, 25});
  ScreenSetColors(&screen, 14, 1);
  ScreenPutCells(&screen, 1, 25, 0x07, "y");
  // The first LF only moves from row 24 to row 25; the second finds the cursor at the window's
  // bottom and scrolls. The "y" then replaces the "x" with its own attribute 0x07, while the new
  // row 25 takes 0x1E, yellow (14) on blue (1).
  ScreenWrite(&screen, "x\r\n\r\n");
  EXPECT_EQ(CellAt(screen, 1, 24), (Cell{'y', 0x07}));
  EXPECT_EQ(CellAt(screen, 1, 25), (Cell{' ', 0x1E}));
  EXPECT_EQ(CellAt(screen, 80, 25), (Cell{' ', 0x1E}));
  EXPECT_EQ(CellAt(screen, 1, 23), (Cell{' ', 0x07}));
}

TEST(ScreenWriter, ColoursWindowAndClearing) {
  Screen screen;
  ScreenSetColors(&screen, 12, 9);   // background 9 is 1 (blue), modulo 8
  EXPECT_EQ(screen.attr, 0x1C);
  ScreenSetColors(&screen, 31, 0);   // foreground modulo 16
  EXPECT_EQ(screen.attr, 0x0F);

  ScreenSetWindow(&screen, {10, 5, 20, 8});
  EXPECT_EQ(screen.cursorCol, 10);
  EXPECT_EQ(screen.cursorRow, 5);
  // The three calls fail different checks: left past right, top below 1, right past 80. A rejected
  // call leaves the cursor alone as well as the window.
  ScreenSetWindow(&screen, {30, 5, 20, 8});   // invalid: ignored
  ScreenSetWindow(&screen, {1, 0, 20, 8});
  ScreenSetWindow(&screen, {1, 1, 81, 8});
  EXPECT_EQ(screen.window, (ScreenWindow{10, 5, 20, 8}));

  // Window column 3 is 10 + 3 - 1 = 12 absolute, and window row 2 is absolute row 6.
  ScreenGotoWindow(&screen, 3, 2);
  EXPECT_EQ(ScreenWhereX(screen), 3);
  EXPECT_EQ(ScreenWhereY(screen), 2);
  EXPECT_EQ(screen.cursorCol, 12);
  // Column 99 would be 108 and is held at the right edge, 20; row 0 would be 4 and is held at the
  // top, 5.
  ScreenGotoWindow(&screen, 99, 0);
  EXPECT_EQ(screen.cursorCol, 20);
  EXPECT_EQ(screen.cursorRow, 5);

  // The filled row runs past both sides of the window, so a clear that leaves the window shows up,
  // and the "#" at the end keeps RowBytes from cutting the cleared gap.
  ScreenPutCells(&screen, 1, 6, 0x07, std::string(80, '#'));
  ScreenGotoWindow(&screen, 5, 2);
  // The cursor is at absolute column 14, so columns 14 to 20 are blanked: 13 marks stay on the
  // left, 7 blanks follow and 60 marks stay on the right.
  ScreenClearToEndOfLine(&screen);
  EXPECT_EQ(RowBytes(screen, 6), std::string(13, '#') + std::string(7, ' ') + std::string(60, '#'));
  ScreenClearWindow(&screen);
  EXPECT_EQ(RowBytes(screen, 6), std::string(9, '#') + std::string(11, ' ') + std::string(60, '#'));
  // Cleared cells take the writer's current colours, here still the 0x0F set from foreground 31,
  // not the 0x07 the row was filled with.
  EXPECT_EQ(CellAt(screen, 10, 6).attr, 0x0F);
  EXPECT_EQ(ScreenWhereX(screen), 1);
  EXPECT_EQ(ScreenWhereY(screen), 1);
}

TEST(ScreenCells, PutCellsRunsOnAndStopsAtTheEnd) {
  Screen screen;
  ScreenSetWindow(&screen, {5, 5, 10, 10});
  // The text starts at cell index 78, so "c" gets index 80, which is column 1 of row 2. The window
  // set above does not confine it.
  ScreenPutCells(&screen, 79, 1, 0x4E, "abcd");
  EXPECT_EQ(CellAt(screen, 79, 1), (Cell{'a', 0x4E}));
  EXPECT_EQ(CellAt(screen, 80, 1), (Cell{'b', 0x4E}));
  EXPECT_EQ(CellAt(screen, 1, 2), (Cell{'c', 0x4E}));
  EXPECT_EQ(CellAt(screen, 2, 2), (Cell{'d', 0x4E}));
  // These bytes start at index 1998; "z" would need index 2000, one past the last cell, and is
  // dropped.
  ScreenPutCells(&screen, 79, 25, 0x4E, "xyz");
  EXPECT_EQ(CellAt(screen, 80, 25), (Cell{'y', 0x4E}));
  EXPECT_EQ(CellAt(screen, 1, 1), (Cell{' ', 0x07}));   // no wrap to the top
  EXPECT_EQ(screen.cursorCol, 5);
  EXPECT_EQ(screen.cursorRow, 5);
  EXPECT_EQ(screen.attr, 0x07);
  EXPECT_EQ(screen.window, (ScreenWindow{5, 5, 10, 10}));
}

// The console is fed one byte at a time, as a file shown through it arrives.
void ConsoleBytewise(Screen* screen, std::string_view bytes) {
  // The parser's state is kept in screen->ansi between calls, so a sequence split over many writes
  // must act as it would in one.
  for (char c : bytes) ScreenConsoleWrite(screen, std::string_view(&c, 1));
}

TEST(ScreenConsole, AnsiSequences) {
  struct Case {
    const char* name;
    std::string bytes;
    int col, row;
    uint8_t attr;
    int checkRow;
    std::string_view text;
  };
  // The parser keeps 16 parameters, all 1 here, and drops the closing 31. The result is therefore
  // bold alone, 0x0F; had the 31 been applied too, it would be 0x0C.
  const std::string kTooManyParams = "\x1b[" + [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "1;";
    return s;
  }() + "31mX";
  // The row value stops at 9999 instead of overflowing an int and is then held at row 25, while
  // the 3 after it still counts as the column.
  const std::string kLongParams = "\x1b[" + std::string(1000, '9') + ";" + "3HZ";
  // Two attributes worked through: 1;34;42 gives 0x29 (ANSI blue 4 is PC 1, green stays 2), and
  // reversing swaps the colours but not the bold bit, giving 0x1A. While reversed, 31 goes to the
  // background bits as 4 and 46 to the foreground bits as 3, giving 0x43.
  const Case kCases[] = {
      {"CUP row;col", "\x1b[5;10Hx", 11, 5, 0x07, 5, "         x"},
      {"f as CUP, defaults", "abc\x1b[;fx", 2, 1, 0x07, 1, "xbc"},
      {"CUP home", "abc\x1b[Hx", 2, 1, 0x07, 1, "xbc"},
      {"CUP clamped", "\x1b[99;200H", 80, 25, 0x07, 1, ""},
      {"moves with defaults and clamps", "\x1b[10;10H\x1b[3A\x1b[2D\x1b[B\x1b[0C", 9, 8, 0x07, 1, ""},
      {"moves clamp at the edges", "\x1b[5;5H\x1b[99A\x1b[99D", 1, 1, 0x07, 1, ""},
      {"moves clamp at the far edges", "\x1b[99B\x1b[99C", 80, 25, 0x07, 1, ""},
      {"save and restore", "\x1b[5;7H\x1b[s\x1b[1;1Hab\x1b[u", 7, 5, 0x07, 1, "ab"},
      {"2J clears and homes", "abc\r\ndef\x1b[2J", 1, 1, 0x07, 1, ""},
      {"K clears to the end of the line", "abcdef\x1b[1;3H\x1b[K", 3, 1, 0x07, 1, "ab"},
      {"0J clears to the end", "abc\r\ndef\x1b[1;2H\x1b[J", 2, 1, 0x07, 1, "a"},
      {"1J clears to the cursor", "abc\r\ndef\x1b[2;2H\x1b[1J", 2, 2, 0x07, 2, "  f"},
      {"SGR colours map ANSI to PC", "\x1b[31;44mX", 2, 1, 0x14, 1, "X"},
      {"SGR bold is foreground + 8", "\x1b[1;33mX", 2, 1, 0x0E, 1, "X"},
      {"SGR colour keeps bold", "\x1b[1m\x1b[32m", 1, 1, 0x0A, 1, ""},
      {"SGR 22 ends bold", "\x1b[1;36m\x1b[22m", 1, 1, 0x03, 1, ""},
      {"SGR blink and 25", "\x1b[5;35m", 1, 1, 0x85, 1, ""},
      {"SGR 25 ends blink", "\x1b[5;35m\x1b[25m", 1, 1, 0x05, 1, ""},
      {"SGR reverse swaps, keeping bold", "\x1b[1;34;42m\x1b[7m", 1, 1, 0x1A, 1, ""},
      {"SGR colours while reversed", "\x1b[7m\x1b[31;46m", 1, 1, 0x43, 1, ""},
      {"SGR reverse and back", "\x1b[1;34;42m\x1b[7m\x1b[7m\x1b[27m", 1, 1, 0x29, 1, ""},
      {"SGR 0 and empty reset", "\x1b[1;31;45m\x1b[m", 1, 1, 0x07, 1, ""},
      {"SGR with a zero after colours", "\x1b[1;31;45;0m", 1, 1, 0x07, 1, ""},
      {"1000 parameters are cut", kTooManyParams, 2, 1, 0x0F, 1, "X"},
      {"1000 digits are clamped", kLongParams, 4, 25, 0x07, 25, "  Z"},
      {"unknown final ends the sequence", "\x1b[5zY", 2, 1, 0x07, 1, "Y"},
      {"ESC without [ ends the escape", "\x1bxY", 3, 1, 0x07, 1, "xY"},
      {"ESC ESC [", "\x1b\x1b[2CY", 4, 1, 0x07, 1, "  Y"},
      {"private marker ignored", "\x1b[?25lZ", 2, 1, 0x07, 1, "Z"},
      {"CR inside a sequence acts", "ab\x1b[\r2CY", 4, 1, 0x07, 1, "abY"},
      {"high byte ends a sequence and shows", "\x1b[1\xdbY", 3, 1, 0x07, 1, "\xdbY"},
      {"plain bytes go to the writer", "a\r\nb\a", 2, 2, 0x07, 2, "b"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    ConsoleBytewise(&screen, c.bytes);
    EXPECT_EQ(screen.cursorCol, c.col);
    EXPECT_EQ(screen.cursorRow, c.row);
    EXPECT_EQ(screen.attr, c.attr);
    EXPECT_EQ(RowBytes(screen, c.checkRow), c.text);
    // A sequence left open would swallow the output that follows, so every case must end back in
    // the ground state.
    EXPECT_EQ(screen.ansi.phase, AnsiState::Phase::kGround);
  }
}

TEST(ScreenConsole, WorksInsideTheWindowAndClearsInTheCurrentColours) {
  Screen screen;
  ScreenPutCells(&screen, 1, 1, 0x07, std::string(80 * 4, '#'));
  ScreenSetWindow(&screen, {1, 2, 80, 3});
  // ANSI blue 44 becomes PC background 1, so the attribute is 0x17. Row 9 is counted from the
  // window's top and held at its bottom, absolute row 3.
  ScreenConsoleWrite(&screen, "\x1b[44m\x1b[2J\x1b[9;1Hx");
  EXPECT_EQ(RowBytes(screen, 1), std::string(80, '#'));
  EXPECT_EQ(RowBytes(screen, 2), "");
  EXPECT_EQ(RowBytes(screen, 3), "x");
  EXPECT_EQ(RowBytes(screen, 4), std::string(80, '#'));
  EXPECT_EQ(CellAt(screen, 80, 2), (Cell{' ', 0x17}));
  EXPECT_EQ(CellAt(screen, 1, 3), (Cell{'x', 0x17}));
}

TEST(ScreenImage, RoundTripInScreenMemoryLayout) {
  Screen screen;
  ScreenPutCells(&screen, 1, 1, 0x1F, "A");
  ScreenPutCells(&screen, 3, 2, 0x4E, "\xb1");
  ScreenPutCells(&screen, 80, 25, 0x8C, "z");
  std::array<uint8_t, 4000> image = ScreenImage(screen);
  EXPECT_EQ(image[0], 'A');
  EXPECT_EQ(image[1], 0x1F);
  // Each cell takes two bytes, so a row takes 160, and column 3 of row 2 starts at 160 + 4.
  EXPECT_EQ(image[160 + 4], 0xB1);
  EXPECT_EQ(image[160 + 5], 0x4E);
  EXPECT_EQ(image[3998], 'z');
  EXPECT_EQ(image[3999], 0x8C);
  EXPECT_EQ(image[2], ' ');
  EXPECT_EQ(image[3], 0x07);

  Screen copy;
  ScreenSetImage(&copy, image);
  // Only the cells are compared, since the image carries no cursor, window or current colours.
  EXPECT_EQ(copy.cells, screen.cells);
}

TEST(ScreenText, Cp437Glyphs) {
  struct Case {
    uint8_t ch;
    std::string_view glyph;
  };
  // The first and last of each row of sixteen catch a shifted table.
  constexpr Case kCases[] = {
      {0x00, " "},  {0x01, "☺"},  {0x0F, "☼"},  {0x10, "►"},  {0x1F, "▼"},  {0x20, " "},
      {'A', "A"},   {0x7E, "~"},  {0x7F, "⌂"},  {0x80, "Ç"},  {0x8F, "Å"},  {0x90, "É"},
      {0x9F, "ƒ"},  {0xA0, "á"},  {0xAF, "»"},  {0xB0, "░"},  {0xB1, "▒"},  {0xBF, "┐"},
      {0xC0, "└"},  {0xC4, "─"},  {0xCF, "╧"},  {0xD0, "╨"},  {0xDB, "█"},  {0xDF, "▀"},
      {0xE0, "α"},  {0xE1, "ß"},  {0xEF, "∩"},  {0xF0, "≡"},  {0xF9, "∙"},  {0xFA, "·"},
      {0xFE, "■"},  {0xFF, " "},
  };
  for (const Case& c : kCases) EXPECT_EQ(Cp437ToUtf8(c.ch), c.glyph) << "byte " << int{c.ch};

  // Every byte is one code point, and only 0, 32 and 255 share one.
  std::set<std::string_view> glyphs;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int ch = 0; ch < 256; ++ch) {
    std::string_view glyph = Cp437ToUtf8(static_cast<uint8_t>(ch));
    ASSERT_FALSE(glyph.empty()) << ch;
    int leading = static_cast<uint8_t>(glyph[0]);
    // In UTF-8 the first byte tells the length, so a glyph of any other size is cut short or holds
    // more than one code point.
    size_t length = leading < 0x80 ? 1 : leading < 0xE0 ? 2 : leading < 0xF0 ? 3 : 4;
    EXPECT_EQ(glyph.size(), length) << ch;
    glyphs.insert(glyph);
  }
  // Three of the 256 bytes share the blank, which leaves 256 - 2 = 254 different glyphs.
  EXPECT_EQ(glyphs.size(), 254u);
}

TEST(ScreenText, RowTextAndDump) {
  Screen screen;
  // The sv suffix keeps the length across the zero byte, which would otherwise end the literal.
  ScreenPutCells(&screen, 1, 1, 0x07, "\xfe\xfa\xb1 A\x00 "sv);
  ScreenPutCells(&screen, 80, 3, 0x07, "\xff");
  EXPECT_EQ(ScreenRowText(screen, 1), "■·▒ A" + std::string(75, ' '));
  EXPECT_EQ(ScreenRowText(screen, 3), std::string(80, ' '));
  std::string dump = ScreenDumpText(screen);
  // Row 3 holds only a 255, which turns into a plain space and is trimmed, so its line is as empty
  // as the others.
  EXPECT_EQ(dump, "■·▒ A\n" + std::string(24, '\n'));
}

}  // namespace
}  // namespace kvr
