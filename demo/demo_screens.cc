// The six display files of the demo board; see demo_screens.h. The pictures
// are made here from text, frames and half-block pixels: a night landscape
// of hills with the board's house and a kestrel, the block-letter logo, and
// frames around the places where the lister draws its menu and its lists.
#include "demo/demo_screens.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "demo/ansi_art.h"

namespace kvr::demo {
namespace {

// Where the lister draws: the main menu's five items (column 10, rows 5 to
// 9, 21 columns) and a selection window's ten rows (column 18, rows 5 to 14,
// 42 columns); the frames go one column outside them.
constexpr int kMenuLeft = 8, kMenuTop = 4, kMenuRight = 32, kMenuBottom = 10;
constexpr int kWindowLeft = 16, kWindowTop = 4, kWindowRight = 61, kWindowBottom = 15;

// A small pixel picture: one letter per pixel, '.' for none.
struct Sprite {
  std::vector<std::string_view> rows;
};

int ColourOf(char letter) {
  switch (letter) {
    case 'b': return 1;    // blue
    case 'g': return 2;    // green
    case 'c': return 3;    // cyan
    case 'r': return 4;    // red
    case 'n': return 6;    // brown
    case 'G': return 7;    // light grey
    case 'D': return 8;    // dark grey
    case 'Y': return 14;   // yellow
    case 'W': return 15;   // white
    default: return -1;
  }
}

void DrawSprite(Art* art, int x, int y, const Sprite& sprite) {
  for (size_t row = 0; row < sprite.rows.size(); ++row)
    for (size_t col = 0; col < sprite.rows[row].size(); ++col)
      if (int colour = ColourOf(sprite.rows[row][col]); colour >= 0)
        PutPixel(art, x + static_cast<int>(col), y + static_cast<int>(row), colour);
}

// A kestrel hanging in the wind, wings up.
Sprite Kestrel() {
  return {{"nn.......nn", ".nnn...nnn.", "...nnYnn...", ".....n....."}};
}

// The board's house: an aerial, a red roof, a lit window.
Sprite BoardHouse() {
  return {{"....G..", "....G..", "..rrr..", ".rrrrr.", "rrrrrrr", ".DDDDD.", ".DYDDD.", ".DDDDD."}};
}

Sprite Folder() {
  return {{"nnnn......", "nYYYnnnnnn", "nYYYYYYYYn", "nYYYYYYYYn", "nYYYYYYYYn", "nYYYYYYYYn", "nYYYYYYYYn",
           "nnnnnnnnnn"}};
}

Sprite Envelope() {
  return {{"WWWWWWWWWWWW", "WGWWWWWWWWGW", "WWGWWWWWWGWW", "WWWGWWWWGWWW", "WWWWGWWGWWWW", "WWWWWGGWWWWW",
           "WWWWWWWWWWWW", "WWWWWWWWWWWW"}};
}

// A fixed sequence of numbers for the stars, the same on every run.
uint32_t NextNumber(uint32_t* state) {
  *state = *state * 1103515245u + 12345u;
  return (*state >> 16) & 0x7FFF;
}

struct Landscape {
  int topRow = 1;
  int rows = 8;
  int moonX = 70;
  int kestrelX = 50;
  int houseX = 14;
  uint32_t starSeed = 1;
};

// Two ridges of hills under a night sky with the moon, stars, a kestrel
// and the board's house on the near ridge.
void DrawLandscape(Art* art, const Landscape& scene) {
  const int top = 2 * scene.topRow - 1;
  const int height = 2 * scene.rows;
  auto farRidge = [&](int x) {
    return top + static_cast<int>(std::lround(height * 0.45 + 2.2 * std::sin(x / 8.5) + 1.3 * std::sin(x / 3.7 + 1.0)));
  };
  auto nearRidge = [&](int x) {
    return top + static_cast<int>(std::lround(height * 0.70 + 1.8 * std::sin(x / 11.0 + 2.0) + 0.9 * std::sin(x / 4.9)));
  };
  for (int x = 1; x <= kArtColumns; ++x)
    for (int y = top; y < top + height; ++y) {
      if (y >= nearRidge(x)) PutPixel(art, x, y, 2);
      else if (y >= farRidge(x)) PutPixel(art, x, y, 1);
    }
  // The moon: a disc of radius 2.5 pixels.
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx)
      if (dx * dx + dy * dy <= 6) PutPixel(art, scene.moonX + dx, top + 3 + dy, dy < 0 && dx < 0 ? 15 : 14);
  DrawSprite(art, scene.kestrelX, top + 1, Kestrel());
  Sprite house = BoardHouse();
  DrawSprite(art, scene.houseX, nearRidge(scene.houseX + 3) - static_cast<int>(house.rows.size()) + 1, house);
  // Stars in the cells of the sky that nothing else took.
  uint32_t state = scene.starSeed;
  for (int i = 0; i < (scene.rows > 8 ? 40 : 14); ++i) {
    int col = 1 + static_cast<int>(NextNumber(&state) % kArtColumns);
    int row = scene.topRow + static_cast<int>(NextNumber(&state) % (scene.rows > 8 ? scene.rows / 3 : 2));
    uint8_t attr = NextNumber(&state) % 3 == 0 ? Attr(7) : Attr(8);
    int pixelTop = 2 * row - 1;
    if (art->pixels[(pixelTop - 1) * kArtColumns + col - 1] != 0 || art->pixels[pixelTop * kArtColumns + col - 1] != 0)
      continue;
    PutText(art, col, row, attr, attr == Attr(7) ? "∙" : "·");
  }
}

// A title between two markers, centred over columns left to right.
void PutTitle(Art* art, int left, int right, int row, uint8_t markerAttr, std::string_view title) {
  int width = static_cast<int>(title.size()) + 4;
  int col = left + (right - left + 1 - width) / 2;
  PutText(art, col, row, markerAttr, "»");
  PutText(art, col + 2, row, Attr(15), title);
  PutText(art, col + width - 1, row, markerAttr, "«");
}

std::string MainMenu() {
  Art art;
  DrawLandscape(&art, {.topRow = 17, .rows = 8, .moonX = 70, .kestrelX = 49, .houseX = 13, .starSeed = 7});
  DrawFrame(&art, kMenuLeft, kMenuTop, kMenuRight, kMenuBottom, Attr(9), FrameLines::kDouble);
  PutText(&art, 13, kMenuTop, Attr(9), "╡");
  PutText(&art, 14, kMenuTop, Attr(15, 1), " Main menu ");
  PutText(&art, 25, kMenuTop, Attr(9), "╞");
  PutText(&art, kMenuLeft, 12, Attr(3), "Cursor keys or 8 and 2 move,");
  PutText(&art, kMenuLeft, 13, Attr(3), "Enter opens the lit item.");

  DrawLogo(&art, 38, 3, {15, 11, 3});
  PutText(&art, 38, 7, Attr(8), "─────────────────────────────────────────");
  PutCentered(&art, 38, 78, 7, Attr(7), " the file section ");
  DrawFrame(&art, 38, 9, 78, 15, Attr(8), FrameLines::kSingle);
  struct Line {
    const char* item;
    const char* what;
  };
  constexpr Line kLines[] = {
      {"List files", "browse and tag files"},  {"Keyword search", "find a word anywhere"},
      {"Download", "take your tags home"},     {"Upload", "share something new"},
      {"Back to bbs", "leave the file section"},
  };
  int row = 10;
  for (const Line& line : kLines) {
    PutText(&art, 40, row, Attr(11), line.item);
    PutText(&art, 55, row, Attr(7), line.what);
    ++row;
  }
  return EncodeAns(art, kArtRows);
}

enum class WindowKind { kFileGroups, kFileAreas, kMessageGroups, kMessageAreas };

std::string SelectionWindow(WindowKind kind) {
  bool files = kind == WindowKind::kFileGroups || kind == WindowKind::kFileAreas;
  uint8_t frame = files ? Attr(9) : Attr(5);
  uint8_t marker = files ? Attr(11) : Attr(13);
  std::string_view title;
  std::vector<std::string_view> note;
  switch (kind) {
    case WindowKind::kFileGroups:
      title = "File groups, then an area";
      note = {"Pick a group,", "then an area", "inside it.", "", "Esc in the", "area list", "brings you",
              "back here."};
      break;
    case WindowKind::kFileAreas:
      title = "File areas of this group";
      note = {"The areas your", "level lets you", "see. Enter", "takes you in;", "Esc backs out."};
      break;
    case WindowKind::kMessageGroups:
      title = "Message groups";
      note = {"Pick a group of", "message areas,", "then the area", "to read in."};
      break;
    case WindowKind::kMessageAreas:
      title = "Message areas of this group";
      note = {"The message", "areas of your", "group. Enter", "makes one your", "current area."};
      break;
  }
  Art art;
  PutTitle(&art, kWindowLeft, kWindowRight, 3, marker, title);
  DrawFrame(&art, kWindowLeft, kWindowTop, kWindowRight, kWindowBottom, frame, FrameLines::kDouble);
  PutCentered(&art, 1, kArtColumns, 16, Attr(3),
              files ? "Cursor keys or 8/2 move · Enter selects · Esc goes back" : "Cursor keys or 8/2 move · Enter selects");
  DrawSprite(&art, files ? 4 : 3, 13, files ? Folder() : Envelope());
  int row = 6;
  for (std::string_view line : note) PutText(&art, 64, row++, Attr(8), line);
  DrawLogo(&art, 20, 19, files ? std::array<int, 3>{11, 9, 1} : std::array<int, 3>{13, 5, 5});
  PutCentered(&art, 1, kArtColumns, 22, Attr(8), files ? "f i l e   a r e a s" : "m e s s a g e   a r e a s");
  return EncodeAns(art, 22);
}

// Shown after the header line and an empty line, so it starts on row 3 and
// leaves room below for the header line that follows it.
std::string Goodbye() {
  Art art;
  DrawLogo(&art, 20, 2, {15, 11, 3});
  PutCentered(&art, 1, kArtColumns, 6, Attr(15), "Thanks for calling Kestrova!");
  PutCentered(&art, 1, kArtColumns, 7, Attr(7), "The line drops in a moment. Call again soon.");
  DrawLandscape(&art, {.topRow = 9, .rows = 6, .moonX = 62, .kestrelX = 28, .houseX = 9, .starSeed = 3});
  return EncodeAns(art, 14);
}

}  // namespace

std::string KestrelPicture() {
  Art art;
  DrawLandscape(&art, {.topRow = 6, .rows = 18, .moonX = 64, .kestrelX = 34, .houseX = 11, .starSeed = 11});
  DrawLogo(&art, 20, 1, {15, 11, 3});
  PutCentered(&art, 1, kArtColumns, 5, Attr(8), "kestrel over the hills");
  return EncodeAns(art, 23);
}

std::vector<DisplayFile> DemoDisplayFiles() {
  return {
      {"KVRMAIN.ANS", MainMenu()},
      {"KVR_GRP.ANS", SelectionWindow(WindowKind::kFileGroups)},
      {"KVR_AREA.ANS", SelectionWindow(WindowKind::kFileAreas)},
      {"KVR_MGRP.ANS", SelectionWindow(WindowKind::kMessageGroups)},
      {"KVR_MARE.ANS", SelectionWindow(WindowKind::kMessageAreas)},
      {"GOODBYE.ANS", Goodbye()},
  };
}

}  // namespace kvr::demo
