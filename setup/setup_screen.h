// The setup's screen routines: boxes, texts, one-line editors and message
// boxes drawn straight into the cell grid of the local screen, and the key
// waits that show the grid on the sysop's terminal. Columns 1..80 and rows
// 1..25; an attribute is background * 16 + foreground, bit 7 blinking.
// Key values are the DOS ones: a typed byte, or the scan code of an extended
// key (Up 72, Down 80, Left 75, Right 77, Home 71, End 79, Del 83, F1 59,
// F2 60); the editors report navigation as codes 1 Down, 2 Up, 3 F1, 4 F2.
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/screen.h"
#include "platform/terminal.h"

namespace kvr {

// Key values of the setup's waits.
namespace setup_key {
enum : uint8_t {
  kDown = 1,          // navigation codes of the text editors
  kUp = 2,
  kF1 = 3,
  kF2 = 4,
  kBackspace = 8,
  kEnter = 13,
  kEscape = 27,
  kScanF1 = 59,       // scan codes of extended keys
  kScanF2 = 60,
  kScanHome = 71,
  kScanUp = 72,
  kScanLeft = 75,
  kScanRight = 77,
  kScanEnd = 79,
  kScanDown = 80,
  kScanDel = 83,
  kScanShiftF1 = 84,
  kScanShiftF2 = 85,
  kShiftF2 = 254,     // Shift-F2 as the text editors report it
  kShiftF1 = 255,     // Shift-F1, which ends every WaitKeyIn
};
}  // namespace setup_key

// The exit code of a setup run that ended on a failure.
constexpr int kSetupFailureExitCode = 1;

// The state of one setup run: the local screen, the drawing colour, the
// last key, and where keys come from.
struct SetupScreen {
  Screen screen;
  uint8_t currentAttr = 0x07;   // CurrentAttr: used by every drawing routine
  uint8_t setupLastKey = 0;     // SetupLastKey: the key that ended the last input
  bool navKeysEnabled = false;  // NavKeysEnabled: the text editors end on Up, Down, F1, F2
  Terminal terminal;            // the sysop's terminal; fd -1: keys come from `scriptedKeys`
  std::deque<uint8_t> scriptedKeys;
  // Called with the screen at every key wait, as the terminal would show it
  // (tests look at the screen between keys through it).
  std::function<void(const SetupScreen&)> keyWaitProbe;
};

// Thrown by a key wait when no key can come any more: the terminal closed,
// an ending signal arrived, or the scripted keys ran out. The run then ends
// without writing anything.
struct SetupInputEnded {};

// A set of 256 key values for WaitKeyIn.
using KeySet = std::bitset<256>;
KeySet MakeKeySet(std::initializer_list<uint8_t> keys);

// Shows the screen on the terminal (and to the probe) without waiting.
void SetupRender(SetupScreen* setup);

// Shows the screen, then takes the next raw key byte (0 before a scan code).
uint8_t SetupReadByte(SetupScreen* setup);

// CurrentAttr := fg + 16 * bg; a foreground of 16 to 31 is colour fg - 16
// blinking (fg + 16 * bg + 112).
void SetTextAttr(SetupScreen* setup, int foreground, int background);

// Puts `ch` with CurrentAttr into the cell.
void ScreenPutChar(SetupScreen* setup, int col, int row, uint8_t ch);

// Puts the text into consecutive cells from (col, row) with CurrentAttr,
// running on to the next row past column 80.
void ScreenWrite(SetupScreen* setup, int col, int row, std::string_view text);

// ScreenWrite at column (80 - length) div 2 + 1.
void ScreenWriteCentered(SetupScreen* setup, int row, std::string_view text);

// Every cell NUL in light grey on black.
void ScreenClear(SetupScreen* setup);

// Every cell `ch` with CurrentAttr.
void ScreenFill(SetupScreen* setup, uint8_t ch);

// A frame (double lines across, single lines down) with a blank interior in
// CurrentAttr, and a dark shadow (attribute 8) two columns to the right and
// one row below; cells off the screen are left out.
void DrawBox(SetupScreen* setup, int x1, int y1, int x2, int y2);

// The same box grown from columns 39..41 outwards one column a side per
// step, 5 ms apart.
void ExplodeBox(SetupScreen* setup, int x1, int y1, int x2, int y2);

// The terminal's cursor shown or hidden.
void CursorOn(SetupScreen* setup);
void CursorOff(SetupScreen* setup);

// The hardware cursor to (col, row).
void SetupGotoXY(SetupScreen* setup, int col, int row);

// Waits for a key of the set (letters upper-cased, an extended key as its
// scan code, Shift-F1 as 255, which ends every wait); the key in SetupLastKey.
void WaitKeyIn(SetupScreen* setup, const KeySet& keys);

// Edits a one-line field of `width` cells at (col, row), white on blue while
// editing: typing inserts (the last cell falls off), Home, End, Left, Right,
// Del, Backspace; ends on Enter, ESC, Shift-F1 (255), Shift-F2 (254), typed
// codes 1 to 4 and, with navKeysEnabled, Down, Up, F1, F2 as 1 to 4. Returns
// the text without trailing NUL, blank, 254 and 255 and redraws the field
// black on light grey; the ending key in SetupLastKey.
std::string EditText(SetupScreen* setup, int col, int row, std::string_view text, int width);

// EditText whose result gets a trailing backslash (an emptied field becomes "\").
std::string EditPath(SetupScreen* setup, int col, int row, std::string_view text, int width);

// Shows the flag as YEAH or NOPE in CurrentAttr and flips it on the space bar
// until Enter, ESC, Up or Down; returns it.
uint8_t EditYesNo(SetupScreen* setup, int col, int row, uint8_t value);

// "YEAH" for 1, "NOPE" for 0, empty for any other value.
std::string YesNoText(uint8_t value);

// True when the directory can be entered: the path's last backslash (or
// slash) is taken for a blank and trailing blanks dropped, so a path must end
// in its separator; an empty result (a lone "\") counts as existing. The
// current directory is the same afterwards.
bool DirExists(std::string_view path);

// A red box with the text and "press Enter", waiting for Enter; the screen
// is put back afterwards and SetupLastKey cleared.
void MessageBox(SetupScreen* setup, std::string_view text);

// Writes "Error: " and the message in light red through the screen's text
// writer at its cursor, on a line of its own, and shows the cursor: how a
// failed run ends on the sysop's screen.
void ShowSetupFailure(SetupScreen* setup, std::string_view message);

// The text followed by `ch` up to `width` characters, or cut to `width`.
std::string PadText(std::string_view text, int width, char ch);

// The text without its trailing NUL, blank and byte-255 characters.
std::string TrimRight(std::string_view text);

}  // namespace kvr
