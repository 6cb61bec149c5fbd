// The local screen grid, its writer, its ANSI console interpreter and its
// text form (the glyphs come from charset.h); see screen.h. The writer works
// inside the window; the ANSI interpreter addresses the window too (the whole
// screen by default).
#include "platform/screen.h"

#include <algorithm>
#include <utility>

#include "platform/bytes.h"
#include "platform/charset.h"
#include "platform/files.h"

namespace kvr {
namespace {

// Parameter values beyond this are clamped while they are parsed, so a long
// run of digits never overflows.
constexpr int kMaxAnsiParameter = 9999;

// ANSI colour numbers (black, red, green, yellow, blue, magenta, cyan,
// white) as PC colour numbers; the table is its own inverse.
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int Index(int col, int row) { return (row - 1) * kScreenColumns + (col - 1); }

void FillRow(Screen* screen, int row, int fromCol, int toCol, uint8_t attr) {
  for (int col = fromCol; col <= toCol; ++col) CellAt(*screen, col, row) = Cell{' ', attr};
}

// Moves the window's rows up one, the new bottom row blank in the current colours.
void ScrollWindowUp(Screen* screen) {
  const ScreenWindow& w = screen->window;
  for (int row = w.top; row < w.bottom; ++row)
    for (int col = w.left; col <= w.right; ++col) CellAt(*screen, col, row) = CellAt(*screen, col, row + 1);
  FillRow(screen, w.bottom, w.left, w.right, screen->attr);
}

// Keeps the cursor inside the window, where the writer expects it.
void ClampCursorToWindow(Screen* screen) {
  const ScreenWindow& w = screen->window;
  screen->cursorCol = std::clamp(screen->cursorCol, w.left, w.right);
  screen->cursorRow = std::clamp(screen->cursorRow, w.top, w.bottom);
}

void LineFeed(Screen* screen) {
  if (screen->cursorRow >= screen->window.bottom) {
    ScrollWindowUp(screen);
    screen->cursorRow = screen->window.bottom;
  } else {
    ++screen->cursorRow;
  }
}

void WriteByte(Screen* screen, uint8_t byte) {
  ClampCursorToWindow(screen);
  switch (byte) {
    case 7:
      ++screen->beeps;
      return;
    case 8:
      if (screen->cursorCol > screen->window.left) --screen->cursorCol;
      return;
    case 10:
      LineFeed(screen);
      return;
    case 13:
      screen->cursorCol = screen->window.left;
      return;
    default:
      break;
  }
  CellAt(*screen, screen->cursorCol, screen->cursorRow) = Cell{byte, screen->attr};
  // As on the PC, the wrap (and a scroll at the bottom) happens as soon as
  // the last column is written.
  if (++screen->cursorCol > screen->window.right) {
    screen->cursorCol = screen->window.left;
    LineFeed(screen);
  }
}

// Swaps the foreground and background colours, keeping bold and blink.
uint8_t Reversed(uint8_t attr) {
  return static_cast<uint8_t>((attr & 0x88) | ((attr & 0x07) << 4) | ((attr >> 4) & 0x07));
}

void SelectGraphicRendition(Screen* screen, const int* params, int count) {
  static constexpr int kDefault[1] = {0};
  if (count == 0) {
    params = kDefault;
    count = 1;
  }
  AnsiState& ansi = screen->ansi;
  for (int i = 0; i < count; ++i) {
    int p = params[i];
    uint8_t& attr = screen->attr;
    // While reversed the foreground lives in the background bits and back.
    int fgShift = ansi.reversed ? 4 : 0;
    int bgShift = ansi.reversed ? 0 : 4;
    if (p == 0) {
      attr = 0x07;
      ansi.reversed = false;
    } else if (p == 1) {
      attr |= 0x08;
    } else if (p == 5) {
      attr |= 0x80;
    } else if (p == 7) {
      if (!ansi.reversed) attr = Reversed(attr);
      ansi.reversed = true;
    } else if (p == 22) {
      attr &= ~0x08;
    } else if (p == 25) {
      attr &= ~0x80;
    } else if (p == 27) {
      if (ansi.reversed) attr = Reversed(attr);
      ansi.reversed = false;
    } else if ((p >= 30 && p <= 37) || p == 39) {
      int colour = p == 39 ? 7 : kAnsiToPc[p - 30];
      attr = static_cast<uint8_t>((attr & ~(0x07 << fgShift)) | (colour << fgShift));
    } else if ((p >= 40 && p <= 47) || p == 49) {
      int colour = p == 49 ? 0 : kAnsiToPc[p - 40];
      attr = static_cast<uint8_t>((attr & ~(0x07 << bgShift)) | (colour << bgShift));
    }
  }
}

void ClearWindowPart(Screen* screen, int mode) {
  const ScreenWindow& w = screen->window;
  int row = screen->cursorRow, col = screen->cursorCol;
  if (mode == 0) {
    FillRow(screen, row, col, w.right, screen->attr);
    for (int r = row + 1; r <= w.bottom; ++r) FillRow(screen, r, w.left, w.right, screen->attr);
  } else if (mode == 1) {
    for (int r = w.top; r < row; ++r) FillRow(screen, r, w.left, w.right, screen->attr);
    FillRow(screen, row, w.left, col, screen->attr);
  } else if (mode == 2) {
    ScreenClearWindow(screen);
  }
}

void ClearLinePart(Screen* screen, int mode) {
  const ScreenWindow& w = screen->window;
  int row = screen->cursorRow, col = screen->cursorCol;
  if (mode == 0) FillRow(screen, row, col, w.right, screen->attr);
  if (mode == 1) FillRow(screen, row, w.left, col, screen->attr);
  if (mode == 2) FillRow(screen, row, w.left, w.right, screen->attr);
}

void DispatchCsi(Screen* screen, uint8_t final) {
  AnsiState& ansi = screen->ansi;
  int count = std::min(ansi.paramCount, static_cast<int>(ansi.params.size()));
  auto param = [&](int i, int fallback) {
    return i < count && ansi.params[i] != 0 ? ansi.params[i] : fallback;
  };
  ClampCursorToWindow(screen);
  const ScreenWindow& w = screen->window;
  switch (final) {
    case 'H':
    case 'f':
      ScreenGotoWindow(screen, param(1, 1), param(0, 1));
      break;
    case 'A':
      screen->cursorRow = std::max(w.top, screen->cursorRow - param(0, 1));
      break;
    case 'B':
      screen->cursorRow = std::min(w.bottom, screen->cursorRow + param(0, 1));
      break;
    case 'C':
      screen->cursorCol = std::min(w.right, screen->cursorCol + param(0, 1));
      break;
    case 'D':
      screen->cursorCol = std::max(w.left, screen->cursorCol - param(0, 1));
      break;
    case 'J':
      ClearWindowPart(screen, param(0, 0));
      break;
    case 'K':
      ClearLinePart(screen, param(0, 0));
      break;
    case 'm':
      SelectGraphicRendition(screen, ansi.params.data(), count);
      break;
    case 's':
      ansi.savedCol = screen->cursorCol;
      ansi.savedRow = screen->cursorRow;
      break;
    case 'u':
      screen->cursorCol = ansi.savedCol;
      screen->cursorRow = ansi.savedRow;
      ClampCursorToWindow(screen);
      break;
    default:
      break;
  }
}

void StartCsi(AnsiState* ansi) {
  ansi->phase = AnsiState::Phase::kCsi;
  ansi->params.fill(0);
  ansi->paramCount = 0;
  ansi->paramStarted = false;
  ansi->privateMarker = 0;
}

void ConsoleGround(Screen* screen, uint8_t byte) {
  if (byte == 0x1B) {
    screen->ansi.phase = AnsiState::Phase::kEscape;
    return;
  }
  WriteByte(screen, byte);
}

void ConsoleCsi(Screen* screen, uint8_t byte) {
  AnsiState& ansi = screen->ansi;
  const int capacity = static_cast<int>(ansi.params.size());
  if (byte >= '0' && byte <= '9') {
    if (!ansi.paramStarted) {
      ansi.paramStarted = true;
      ansi.paramCount = 1;
    }
    // Digits of parameters past the array's end are dropped.
    if (ansi.paramCount <= capacity) {
      int& p = ansi.params[ansi.paramCount - 1];
      p = std::min(p * 10 + (byte - '0'), kMaxAnsiParameter);
    }
  } else if (byte == ';') {
    if (!ansi.paramStarted) {
      ansi.paramStarted = true;
      ansi.paramCount = 1;
    }
    // One past the capacity marks "too many", so the count never grows further.
    ansi.paramCount = std::min(ansi.paramCount + 1, capacity + 1);
  } else if (byte >= '<' && byte <= '?') {
    if (!ansi.paramStarted && ansi.privateMarker == 0) ansi.privateMarker = byte;
  } else if (byte >= 0x20 && byte <= 0x2F) {
    // Intermediate bytes: no sequence the console knows has them.
  } else if (byte >= 0x40 && byte <= 0x7E) {
    ansi.phase = AnsiState::Phase::kGround;
    DispatchCsi(screen, byte);
  } else if (byte == 0x1B) {
    ansi.phase = AnsiState::Phase::kEscape;
  } else if (byte == 7 || byte == 8 || byte == 10 || byte == 13) {
    // Controls act in the middle of a sequence, as on a DEC terminal.
    WriteByte(screen, byte);
  } else if (byte >= 0x80) {
    // Not part of any sequence: the sequence ends and the byte is shown.
    ansi.phase = AnsiState::Phase::kGround;
    WriteByte(screen, byte);
  }
}

}  // namespace

Cell& CellAt(Screen& screen, int col, int row) {
  col = std::clamp(col, 1, kScreenColumns);
  row = std::clamp(row, 1, kScreenRows);
  return screen.cells[Index(col, row)];
}

const Cell& CellAt(const Screen& screen, int col, int row) {
  col = std::clamp(col, 1, kScreenColumns);
  row = std::clamp(row, 1, kScreenRows);
  return screen.cells[Index(col, row)];
}

void ScreenSetColors(Screen* screen, int foreground, int background) {
  screen->attr = static_cast<uint8_t>(((background & 0x07) << 4) | (foreground & 0x0F));
}

void ScreenWrite(Screen* screen, std::string_view bytes) {
  for (char c : bytes) WriteByte(screen, static_cast<uint8_t>(c));
}

void ScreenGotoWindow(Screen* screen, int col, int row) {
  const ScreenWindow& w = screen->window;
  screen->cursorCol = std::clamp(w.left + col - 1, w.left, w.right);
  screen->cursorRow = std::clamp(w.top + row - 1, w.top, w.bottom);
}

int ScreenWhereX(const Screen& screen) { return screen.cursorCol - screen.window.left + 1; }
int ScreenWhereY(const Screen& screen) { return screen.cursorRow - screen.window.top + 1; }

void ScreenClearWindow(Screen* screen) {
  const ScreenWindow& w = screen->window;
  for (int row = w.top; row <= w.bottom; ++row) FillRow(screen, row, w.left, w.right, screen->attr);
  screen->cursorCol = w.left;
  screen->cursorRow = w.top;
}

void ScreenClearToEndOfLine(Screen* screen) {
  ClampCursorToWindow(screen);
  FillRow(screen, screen->cursorRow, screen->cursorCol, screen->window.right, screen->attr);
}

void ScreenSetWindow(Screen* screen, ScreenWindow window) {
  if (window.left < 1 || window.right > kScreenColumns || window.left > window.right) return;
  if (window.top < 1 || window.bottom > kScreenRows || window.top > window.bottom) return;
  screen->window = window;
  screen->cursorCol = window.left;
  screen->cursorRow = window.top;
}

void ScreenPutCells(Screen* screen, int col, int row, uint8_t attr, std::string_view text) {
  long index = static_cast<long>(row - 1) * kScreenColumns + (col - 1);
  for (char c : text) {
    if (index >= static_cast<long>(screen->cells.size())) return;
    if (index >= 0) screen->cells[index] = Cell{static_cast<uint8_t>(c), attr};
    ++index;
  }
}

void ScreenConsoleWrite(Screen* screen, std::string_view bytes) {
  for (char c : bytes) {
    uint8_t byte = static_cast<uint8_t>(c);
    switch (screen->ansi.phase) {
      case AnsiState::Phase::kGround:
        ConsoleGround(screen, byte);
        break;
      case AnsiState::Phase::kEscape:
        if (byte == '[') {
          StartCsi(&screen->ansi);
        } else {
          screen->ansi.phase = AnsiState::Phase::kGround;
          ConsoleGround(screen, byte);
        }
        break;
      case AnsiState::Phase::kCsi:
        ConsoleCsi(screen, byte);
        break;
    }
  }
}

std::array<uint8_t, 4000> ScreenImage(const Screen& screen) {
  std::array<uint8_t, 4000> image{};
  for (size_t i = 0; i < screen.cells.size(); ++i) {
    image[2 * i] = screen.cells[i].ch;
    image[2 * i + 1] = screen.cells[i].attr;
  }
  return image;
}

void ScreenSetImage(Screen* screen, std::span<const uint8_t, 4000> image) {
  for (size_t i = 0; i < screen->cells.size(); ++i) screen->cells[i] = Cell{image[2 * i], image[2 * i + 1]};
}

// The shared glyph table, with 255 a plain blank here: the screen dump is
// text for people and tests, where a no-break space only gets in the way.
std::string_view Cp437ToUtf8(uint8_t ch) { return ch == 0xFF ? std::string_view(" ") : Cp437Glyph(ch); }

std::string ScreenRowText(const Screen& screen, int row) {
  std::string text;
  for (int col = 1; col <= kScreenColumns; ++col) text += Cp437ToUtf8(CellAt(screen, col, row).ch);
  return text;
}

std::string ScreenDumpText(const Screen& screen) {
  std::string dump;
  for (int row = 1; row <= kScreenRows; ++row) {
    std::string line = ScreenRowText(screen, row);
    line.erase(line.find_last_not_of(' ') + 1);
    dump += line;
    dump += '\n';
  }
  return dump;
}

void WriteScreenDump(const Screen& screen, std::string_view path) {
  if (path.empty()) return;
  int error = 0;
  ReplaceFile(path, AsBytes(ScreenDumpText(screen)), &error);
}

}  // namespace kvr
