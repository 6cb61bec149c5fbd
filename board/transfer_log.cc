// The transfer log; see transfer_log.h.
#include "board/transfer_log.h"

#include <vector>

#include "board/file_names.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/text.h"

namespace kvr {
namespace {

// The character at a 1-based position, 0 beyond the end of the line.
char CharAt(std::string_view line, size_t position) {
  // Position 0 is ruled out before the subtraction can wrap. A line shorter than 12 characters
  // gives 0 for position 12, which matches no letter.
  return position >= 1 && position <= line.size() ? line[position - 1] : '\0';
}

bool IsSentLetter(char c) { return c == 'r' || c == 's' || c == 'z'; }
bool IsReceivedLetter(char c) { return c == 'R' || c == 'S' || c == 'Z'; }

// Upper case with every "/" turned into "\", as received lines are compared.
std::string NormalisedForReceived(std::string_view text) {
  std::string normal = UpperCase(text);
  for (char& c : normal)
    if (c == '/') c = '\\';
  return normal;
}

// Where a sent line's path starts: at the drive letter before the first
// ":\"; without one, at a host path's "/" that follows a blank; otherwise at
// the first character.
size_t SentPathStart(std::string_view line) {
  size_t drive = line.find(":\\");
  // In "s 1 C:\A.ZIP" the ":\" is at index 5, so the path starts at 4. At index 0 there is no
  // drive letter to step back to.
  if (drive != std::string_view::npos) return drive == 0 ? 0 : drive - 1;
  for (size_t i = 1; i < line.size(); ++i)
    if (line[i] == '/' && line[i - 1] == ' ') return i;
  return 0;
}

bool HasWildcards(std::string_view path) { return path.find_first_of("*?") != std::string_view::npos; }

// Where a received line's path ends.
constexpr std::string_view kReceivedPathEnds(" \0\xFF", 3);

}  // namespace

bool ReadTransferLog(std::string_view path, std::string* text, int* error) {
  std::vector<uint8_t> bytes;
  *error = 0;
  if (!ReadFileBytes(path, &bytes, error, kTransferLogLimit)) return false;
  text->assign(bytes.begin(), bytes.end());
  return true;
}

LogLineText ClassifyTransferLogLine(std::string_view line, TransferDirection direction, std::string_view uploadDir,
                                    bool carrierPresent) {
  // The sent test runs first, so in the download door an "S" as character 12 wins even over a "Z"
  // as character 1.
  bool sent = direction == TransferDirection::kDownload ? IsSentLetter(CharAt(line, 1)) || CharAt(line, 12) == 'S'
                                                        : IsSentLetter(CharAt(line, 1)) && carrierPresent;
  if (sent) {
    size_t start = SentPathStart(line);
    size_t end = line.find(' ', start);
    // Without a blank, npos goes in as the count and substr takes the rest of the line.
    return {LogLineKind::kSent, std::string(line.substr(start, end == std::string_view::npos ? end : end - start))};
  }
  if (!IsReceivedLetter(CharAt(line, 1)) && CharAt(line, 12) != 'R') return {};

  std::string normal = NormalisedForReceived(line);
  // Both sides are normalised, so "/srv/bbs/upload/" is searched as "\SR". If the prefix is
  // missing, the path is cut from the first character, which later fails the file check unless
  // such a file exists.
  size_t start = normal.find(NormalisedForReceived(uploadDir.substr(0, 3)));
  if (start == std::string::npos) start = 0;
  size_t end = normal.find_first_of(kReceivedPathEnds, start);
  return {LogLineKind::kReceived, normal.substr(start, end == std::string::npos ? end : end - start)};
}

bool LoggablePath(std::string_view path) { return path.find_first_of(kReceivedPathEnds) == std::string_view::npos; }

LoggedFile ParseTransferLogLine(std::string_view line, TransferDirection direction, std::string_view uploadDir,
                                bool carrierPresent) {
  LogLineText text = ClassifyTransferLogLine(line, direction, uploadDir, carrierPresent);
  LoggedFile file;
  // Wildcards are dropped before FindFiles, because its first result is taken as the file the line
  // names.
  if (text.kind == LogLineKind::kOther || text.path.empty() || HasWildcards(text.path)) return file;
  if (text.kind == LogLineKind::kSent) {
    std::vector<DirEntry> found = FindFiles(text.path, kAttrReadOnly | kAttrArchive);
    // The listing is compared by the name the directory reports, so a line with "tagdude.huh" is
    // dropped too.
    if (found.empty() || found.front().name == kListingFileName) return file;
    file.name = found.front().name;
    file.size = found.front().size;
  } else {
    if (!IsPlainFile(std::string_view(text.path))) return file;
    // Normalising has already turned each "/" into "\", so one separator is enough here.
    size_t slash = text.path.rfind('\\');
    file.name = slash == std::string::npos ? text.path : text.path.substr(slash + 1);
  }
  // The kind is set last, so the early returns above hand back kOther with an empty path.
  file.kind = text.kind;
  file.path = std::move(text.path);
  return file;
}

}  // namespace kvr
