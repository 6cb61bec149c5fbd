// The setup's screen routines; see setup_screen.h.
#include "setup/setup_screen.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kvr {

using namespace setup_key;

namespace {

// Provides the drawing, key reading and field editing that the setup's pages are built from.
// Drawing changes only the screen image in memory; it reaches the terminal when SetupReadByte
// renders before waiting for a key, or frame by frame in ExplodeBox. SetTextAttr sets the
// attribute that later writes, fills and boxes use, while the text editor brings its own colours.
// Editors return the value and leave the ending key in setupLastKey for the caller's loop. Columns
// and rows count from 1.
constexpr uint8_t kEditAttr = 0x1F;       // white on blue while a field is edited
constexpr uint8_t kFieldAttr = 0x70;      // black on light grey once it is left
constexpr uint8_t kShadowAttr = 0x08;     // dark grey on black
constexpr int kExplodeStepMs = 5;

bool OnScreen(int col, int row) {
  return col >= 1 && col <= kScreenColumns && row >= 1 && row <= kScreenRows;
}

// Cells off the screen are dropped silently, so a box may stand close enough to the edge for its
// shadow to fall outside.
void PutCell(SetupScreen* setup, int col, int row, uint8_t ch) {
  if (OnScreen(col, row)) CellAt(setup->screen, col, row) = Cell{ch, setup->currentAttr};
}

// Changes the attribute only, so the characters under a shadow stay readable.
void Shade(SetupScreen* setup, int col, int row) {
  if (OnScreen(col, row)) CellAt(setup->screen, col, row).attr = kShadowAttr;
}

uint8_t UpCase(uint8_t key) { return key >= 'a' && key <= 'z' ? static_cast<uint8_t>(key - 'a' + 'A') : key; }

// The field text without trailing NUL, blank, 254 and 255: the text
// editor's own trim, which unlike TrimRight also drops byte 254.
std::string TrimField(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    uint8_t ch = static_cast<uint8_t>(text[end - 1]);
    if (ch != 0 && ch != ' ' && ch != 254 && ch != 255) break;
    --end;
  }
  return std::string(text.substr(0, end));
}

// The range test relies on the numeric order of the codes in setup_key; renumbering them changes
// which keys end an edit.
bool EndsTextEdit(uint8_t key) {
  return (key >= kDown && key <= kF2) || key == kEnter || key == kEscape ||
         key == kShiftF2 || key == kShiftF1;
}

}  // namespace

KeySet MakeKeySet(std::initializer_list<uint8_t> keys) {
  KeySet set;
  for (uint8_t key : keys) set.set(key);
  return set;
}

void SetupRender(SetupScreen* setup) {
  // The probe runs before the terminal is updated and sees the finished screen. ExplodeBox renders
  // directly, so its frames do not trigger it.
  if (setup->keyWaitProbe) setup->keyWaitProbe(*setup);
  TerminalRender(&setup->terminal, setup->screen);
}

// A negative fd means the keys come from scriptedKeys. Either source running dry is thrown rather
// than returned as a key, so the editing loops need no test for it.
uint8_t SetupReadByte(SetupScreen* setup) {
  SetupRender(setup);
  if (setup->terminal.fd >= 0) {
    std::optional<uint8_t> key = TerminalReadKey(&setup->terminal);
    if (!key) throw SetupInputEnded{};
    return *key;
  }
  if (setup->scriptedKeys.empty()) throw SetupInputEnded{};
  uint8_t key = setup->scriptedKeys.front();
  setup->scriptedKeys.pop_front();
  return key;
}

void SetTextAttr(SetupScreen* setup, int foreground, int background) {
  int attr = foreground + 16 * background;
  // A foreground of 16 to 31 means blinking: its 16 plus 112 makes 128, the blink bit. Foreground
  // 20 on background 0 gives 20 + 112 = 132, or 0x84, blinking colour 4.
  if (foreground >= 16 && foreground <= 31) attr += 112;
  setup->currentAttr = static_cast<uint8_t>(attr);
}

void ScreenPutChar(SetupScreen* setup, int col, int row, uint8_t ch) { PutCell(setup, col, row, ch); }

void ScreenWrite(SetupScreen* setup, int col, int row, std::string_view text) {
  ScreenPutCells(&setup->screen, col, row, setup->currentAttr, text);
}

void ScreenWriteCentered(SetupScreen* setup, int row, std::string_view text) {
  // The cast keeps the subtraction signed: a text wider than the screen gives a column below 1,
  // which the next line raises to 1. On 80 columns, nine characters start at (80 - 9) / 2 + 1 =
  // 36.
  int col = (kScreenColumns - static_cast<int>(text.size())) / 2 + 1;
  ScreenWrite(setup, std::max(col, 1), row, text);
}

