// Text helpers; see text.h.
#include "door/text.h"

#include <algorithm>

namespace kvr {

std::string ByteToBits(uint8_t value) {
  std::string bits;
  // Runs from bit 7 down to bit 0, so there are always eight characters: 5 gives "00000101".
  for (int bit = 7; bit >= 0; --bit) bits += (value >> bit) & 1 ? '1' : '0';
  return bits;
}

// Only the low 16 bits count: 7 and 65543 both give "07". Longer numbers are not cut, so 123 stays
// "123".
std::string TwoDigits(unsigned value) {
  std::string text = std::to_string(value & 0xFFFF);
  return text.size() == 1 ? "0" + text : text;
}

std::string DateString(const LocalDateTime& when) {
  return TwoDigits(when.day) + "-" + TwoDigits(when.month) + "-" + TwoDigits(when.year % 100);
}

std::string DateString() { return DateString(NowLocal()); }

std::string TimeString(const LocalDateTime& when) {
  return PadRight(TwoDigits(when.hour) + ":" + TwoDigits(when.minute) + ":" + TwoDigits(when.second), 8);
}

std::string TimeString() { return TimeString(NowLocal()); }

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string JoinText(std::string_view a, std::string_view b) {
  std::string result(a);
  result += b;
  // The cut falls on the end of the second text: 200 and 100 characters keep only 55 of the
  // second.
  if (result.size() > kMaxText) result.resize(kMaxText);
  return result;
}

std::string Unscramble(std::string_view scrambled) {
  std::string plain(scrambled);
  // A byte below the offset wraps round: 0x10 becomes 0xE3.
  for (char& ch : plain) ch = static_cast<char>(static_cast<uint8_t>(ch) - kScrambleOffset);
  return plain;
}

}  // namespace kvr
