// Drawing the demo board's ANSI screens: a grid of 24 rows of code page 437
// cells drawn with text, frames and half-block pixels, encoded as the bytes
// of an .ANS file: colour sequences, glyphs and CR LF line ends, no cursor
// moves, so a picture is drawn from wherever the cursor stands. Columns and
// rows count from 1; column 80 is never drawn, so no line wraps.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvr::demo {

constexpr int kArtColumns = 79;   // drawable columns
constexpr int kArtRows = 24;      // the 25th row stays the programs' own
constexpr int kPixelRows = 2 * kArtRows;

// One character cell: a code page 437 byte and background * 16 + foreground.
struct ArtCell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const ArtCell&) const = default;
};

// A picture: cells, and the half-block pixels (colour + 1, 0 for none)
// from which the cells they fall in were made.
struct Art {
  std::array<ArtCell, kArtColumns * kArtRows> cells{};
  std::array<uint8_t, kArtColumns * kPixelRows> pixels{};
};

// The attribute of a foreground (0 to 15) on a background (0 to 7).
constexpr uint8_t Attr(int foreground, int background = 0) {
  return static_cast<uint8_t>(((background & 7) << 4) | (foreground & 15));
}

// The code page 437 bytes of a UTF-8 text: ASCII as it is, every other glyph
// by its code page 437 picture. False when a glyph has none (or stands for a
// control byte, which a terminal would not show).
bool Utf8ToCp437(std::string_view utf8, std::string* out);

// Writes a UTF-8 text from (col, row); cells off the grid are dropped, a
// glyph without a code page 437 picture becomes "?".
void PutText(Art* art, int col, int row, uint8_t attr, std::string_view utf8);

// Writes the text centred between columns `left` and `right`.
void PutCentered(Art* art, int left, int right, int row, uint8_t attr, std::string_view utf8);

// A box from (left, top) to (right, bottom) in single or double lines;
// its inside is left as it is.
enum class FrameLines { kSingle, kDouble };
void DrawFrame(Art* art, int left, int top, int right, int bottom, uint8_t attr, FrameLines lines);

// One half-block pixel at column x (1 to 79) and pixel row y (1 to 48, two
// per cell row); the cell shows both of its pixels in half blocks.
void PutPixel(Art* art, int x, int y, int colour);

// The word "KESTROVA" in a 5-pixel-high block font, 41 columns wide and 3
// rows high from (col, row); its three rows take the three colours.
constexpr int kLogoWidth = 41;
void DrawLogo(Art* art, int col, int row, const std::array<int, 3>& colours);

// The .ANS bytes of rows 1 to `rows`: a reset, each row's cells up to its
// last one that is not a blank on black, CR LF after every row, a reset.
std::string EncodeAns(const Art& art, int rows);

}  // namespace kvr::demo