// Ignores the current attribute and leaves the cursor in place, so callers that go on writing at
// the cursor move it themselves.
void ScreenClear(SetupScreen* setup) { setup->screen.cells.fill(Cell{0, 0x07}); }

void ScreenFill(SetupScreen* setup, uint8_t ch) { setup->screen.cells.fill(Cell{ch, setup->currentAttr}); }

void DrawBox(SetupScreen* setup, int x1, int y1, int x2, int y2) {
  for (int col = x1 + 1; col < x2; ++col) {
    PutCell(setup, col, y1, 205);
    PutCell(setup, col, y2, 205);
  }
  for (int row = y1 + 1; row < y2; ++row) {
    PutCell(setup, x1, row, 179);
    PutCell(setup, x2, row, 179);
    for (int col = x1 + 1; col < x2; ++col) PutCell(setup, col, row, ' ');
  }
  PutCell(setup, x1, y1, 213);
  PutCell(setup, x2, y1, 184);
  PutCell(setup, x1, y2, 212);
  PutCell(setup, x2, y2, 190);
  // The shadow lies outside the given corners, two columns to the right and one row below. A box
  // from 8,3 to 73,14 shades columns 74 and 75 from row 4 to 15, and row 15 from column 10.
  for (int row = y1 + 1; row <= y2 + 1; ++row) {
    Shade(setup, x2 + 1, row);
    Shade(setup, x2 + 2, row);
  }
  for (int col = x1 + 2; col <= x2 + 2; ++col) Shade(setup, col, y2 + 1);
}

// Widens by a column on both sides per frame; each new box covers the sides of the last. For
// columns 10 to 70 that is 30 frames, or 150 ms of waiting. It renders itself because no key is
// read meanwhile.
void ExplodeBox(SetupScreen* setup, int x1, int y1, int x2, int y2) {
  int left = 39, right = 41;
  for (;;) {
    DrawBox(setup, left, y1, right, y2);
    TerminalRender(&setup->terminal, setup->screen);
    SleepMs(kExplodeStepMs);
    if (left == x1 && right == x2) break;
    left = std::max(x1, left - 1);
    right = std::min(x2, right + 1);
  }
}

void CursorOn(SetupScreen* setup) { setup->screen.cursorVisible = true; }

void CursorOff(SetupScreen* setup) { setup->screen.cursorVisible = false; }

void SetupGotoXY(SetupScreen* setup, int col, int row) {
  setup->screen.cursorCol = std::clamp(col, 1, kScreenColumns);
  setup->screen.cursorRow = std::clamp(row, 1, kScreenRows);
}

void WaitKeyIn(SetupScreen* setup, const KeySet& keys) {
  do {
    uint8_t key = UpCase(SetupReadByte(setup));
    if (key == 0) {
      key = SetupReadByte(setup);
      if (key == kScanShiftF1) key = kShiftF1;
    }
    setup->setupLastKey = key;
  } while (!keys.test(setup->setupLastKey) && setup->setupLastKey != kShiftF1);
}

std::string EditText(SetupScreen* setup, int col, int row, std::string_view text, int width) {
  width = std::max(width, 0);
  // The field keeps exactly this width throughout: every insertion drops the last character and
  // every deletion adds a blank at the end.
  std::string field = PadText(text, width, ' ');
  int p = 0;   // the cursor stands at col + p
  do {
    ScreenPutCells(&setup->screen, col, row, kEditAttr, field);
    SetupGotoXY(setup, col + p, row);
    CursorOn(setup);
    uint8_t key = SetupReadByte(setup);
    setup->setupLastKey = key;
    CursorOff(setup);
    if (key >= 32) {
      // At p == width the cursor stands behind the field and typing changes nothing. Otherwise the
      // character is inserted: X at p = 1 turns "AB" and two blanks into "AXB" and one.
      if (p < width) {
        field.insert(static_cast<size_t>(p), 1, static_cast<char>(key));
        field.pop_back();
      }
      ++p;
    } else if (key == 0) {
      uint8_t scan = SetupReadByte(setup);
      setup->setupLastKey = scan;
      switch (scan) {
        case kScanHome: p = 0; break;
        case kScanEnd: {
          size_t last = field.find_last_not_of(' ');
          p = last == std::string::npos ? 0 : static_cast<int>(last) + 1;
          break;
        }
        case kScanLeft: --p; break;
        case kScanRight: ++p; break;
        case kScanDel:
          if (p < width) {
            field.erase(static_cast<size_t>(p), 1);
            field.push_back(' ');
          }
          break;
        case kScanShiftF1: setup->setupLastKey = kShiftF1; break;
        case kScanShiftF2: setup->setupLastKey = kShiftF2; break;
        default:
          // Without the flag the raw scan code stays in setupLastKey instead of these codes.
          if (setup->navKeysEnabled) {
            if (scan == kScanDown) setup->setupLastKey = kDown;
            if (scan == kScanUp) setup->setupLastKey = kUp;
            if (scan == kScanF1) setup->setupLastKey = kF1;
            if (scan == kScanF2) setup->setupLastKey = kF2;
          }
          break;
      }
    } else if (key == kBackspace && p > 0) {
      field.erase(static_cast<size_t>(p - 1), 1);
      field.push_back(' ');
      --p;
    }
    // The one place that limits p, so the cases above may step past either end.
    p = std::clamp(p, 0, width);
  } while (!EndsTextEdit(setup->setupLastKey));
  // ESC returns the edited text just as Enter does; the text passed in is not restored.
  std::string result = TrimField(field);
  ScreenPutCells(&setup->screen, col, row, kFieldAttr, PadText(result, width, ' '));
  return result;
}

