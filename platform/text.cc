// Text helpers; see text.h.
#include "platform/text.h"

#include <algorithm>

namespace kvr {
namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& ch : result)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return result;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::string AddBackslash(std::string_view directory) {
  std::string result(directory);
  size_t last = result.find_last_not_of(' ');
  if (last == std::string::npos || result[last] != '\\') result += '\\';
  return result;
}

std::string Replicate(int count, char ch) { return count > 0 ? std::string(count, ch) : std::string(); }

std::string PadRight(std::string_view text, size_t width) {
  std::string result(text.substr(0, std::min(text.size(), width)));
  result.resize(width, ' ');
  return result;
}

bool NextTextLine(std::string_view text, size_t* at, std::string_view* line) {
  const size_t start = *at;
  if (start >= text.size()) return false;
  size_t newline = text.find('\n', start);
  size_t end = newline == std::string_view::npos ? text.size() : newline;
  *at = newline == std::string_view::npos ? text.size() : newline + 1;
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

}  // namespace kvr
