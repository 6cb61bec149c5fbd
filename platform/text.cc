// Text helpers; see text.h.
#include "platform/text.h"

#include <algorithm>

namespace kvr {

std::string AddBackslash(std::string_view directory) {
  std::string result(directory);
  size_t last = result.find_last_not_of(' ');
  // Blanks at the end are skipped when looking for the backslash, yet the new one goes after them.
  // A text that is empty or all blanks has no last character to look at, so the npos test has to
  // come first; it gets a backslash too.
  if (last == std::string::npos || result[last] != '\\') result += '\\';
  return result;
}

std::string ByteToBits(uint8_t value) {
  std::string bits;
  for (int bit = 7; bit >= 0; --bit) bits += (value >> bit) & 1 ? '1' : '0';
  return bits;
}

std::string TwoDigits(unsigned value) {
  // Only the low 16 bits count, so 65536 gives "00". Longer numbers are not cut: 100 stays "100".
  std::string text = std::to_string(value & 0xFFFF);
  return text.size() == 1 ? "0" + text : text;
}

std::string DateString(const LocalDateTime& when) {
  return TwoDigits(when.day) + "-" + TwoDigits(when.month) + "-" + TwoDigits(when.year % 100);
}

std::string DateString() { return DateString(NowLocal()); }

std::string TimeString(const LocalDateTime& when) {
  // The width of 8 also cuts: an hour of 100 would push the last digit of the seconds out.
  return PadRight(TwoDigits(when.hour) + ":" + TwoDigits(when.minute) + ":" + TwoDigits(when.second), 8);
}

std::string TimeString() { return TimeString(NowLocal()); }

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& ch : result)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return result;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  // Bytes outside "A" to "Z" are compared as they are, so code page 437 accented letters match
  // only themselves.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::optional<int64_t> SettingNumber(std::string_view text) {
  // Nine digits give at most 999999999, so the sum below cannot overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int64_t number = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number * 10 + (digit - '0');
  }
  return number;
}

std::string Replicate(int count, char ch) { return count > 0 ? std::string(count, ch) : std::string(); }

std::string PadRight(std::string_view text, size_t width) {
  std::string result(text.substr(0, std::min(text.size(), width)));
  result.resize(width, ' ');
  return result;
}

std::string PadNumber(int64_t value, size_t width) {
  // A minus sign counts towards the width: -42 in a width of 5 gets two blanks.
  std::string text = IntToStr(value);
  // Both sizes are unsigned, so without this test a number longer than the width would make the
  // difference wrap to a huge count.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string WithSeparator(std::string_view directory) {
  // Only the very last character is looked at: a blank after the separator gets another backslash
  // behind it. An empty text becomes a lone backslash.
  if (!directory.empty() && (directory.back() == '\\' || directory.back() == '/')) return std::string(directory);
  return std::string(directory) + "\\";
}

std::string DirectoryOfPath(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

std::string DirectoryOfHostPath(std::string_view path) {
  size_t cut = path.rfind('/');
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

std::string_view HostBaseName(std::string_view path) {
  size_t cut = path.rfind('/');
  // The result points into `path`, so the caller has to keep that text alive while using it.
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string ReplaceFirst(std::string_view text, std::string_view what, std::string_view with) {
  std::string out(text);
  // An empty `what` is found at position 0, which puts `with` in front of the text.
  size_t at = out.find(what);
  if (at != std::string::npos) out.replace(at, what.size(), with);
  return out;
}

bool NextTextLine(std::string_view text, size_t* at, std::string_view* line) {
  const size_t start = *at;
  if (start >= text.size()) return false;
  size_t newline = text.find('\n', start);
  // For "a\r\nb" from 0 the LF is at 2: `*at` becomes 3, `end` drops from 2 to 1 for the CR, and
  // the line is "a".
  size_t end = newline == std::string_view::npos ? text.size() : newline;
  *at = newline == std::string_view::npos ? text.size() : newline + 1;
  // Comparing with `start` keeps an empty line from looking at the byte before it. One CR at most
  // is dropped, also from a last line that has no LF.
  if (end > start && text[end - 1] == '\r') --end;
  *line = text.substr(start, end - start);
  return true;
}

std::vector<std::string> TextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string_view line;
  for (size_t at = 0; NextTextLine(text, &at, &line);) lines.emplace_back(line);
  return lines;
}

std::string JoinText(std::string_view a, std::string_view b) {
  std::string result(a);
  result += b;
  if (result.size() > kMaxText) result.resize(kMaxText);
  return result;
}

std::string Unscramble(std::string_view scrambled) {
  std::string plain(scrambled);
  // The cast keeps the low eight bits, which undoes the wrap made when the offset was added: 0x10
  // comes back as 0xE3.
  for (char& ch : plain) ch = static_cast<char>(static_cast<uint8_t>(ch) - kScrambleOffset);
  return plain;
}

}  // namespace kvr
