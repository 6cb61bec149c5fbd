// Text helpers of the doors: padding, numbers, dates and times as the screens
// and log lines show them, and the scrambled header texts. All texts are code
// page 437 bytes of at most 255 characters where the record formats say so.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace kvr {

constexpr size_t kMaxText = 255;

// Unless the last non-blank character is a backslash, appends one to the
// whole text (trailing blanks stay in front of it).
std::string AddBackslash(std::string_view directory);

// "1" or "0" per bit, most significant first.
std::string ByteToBits(uint8_t value);

// Decimal, with a "0" in front of a single digit.
std::string TwoDigits(unsigned value);

// DD-MM-YY of the given date, and of today.
std::string DateString(const LocalDateTime& when);
std::string DateString();

// HH:MM:SS of the given time, and of now.
std::string TimeString(const LocalDateTime& when);
std::string TimeString();

// "a" to "z" raised; every other byte unchanged.
std::string UpperCase(std::string_view text);

// True when the texts differ at most in the case of ASCII letters.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

std::string IntToStr(int64_t value);

// The number of a setting's text of one to nine decimal digits (nine digits
// of seconds are 31 years: more is no time anyone means); none for anything
// else, an empty text, a sign or a blank included.
std::optional<int64_t> SettingNumber(std::string_view text);

// `count` copies of `ch`; empty for a count of 0 or less.
std::string Replicate(int count, char ch);

// Cut to `width`, or blanks appended up to it.
std::string PadRight(std::string_view text, size_t width);

// The number in decimal with blanks appended up to `width`, never cut.
std::string PadNumber(int64_t value, size_t width);

// A directory text ending in a separator: "\\" appended unless it ends in
// "\\" or "/" (unlike AddBackslash, a host directory's "/" counts as one).
std::string WithSeparator(std::string_view directory);

// The directory part of a path text, up to and including its last "\" or
// "/"; empty for a bare name.
std::string DirectoryOfPath(std::string_view path);

// The directory part of a host path, up to and including its last "/"
// (a "\\" is part of a host name); empty for a bare name.
std::string DirectoryOfHostPath(std::string_view path);

// The last part of a host path, after its last "/" (the whole text when it
// has none; empty when it ends in "/").
std::string_view HostBaseName(std::string_view path);

// `text` with the first `what` in it replaced by `with`; unchanged when it
// holds none.
std::string ReplaceFirst(std::string_view text, std::string_view what, std::string_view with);

// Takes the line of a DOS text file that starts at `*at` (ended by CR LF or
// LF, without its end) and moves `*at` past it; false at the end of the
// text. A last line without an end counts when it is not empty.
bool NextTextLine(std::string_view text, size_t* at, std::string_view* line);

// The lines of a DOS text file, as NextTextLine takes them.
std::vector<std::string> TextLines(std::string_view text);

// Joins two texts, cutting the result at 255 characters.
std::string JoinText(std::string_view a, std::string_view b);

// The header texts are stored with each byte raised by this offset and
// restored just before use, so they do not stand in the binary as plain text.
constexpr uint8_t kScrambleOffset = 0x2D;

template <size_t N>
struct ScrambledText {
  std::array<uint8_t, N - 1> bytes{};
  consteval ScrambledText(const char (&plain)[N]) {
    for (size_t i = 0; i + 1 < N; ++i)
      bytes[i] = static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) + kScrambleOffset);
  }
};

// Each byte lowered by the scramble offset, modulo 256.
std::string Unscramble(std::string_view scrambled);

template <size_t N>
std::string Unscramble(const ScrambledText<N>& text) {
  return Unscramble(std::string_view(reinterpret_cast<const char*>(text.bytes.data()), text.bytes.size()));
}

}  // namespace kvr