std::string EditPath(SetupScreen* setup, int col, int row, std::string_view text, int width) {
  std::string result = AddBackslash(EditText(setup, col, row, text, width));
  // EditText has already drawn the field without the added backslash, so it is drawn again.
  ScreenPutCells(&setup->screen, col, row, kFieldAttr, PadText(result, std::max(width, 0), ' '));
  return result;
}

uint8_t EditYesNo(SetupScreen* setup, int col, int row, uint8_t value) {
  const KeySet keys = MakeKeySet({kEnter, kEscape, ' ', kScanUp, kScanDown});
  for (;;) {
    ScreenWrite(setup, col, row, YesNoText(value));
    SetupGotoXY(setup, col, row);
    CursorOn(setup);
    WaitKeyIn(setup, keys);
    CursorOff(setup);
    uint8_t key = setup->setupLastKey;
    // Any nonzero value becomes 0 first: a stored 5 turns to 0, and the next blank makes it 1.
    if (key == ' ') value = value != 0 ? 0 : 1;
    if (key == kEnter || key == kEscape || key == kScanUp || key == kScanDown) return value;
  }
}

std::string YesNoText(uint8_t value) {
  if (value == 1) return "YEAH";
  if (value == 0) return "NOPE";
  return "";
}

bool DirExists(std::string_view path) {
  std::string probe(path);
  size_t last = probe.find_last_of("\\/");
  // Expects the path to end in its separator, as EditPath leaves it: "C:\KVR\" gets a blank in
  // that place and is trimmed to "C:\KVR".
  if (last != std::string::npos) probe[last] = ' ';
  probe = TrimRight(probe);
  // Changing into an empty name changes nothing and succeeds.
  if (probe.empty()) return true;
  // The test really enters the directory, which moves the whole process, so the old one is noted
  // first and entered again on success.
  std::string remembered = CurrentDirectory();
  int error = 0;
  bool entered = ChangeDirectory(probe, &error);
  if (entered) ChangeDirectory(remembered, &error);
  return entered;
}

void MessageBox(SetupScreen* setup, std::string_view text) {
  std::array<uint8_t, 4000> saved = ScreenImage(setup->screen);
  SetTextAttr(setup, 7, 4);
  ExplodeBox(setup, 10, 8, 70, 12);
  SetTextAttr(setup, 15, 4);
  ScreenWriteCentered(setup, 8, " Bericht ");
  ScreenWriteCentered(setup, 12, " Druk op ENTER om door te gaan ");
  SetTextAttr(setup, 14, 4);
  ScreenWriteCentered(setup, 10, text);
  WaitKeyIn(setup, MakeKeySet({kEnter}));
  ScreenSetImage(&setup->screen, saved);
  // Keeps the confirming Enter from being taken as the ending key of whatever the caller runs
  // next.
  setup->setupLastKey = 0;
}

void ShowSetupFailure(SetupScreen* setup, std::string_view message) {
  Screen* screen = &setup->screen;
  if (screen->cursorCol != screen->window.left) ScreenWrite(screen, "\r\n");
  ScreenSetColors(screen, 12, 0);
  ScreenWrite(screen, "Error: " + std::string(message) + "\r\n");
  ScreenSetColors(screen, 7, 0);
  CursorOn(setup);
}

std::string PadText(std::string_view text, int width, char ch) {
  // The result has exactly this many characters, cut or filled; a negative width counts as 0 and
  // gives an empty text.
  size_t size = static_cast<size_t>(std::max(width, 0));
  std::string result(text.substr(0, std::min(text.size(), size)));
  result.resize(size, ch);
  return result;
}

std::string TrimRight(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    uint8_t ch = static_cast<uint8_t>(text[end - 1]);
    if (ch != 0 && ch != ' ' && ch != 255) break;
    --end;
  }
  return std::string(text.substr(0, end));
}

}  // namespace kvr
