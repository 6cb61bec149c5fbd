// The board's file names; see file_names.h.
#include "board/file_names.h"

#include <cctype>
#include <cstdlib>

namespace kvr {
namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

std::string BbsDirectory() {
  const char* ra = std::getenv("RA");
  return ra == nullptr ? std::string() : std::string(ra);
}

std::string BbsFile(std::string_view name) { return BbsDirectory() + "\\" + std::string(name); }

bool IsBoardFileName(std::string_view name) {
  return EqualIgnoringCase(name, kFileListName) || EqualIgnoringCase(name, kFileListBackupName);
}

}  // namespace kvr
