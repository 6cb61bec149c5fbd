// The local 80x25 text screen: a grid of code page 437 cells with a cursor,
// current colours and a window, as the PC's colour text screen was.
// Coordinates are columns 1..80 and rows 1..25, absolute unless a name says
// "window"; cell (col, row) is cells[(row - 1) * 80 + (col - 1)], the layout of
// the PC's screen memory. An attribute is background * 16 + foreground, bit 7
// blinking.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kvr {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

struct ScreenWindow {
  int left = 1, top = 1, right = kScreenColumns, bottom = kScreenRows;
  bool operator==(const ScreenWindow&) const = default;
};

// State of the ANSI interpreter of the console device (an ANSI.SYS-like
// parser: ground, escape, CSI parameters).
struct AnsiState {
  enum class Phase : uint8_t { kGround, kEscape, kCsi };
  Phase phase = Phase::kGround;
  std::array<int, 16> params{};
  int paramCount = 0;
  bool paramStarted = false;
  uint8_t privateMarker = 0;   // '?' or '=' after the CSI, ignored
  bool reversed = false;       // SGR 7 in force: colours swapped in `attr`
  int savedCol = 1, savedRow = 1;
};

struct Screen {
  std::array<Cell, kScreenColumns * kScreenRows> cells{};
  int cursorCol = 1;           // absolute
  int cursorRow = 1;
  uint8_t attr = 0x07;         // current colours of the writer
  ScreenWindow window;
  bool cursorVisible = true;
  int beeps = 0;               // BEL bytes written (the renderer rings them)
  AnsiState ansi;
};

Cell& CellAt(Screen& screen, int col, int row);
const Cell& CellAt(const Screen& screen, int col, int row);

// Sets the writer's colours (background taken modulo 8, blink kept in bit 7
// of a foreground of 16 and above is the setup's business, not the writer's).
void ScreenSetColors(Screen* screen, int foreground, int background);

// The writer: CR to the window's left column, LF down one row (scrolling the
// window up at its bottom), BS one column left (not past the window's left),
// BEL counted as a beep, every other byte its glyph at the cursor in the
// current colours, wrapping at the window's right edge.
void ScreenWrite(Screen* screen, std::string_view bytes);

// Moves the cursor to a window-relative column and row (1-based), clamped to
// the window.
void ScreenGotoWindow(Screen* screen, int col, int row);

// The cursor as the window reports it (1-based within the window).
int ScreenWhereX(const Screen& screen);
int ScreenWhereY(const Screen& screen);

// Clears the window in the current colours, cursor to its top left.
void ScreenClearWindow(Screen* screen);

// Clears from the cursor to the end of its row within the window.
void ScreenClearToEndOfLine(Screen* screen);

// Sets the window (absolute coordinates), cursor to its top left. Invalid
// windows are ignored.
void ScreenSetWindow(Screen* screen, ScreenWindow window);

// Direct cell access: the i-th byte goes to (col + i, row) running on to the
// next row past column 80, stopping at the end of the screen; cursor,
// colours and window untouched.
void ScreenPutCells(Screen* screen, int col, int row, uint8_t attr, std::string_view text);

// The console device: bytes through an ANSI interpreter onto the grid (CSI
// H f A B C D J K m s u, the rest ignored), everything else to the writer.
void ScreenConsoleWrite(Screen* screen, std::string_view bytes);

// The 4000-byte image of the cells (character, attribute, row after row) and back.
std::array<uint8_t, 4000> ScreenImage(const Screen& screen);
void ScreenSetImage(Screen* screen, std::span<const uint8_t, 4000> image);

// The UTF-8 glyph of a code page 437 byte (controls as their PC glyphs, 0 and
// 255 as blanks).
std::string_view Cp437ToUtf8(uint8_t ch);

// A row's text in UTF-8 with trailing blanks kept (80 glyphs).
std::string ScreenRowText(const Screen& screen, int row);

// The whole screen as 25 UTF-8 lines, trailing blanks removed, each ending
// in "\n": the KVR_SCREEN_DUMP format.
std::string ScreenDumpText(const Screen& screen);

// Replaces the file `path` with the screen's ScreenDumpText, as a program
// leaves its screen for whoever asked (KVR_SCREEN_DUMP); nothing for an
// empty path. A dump that cannot be written is passed over.
void WriteScreenDump(const Screen& screen, std::string_view path);

}  // namespace kvr
