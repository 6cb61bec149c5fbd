// Little-endian field access; see bytes.h.
#include "platform/bytes.h"

#include <algorithm>

namespace kvr {
namespace {

// Compares without adding, as offset + width could wrap: SIZE_MAX - 1 with width 4 sums to 2 and
// would pass. The first test must stay first, since it keeps imageSize - offset from wrapping
// below zero.
bool Fits(size_t imageSize, size_t offset, size_t width) {
  return offset <= imageSize && width <= imageSize - offset;
}

uint32_t GetLittleEndian(Bytes image, size_t offset, size_t width) {
  if (!Fits(image.size(), offset, width)) return 0;
  uint32_t value = 0;
  // Byte i goes to bit 8 * i, so 34 12 gives 0x34 | 0x1200 = 0x1234. Width is at most 4 here; a
  // fifth byte would shift by 32, which is undefined for a 32-bit value.
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint32_t>(image[offset + i]) << (8 * i);
  return value;
}

void PutLittleEndian(MutableBytes image, size_t offset, size_t width, uint32_t value) {
  if (!Fits(image.size(), offset, width)) return;
  for (size_t i = 0; i < width; ++i) image[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

uint8_t GetU8(Bytes image, size_t offset) { return static_cast<uint8_t>(GetLittleEndian(image, offset, 1)); }
uint16_t GetU16(Bytes image, size_t offset) { return static_cast<uint16_t>(GetLittleEndian(image, offset, 2)); }
uint32_t GetU32(Bytes image, size_t offset) { return GetLittleEndian(image, offset, 4); }
int32_t GetI32(Bytes image, size_t offset) { return static_cast<int32_t>(GetLittleEndian(image, offset, 4)); }

void PutU8(MutableBytes image, size_t offset, uint8_t value) { PutLittleEndian(image, offset, 1, value); }
void PutU16(MutableBytes image, size_t offset, uint16_t value) { PutLittleEndian(image, offset, 2, value); }
void PutU32(MutableBytes image, size_t offset, uint32_t value) { PutLittleEndian(image, offset, 4, value); }
void PutI32(MutableBytes image, size_t offset, int32_t value) {
  PutLittleEndian(image, offset, 4, static_cast<uint32_t>(value));
}

std::string GetShortString(Bytes image, size_t offset, size_t capacity) {
  // The whole field must fit, even when its text is short: capacity 5 at offset 1 needs 6 bytes
  // from there, so a 3-byte image gives an empty text.
  if (!Fits(image.size(), offset, capacity + 1)) return {};
  size_t length = std::min<size_t>(image[offset], capacity);
  return std::string(reinterpret_cast<const char*>(image.data() + offset + 1), length);
}

void PutShortString(MutableBytes image, size_t offset, size_t capacity, std::string_view text) {
  if (!Fits(image.size(), offset, capacity + 1)) return;
  size_t length = std::min(text.size(), capacity);
  // One byte holds the length, so capacity must stay at 255 or below; a length of 300 would be
  // stored as 44.
  image[offset] = static_cast<uint8_t>(length);
  for (size_t i = 0; i < capacity; ++i)
    image[offset + 1 + i] = i < length ? static_cast<uint8_t>(text[i]) : 0;
}

}  // namespace kvr
