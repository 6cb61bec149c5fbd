// The board's file names; see file_names.h.
#include "board/file_names.h"

#include <cstdlib>

#include "platform/text.h"

namespace kvr {

std::string BbsDirectory() {
  const char* ra = std::getenv("RA");
  return ra == nullptr ? std::string() : std::string(ra);
}

std::string BbsFile(std::string_view name) { return BbsDirectory() + "\\" + std::string(name); }

bool IsBoardFileName(std::string_view name) {
  return EqualIgnoringCase(name, kFileListName) || EqualIgnoringCase(name, kFileListBackupName);
}

}  // namespace kvr
