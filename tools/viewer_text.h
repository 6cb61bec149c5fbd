// Texts as kvr_view shows them on an 80-column caller's screen: code page
// 437 bytes kept as they are, control bytes replaced, rows of at most 79
// columns (the last column stays free, so that no terminal wraps a row by
// itself and the rows of a page stay the rows counted). Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

constexpr size_t kRowColumns = 79;
constexpr char kControlStandIn = '?';
constexpr size_t kTabWidth = 8;

// The bytes with each control byte (0 to 31 and 127) replaced by
// kControlStandIn, so that a name or a text can never steer the terminal.
std::string ShownBytes(std::string_view bytes);

// The text cut into pieces of at most `width` bytes (from 1), after a blank
// where a word would be cut; every byte is kept; an empty text is one empty
// piece.
std::vector<std::string> WrapRows(std::string_view text, size_t width);

// The text as rows from column `column` (0-based, below kRowColumns): the
// first row led by `head` padded (or cut) to that column, the others by blanks.
std::vector<std::string> IndentedRows(std::string_view head, std::string_view text, size_t column);

// True when the first bytes of a file can be text: no NUL among them (a
// text in code page 437 has none; programs, pictures and the like do).
bool LooksLikeText(std::span<const uint8_t> head);

// A text file cut into screen rows as its bytes arrive, whatever the pieces:
// a line ends at CR LF, LF or a lone CR; ^Z (26) ends the text, as on DOS; a
// tab moves on to the next multiple of kTabWidth; a line longer than a row
// goes on in the next; other control bytes are replaced.
struct TextRows {
  std::string row;         // the row being filled
  bool afterCr = false;    // the last byte was a CR, whose LF may come next
  bool wrapped = false;    // the row before was cut at the screen's width
  bool ended = false;      // ^Z came: what follows is no text
};

// Feeds bytes, appending each finished row to `*rows`.
void FeedTextRows(TextRows* text, std::span<const uint8_t> bytes, std::vector<std::string>* rows);

// At the end of the file: the last line's row, when it had no line end.
void FinishTextRows(TextRows* text, std::vector<std::string>* rows);

}  // namespace kvr
