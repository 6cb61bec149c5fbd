// Text helpers of the end-to-end tests: what a caller was shown without its
// terminal controls, counting and finding parts, CR LF lines, and test file
// bytes. Texts are code page 437 bytes (one char per byte) as the doors sent them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr::harness {

// The text without its CSI sequences (ESC [ ...) and character-set selections (ESC ( x, ESC ) x).
std::string StripControls(std::string_view bytes);

// The text without its CSI sequences only; character-set selections stay.
std::string StripCsi(std::string_view bytes);

// How often `part` occurs in `text`, occurrences not overlapping.
size_t Count(std::string_view text, std::string_view part);

// How often `part` starts in `text`, overlapping occurrences counted too.
size_t CountOverlapping(std::string_view text, std::string_view part);

// Whether `part` occurs in `text`.
bool Contains(std::string_view text, std::string_view part);

// The lines of a CR LF text, without their line ends (a last line without one included).
std::vector<std::string> CrLfLines(std::string_view text);

// Whether the text is made of whole lines: every CR is followed by LF, every LF follows a CR, and a
// text that is not empty ends in CR LF.
bool WholeLines(std::string_view text);

// A FILES.BBS entry: the name padded to the 13-column name field, then `rest` and CR LF.
std::string ListEntry(std::string_view name, std::string_view rest);

// `size` bytes of every value from a generator seeded with `seed`, so that escaped bytes of a
// transfer (ZDLE, XON, XOFF, CR) travel too.
std::string FileBytes(size_t size, uint32_t seed);

}  // namespace kvr::harness
