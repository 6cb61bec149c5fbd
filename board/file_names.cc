// The board's file names; see file_names.h.
#include "board/file_names.h"

#include "platform/text.h"

namespace kvr {

std::string BbsFile(std::string_view bbsDir, std::string_view name) {
  return std::string(bbsDir) + "\\" + std::string(name);
}

bool IsBoardFileName(std::string_view name) {
  return EqualIgnoringCase(name, kFileListName) || EqualIgnoringCase(name, kFileListBackupName);
}

}  // namespace kvr
