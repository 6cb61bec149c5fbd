// The DORINFO file and its port line; see drop_files.h.
#include "board/drop_files.h"

#include <vector>

#include "platform/files.h"

namespace kvr {
namespace {

// The lines of a DOS text file: ended by CR LF, CR or LF; ^Z ends the text.
std::vector<std::string> DosTextLines(Bytes bytes) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < bytes.size() && bytes[i] != 26; ++i) {
    uint8_t byte = bytes[i];
    if (byte == '\r' || byte == '\n') {
      if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += static_cast<char>(byte);
    }
  }
  return lines;
}

}  // namespace

std::optional<uint16_t> PortFromDorInfo(Bytes bytes, bool* local) {
  std::vector<std::string> lines = DosTextLines(bytes);
  std::string portLine = lines.size() >= 4 ? lines[3] : std::string();
  *local = portLine == "COM0";
  if (portLine.size() == 4 && portLine.starts_with("COM") && portLine[3] >= '1' && portLine[3] <= '4')
    return static_cast<uint16_t>(portLine[3] - '1');
  return std::nullopt;
}

std::string DorInfoPath(std::string_view bbsDir, std::string_view node) {
  return BbsFile(bbsDir, "DORINFO" + std::string(node) + ".DEF");
}

bool ReadDorInfoFile(std::string_view path, DorInfoLine* line, int* error) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, &bytes, error, kDorInfoLimit)) return false;
  line->port = PortFromDorInfo(bytes, &line->local);
  return true;
}

}  // namespace kvr
