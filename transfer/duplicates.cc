// The duplicate check over FILES.RA, record by record as the catalog is read.
#include "transfer/duplicates.h"

#include <algorithm>

#include "board/catalogs.h"
#include "door/command_runners.h"
#include "door/console.h"
#include "door/session.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/text.h"

namespace kvr {
namespace {

// The directory text as compared: its trailing separators, of either kind,
// become one backslash. "/srv/up", "/srv/up/" and "/srv/up\" so name the
// upload area alike, and its own record is skipped however the catalog
// wrote it; otherwise the fresh upload would be found there, its own
// duplicate.
std::string ComparedDirectory(std::string_view directory) {
  const size_t end = directory.find_last_not_of("\\/");
  return std::string(directory.substr(0, end == std::string_view::npos ? 0 : end + 1)) + '\\';
}

}  // namespace

bool DuplicateInCatalog(const std::vector<uint8_t>& catalog, std::string_view uploadDir, std::string_view name,
                        const std::function<void()>& spin) {
  const std::string upload = ComparedDirectory(uploadDir);
  bool found = false;
  size_t offset = 0;
  for (;;) {
    const size_t got = std::min(kFileAreaRecordSize, catalog.size() - offset);
    spin();
    if (got == 0) break;
    if (got == kFileAreaRecordSize) {
      FileAreaRecord area = DecodeFileArea(Bytes(catalog.data() + offset, got));
      if (!area.directory.empty()) {
        if (ComparedDirectory(area.directory) != upload && FileExists(AddBackslash(area.directory) + std::string(name)))
          found = true;
      }
    }
    offset += got;
  }
  return found;
}

bool IsDuplicateUpload(DoorSession& session, std::string_view name, std::string_view uploadDir) {
  DoorWriteLn(session, "Checking for duplicate files");
  const std::string path = CatalogPath(session.env.bbsDir, "FILES.RA");
  std::vector<uint8_t> catalog;
  int error = 0;
  if (!ReadFileBytes(path, &catalog, &error)) RunTimeError(session, "reading", path, error);
  return DuplicateInCatalog(catalog, uploadDir, name, [&] { ShowSpinner(session); });
}

}  // namespace kvr
