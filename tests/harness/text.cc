// The end-to-end tests' text helpers; see text.h.
#include "tests/harness/text.h"

#include <regex>

namespace kvr::harness {

// Plain functions over byte strings that share no state. The two strip functions differ only in
// the character-set selections, and both leave incomplete sequences in place: ESC[1;36mAB becomes
// AB, but a lone ESC[1; stays. Each pattern is compiled once, on first use.
std::string StripControls(std::string_view bytes) {
  static const std::regex kSequence("\x1b\\[[0-9;?]*[A-Za-z]|\x1b[()][0-9A-Za-z]");
  return std::regex_replace(std::string(bytes), kSequence, "");
}

std::string StripCsi(std::string_view bytes) {
  static const std::regex kSequence("\x1b\\[[0-9;?]*[A-Za-z]");
  return std::regex_replace(std::string(bytes), kSequence, "");
}

// Searching resumes behind each match: "aa" is found twice in "aaaa", but three times by
// CountOverlapping.
size_t Count(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

size_t CountOverlapping(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// "a", CR LF, CR LF, "b" gives "a", "" and "b"; a final CR LF adds no empty line.
std::vector<std::string> CrLfLines(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

bool WholeLines(std::string_view text) {
  if (!text.empty() && !text.ends_with("\r\n")) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) return false;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return true;
}

std::string ListEntry(std::string_view name, std::string_view rest) {
  std::string line(name);
  // Also cuts: a name longer than 13 characters loses its end.
  line.resize(13, ' ');
  return line + std::string(rest) + "\r\n";
}

// The same seed gives the same bytes. Unsigned arithmetic wraps by definition, and bits 16 to 23
// are taken because the low bits of such a generator repeat quickly.
std::string FileBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 16);
  }
  return bytes;
}

}  // namespace kvr::harness
