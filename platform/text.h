// Small text helpers that know nothing of the board: ASCII case, padding,
// the lines of a DOS text file and directory texts. Texts are bytes (code
// page 437); only "a" to "z" and "A" to "Z" have a case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// "a" to "z" raised; every other byte unchanged.
std::string UpperCase(std::string_view text);

// True when the texts differ at most in the case of ASCII letters.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// Unless the last non-blank character is a backslash, appends one to the
// whole text (trailing blanks stay in front of it).
std::string AddBackslash(std::string_view directory);

// `count` copies of `ch`; empty for a count of 0 or less.
std::string Replicate(int count, char ch);

// Cut to `width`, or blanks appended up to it.
std::string PadRight(std::string_view text, size_t width);

// Takes the line of a DOS text file that starts at `*at` (ended by CR LF or
// LF, without its end) and moves `*at` past it; false at the end of the
// text. A last line without an end counts when it is not empty.
bool NextTextLine(std::string_view text, size_t* at, std::string_view* line);

// The lines of a DOS text file, as NextTextLine takes them.
std::vector<std::string> TextLines(std::string_view text);

}  // namespace kvr
