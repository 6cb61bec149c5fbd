// Text helpers of the doors: numbers, dates and times as the screens and log
// lines show them, and the scrambled header texts (case, padding and lines
// are platform/text's, included here). All texts are code
// page 437 bytes of at most 255 characters where the record formats say so.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"

namespace kvr {

constexpr size_t kMaxText = 255;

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

std::string IntToStr(int64_t value);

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
