// The caller's record read and written; see exit_info.h.
#include "board/exit_info.h"

#include <algorithm>
#include <vector>

#include "board/file_names.h"
#include "platform/files.h"

namespace kvr {

// Moves the record between EXITINFO.BBS and a fixed-size image, which is filled after the length
// check has passed, so a failed read leaves it alone.
std::string ExitInfoPath(std::string_view bbsDir) { return BbsFile(bbsDir, "EXITINFO.BBS"); }

ExitInfoRead ReadExitInfoFile(std::string_view path, ExitInfoImage* image, size_t* size, int* error) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, &bytes, error, kExitInfoSize)) return ExitInfoRead::kUnreadable;
  if (bytes.size() < kExitInfoSize) {
    *size = bytes.size();
    return ExitInfoRead::kShort;
  }
  // The read was limited to kExitInfoSize, so the bytes fill the image exactly.
  std::copy(bytes.begin(), bytes.end(), image->begin());
  return ExitInfoRead::kWhole;
}

bool WriteExitInfoFile(std::string_view path, const ExitInfoImage& image, int* error) {
  return ReplaceFile(path, image, error);
}

}  // namespace kvr
