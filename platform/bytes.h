// Little-endian field access on fixed byte images of the board's records.
// Records are read whole into a byte array and decoded at named offsets;
// nothing is ever cast from a buffer. Texts are code page 437 bytes held in
// std::string, one char per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kvr {

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

// The bytes seen as a text, one char per byte (no copy).
inline std::string_view AsText(Bytes bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A text seen as its bytes (no copy).
inline Bytes AsBytes(std::string_view text) { return Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

// Each getter widens every byte before shifting; an offset range that does not
// fit in the image reads as zero, so a caller's mistake never reads past it.
uint8_t GetU8(Bytes image, size_t offset);
uint16_t GetU16(Bytes image, size_t offset);
uint32_t GetU32(Bytes image, size_t offset);
int32_t GetI32(Bytes image, size_t offset);

// Setters write nothing when the field does not fit in the image.
void PutU8(MutableBytes image, size_t offset, uint8_t value);
void PutU16(MutableBytes image, size_t offset, uint16_t value);
void PutU32(MutableBytes image, size_t offset, uint32_t value);
void PutI32(MutableBytes image, size_t offset, int32_t value);

// A ShortString of `capacity` characters occupies capacity + 1 bytes: the
// length byte, then the characters. A length byte above the capacity is
// clamped to it.
std::string GetShortString(Bytes image, size_t offset, size_t capacity);

// Writes `text` cut to `capacity`; the unused character bytes become zero.
void PutShortString(MutableBytes image, size_t offset, size_t capacity, std::string_view text);

}  // namespace kvr
