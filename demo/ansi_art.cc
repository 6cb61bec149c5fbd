// The demo board's picture grid and its .ANS encoding; see ansi_art.h.
#include "demo/ansi_art.h"

#include <string_view>

#include "platform/screen.h"

namespace kvr::demo {
namespace {

// Code page 437 bytes for the three block shapes. HalfBlocks picks one so that the foreground
// paints one pixel of a cell and the background the other.
constexpr uint8_t kUpperHalf = 223;   // ▀
constexpr uint8_t kLowerHalf = 220;   // ▄
constexpr uint8_t kFullBlock = 219;   // █

// The PC colour numbers 0 to 7 as ANSI colour digits.
constexpr char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// Turns 1-based coordinates into a cell, or nullptr off the grid, so text and frames are clipped
// by testing the result. (1, 1) is index 0 and (79, 24) is 23 * 79 + 78 = 1895, the last cell.
ArtCell* CellOf(Art* art, int col, int row) {
  if (col < 1 || col > kArtColumns || row < 1 || row > kArtRows) return nullptr;
  return &art->cells[(row - 1) * kArtColumns + (col - 1)];
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t SequenceLength(uint8_t lead) {
  // Continuation bytes, 0x80 to 0xBF, fall through to 1, so a loop over damaged text still moves
  // forward.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The code page 437 byte whose picture is `glyph`, or 0.
uint8_t Cp437Of(std::string_view glyph) {
  if (glyph.size() == 1) {
    uint8_t ch = static_cast<uint8_t>(glyph[0]);
    // Control bytes and 127 give 0, the same answer as a glyph that is not found.
    return ch >= 32 && ch < 127 ? ch : 0;
  }
  for (int ch = 128; ch < 256; ++ch)
    if (Cp437ToUtf8(static_cast<uint8_t>(ch)) == glyph) return static_cast<uint8_t>(ch);
  return 0;
}

// The cell that shows a top and a bottom pixel (colour + 1, 0 for none).
// Only colours 0 to 7 can be a background, so a bright pair keeps the top's
// colour and the bottom's darker twin.
ArtCell HalfBlocks(int top, int bottom) {
  // Pixels are stored as colour + 1, so 0 can mean no pixel while black is 1. With top 5 and
  // bottom 13 the colours are 4 and 12: 12 cannot be a background, so the lower half is drawn in
  // 12 on 4, and both colours survive.
  if (top == 0 && bottom == 0) return ArtCell{};
  int t = top - 1;
  int b = bottom - 1;
  if (top == bottom) return ArtCell{kFullBlock, Attr(t)};
  if (top == 0) return ArtCell{kLowerHalf, Attr(b)};
  if (bottom == 0) return ArtCell{kUpperHalf, Attr(t)};
  if (b < 8) return ArtCell{kUpperHalf, Attr(t, b)};
  if (t < 8) return ArtCell{kLowerHalf, Attr(b, t)};
  return ArtCell{kUpperHalf, Attr(t, b & 7)};
}

// Starts with a 0 (reset) so that brightness from the cell before does not linger. Attribute 0x1E
// has foreground 14 and background 1: 14 adds "1;" and digit '3', 1 gives '4', and the result is
// ESC[0;1;33;44m.
std::string Sgr(uint8_t attr) {
  int foreground = attr & 15;
  std::string text = "\x1b[0;";
  if (foreground >= 8) text += "1;";
  text += '3';
  text += kAnsiDigit[foreground & 7];
  text += ";4";
  text += kAnsiDigit[(attr >> 4) & 7];
  text += 'm';
  return text;
}

// The mask 0x70 keeps the background bits; a blank's foreground cannot be seen.
bool IsBlankOnBlack(const ArtCell& cell) { return (cell.ch == ' ' || cell.ch == 0) && (cell.attr & 0x70) == 0; }

// The block font of the logo, five pixel rows per letter.
struct Letter {
  // An 'X' is a pixel. All five rows need the same length, since DrawLogo measures the first one.
  const char* rows[5];
};
// The widths add up to 34 and the seven gaps to 7, which is kLogoWidth; a changed letter must keep
// that sum or change the constant.
constexpr Letter kLogoLetters[] = {
    {{"X..X", "X.X.", "XX..", "X.X.", "X..X"}},       // K
    {{"XXXX", "X...", "XXX.", "X...", "XXXX"}},       // E
    {{".XXX", "X...", ".XX.", "...X", "XXX."}},       // S
    {{"XXXXX", "..X..", "..X..", "..X..", "..X.."}},  // T
    {{"XXX.", "X..X", "XXX.", "X.X.", "X..X"}},       // R
    {{".XX.", "X..X", "X..X", "X..X", ".XX."}},       // O
    {{"X...X", "X...X", ".X.X.", ".X.X.", "..X.."}},  // V
    {{".XX.", "X..X", "XXXX", "X..X", "X..X"}},       // A
};

}  // namespace

// Stops at the first glyph it cannot convert; `out` then holds the glyphs before it.
bool Utf8ToCp437(std::string_view utf8, std::string* out) {
  out->clear();
  for (size_t i = 0; i < utf8.size();) {
    size_t length = SequenceLength(static_cast<uint8_t>(utf8[i]));
    if (i + length > utf8.size()) return false;
    uint8_t ch = Cp437Of(utf8.substr(i, length));
    if (ch == 0) return false;
    out->push_back(static_cast<char>(ch));
    i += length;
  }
  return true;
}

void PutText(Art* art, int col, int row, uint8_t attr, std::string_view utf8) {
  // The column advances for glyphs off the grid too, so text that starts left of column 1 keeps
  // its place.
  for (size_t i = 0; i < utf8.size(); ++col) {
    size_t length = SequenceLength(static_cast<uint8_t>(utf8[i]));
    // A sequence cut off by the end of the text becomes one "?", and the step past the end stops
    // the loop.
    uint8_t ch = i + length <= utf8.size() ? Cp437Of(utf8.substr(i, length)) : 0;
    if (ArtCell* cell = CellOf(art, col, row)) *cell = ArtCell{ch != 0 ? ch : static_cast<uint8_t>('?'), attr};
    i += length;
  }
}

// Counts glyphs, not bytes. Ten glyphs between columns 1 and 79 start at 1 + 69 / 2 = 35; the odd
// blank goes to the right.
void PutCentered(Art* art, int left, int right, int row, uint8_t attr, std::string_view utf8) {
  int glyphs = 0;
  for (size_t i = 0; i < utf8.size(); i += SequenceLength(static_cast<uint8_t>(utf8[i]))) ++glyphs;
  PutText(art, left + (right - left + 1 - glyphs) / 2, row, attr, utf8);
}

void DrawFrame(Art* art, int left, int top, int right, int bottom, uint8_t attr, FrameLines lines) {
  bool doubled = lines == FrameLines::kDouble;
  const uint8_t horizontal = doubled ? 205 : 196;
  const uint8_t vertical = doubled ? 186 : 179;
  auto put = [&](int col, int row, uint8_t ch) {
    if (ArtCell* cell = CellOf(art, col, row)) *cell = ArtCell{ch, attr};
  };
  for (int col = left + 1; col < right; ++col) {
    put(col, top, horizontal);
    put(col, bottom, horizontal);
  }
  for (int row = top + 1; row < bottom; ++row) {
    put(left, row, vertical);
    put(right, row, vertical);
  }
  put(left, top, doubled ? 201 : 218);
  put(right, top, doubled ? 187 : 191);
  put(left, bottom, doubled ? 200 : 192);
  put(right, bottom, doubled ? 188 : 217);
}

void PutPixel(Art* art, int x, int y, int colour) {
  if (x < 1 || x > kArtColumns || y < 1 || y > kPixelRows) return;
  // The pixel is remembered apart from the cell. Text and frames leave `pixels` alone, so a later
  // pixel in their cell replaces them.
  art->pixels[(y - 1) * kArtColumns + (x - 1)] = static_cast<uint8_t>((colour & 15) + 1);
  // The odd pixel row of the pair: y = 7 and y = 8 both give 7, which is cell row 4.
  int top = y - ((y - 1) % 2);
  ArtCell* cell = CellOf(art, x, (top + 1) / 2);
  *cell = HalfBlocks(art->pixels[(top - 1) * kArtColumns + (x - 1)], art->pixels[top * kArtColumns + (x - 1)]);
}

// The first pixel row, 2 * row - 1, is the upper half of a cell. With py / 2 as the colour index,
// pixel rows 0 and 1 share a colour, as do 2 and 3, so no logo cell mixes two colours.
void DrawLogo(Art* art, int col, int row, const std::array<int, 3>& colours) {
  int x = col;
  for (const Letter& letter : kLogoLetters) {
    int width = static_cast<int>(std::string_view(letter.rows[0]).size());
    for (int py = 0; py < 5; ++py)
      for (int px = 0; px < width; ++px)
        if (letter.rows[py][px] == 'X') PutPixel(art, x + px, 2 * row - 1 + py, colours[py / 2]);
    x += width + 1;
  }
}

std::string EncodeAns(const Art& art, int rows) {
  std::string bytes = "\x1b[0m";
  // The look the opening reset leaves; it must match that reset, or the first cells would lack
  // their colour sequence.
  uint8_t current = 0x07;
  for (int row = 1; row <= rows && row <= kArtRows; ++row) {
    const ArtCell* line = &art.cells[(row - 1) * kArtColumns];
    // Trailing blanks on black are dropped; an empty row becomes a bare CR LF.
    int last = kArtColumns;
    while (last > 0 && IsBlankOnBlack(line[last - 1])) --last;
    for (int col = 0; col < last; ++col) {
      const ArtCell& cell = line[col];
      bool blank = cell.ch == ' ' || cell.ch == 0;
      // A blank shows only its background: no change of colours for its foreground.
      bool sameLook = blank ? (cell.attr & 0x70) == (current & 0x70) : cell.attr == current;
      if (!sameLook) {
        bytes += Sgr(cell.attr);
        current = cell.attr;
      }
      // A cell holding 0 goes out as a space, since a zero byte is no glyph.
      bytes += blank ? ' ' : static_cast<char>(cell.ch);
    }
    bytes += "\r\n";
  }
  bytes += "\x1b[0m";
  return bytes;
}

}  // namespace kvr::demo
