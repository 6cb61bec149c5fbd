// The duplicate check over FILES.RA, record by record as the catalog is read.
#include "upload/duplicates.h"

#include <algorithm>

#include "door/command_runners.h"
#include "door/console.h"
#include "door/session.h"
#include "door/text.h"
#include "lister/catalogs.h"
#include "platform/files.h"
#include "platform/names.h"

namespace kvr {

// Looks for the uploaded name in the directories of the other file areas, by testing the disk
// rather than a list of files. IsDuplicateUpload loads the catalog and passes the spinner in as a
// callback, so this scan needs no session. The upload directory is skipped, because the upload
// itself would be found there.
bool DuplicateInCatalog(const std::vector<uint8_t>& catalog, std::string_view uploadDir, std::string_view name,
                        const std::function<void()>& spin) {
  const std::string upload = AddBackslash(uploadDir);
  bool found = false;
  size_t offset = 0;
  for (;;) {
    const size_t got = std::min(kFileAreaRecordSize, catalog.size() - offset);
    spin();
    if (got == 0) break;
    // A short record at the end is passed over: with two and a half records, two are decoded, and
    // the next round finds nothing left and stops.
    if (got == kFileAreaRecordSize) {
      FileAreaRecord area = DecodeFileArea(Bytes(catalog.data() + offset, got));
      if (!area.directory.empty()) {
        const std::string directory = AddBackslash(area.directory);
        if (directory != upload && FileExists(directory + std::string(name))) found = true;
      }
    }
    offset += got;
  }
  return found;
}

bool IsDuplicateUpload(DoorSession& session, std::string_view name, std::string_view uploadDir) {
  DoorWriteLn(session, "Checking for duplicate files");
  const std::string path = CatalogPath("FILES.RA");
  std::vector<uint8_t> catalog;
  int error = 0;
  if (!ReadFileBytes(path, &catalog, &error)) RunTimeError(session, "reading", path, error);
  return DuplicateInCatalog(catalog, uploadDir, name, [&] { ShowSpinner(session); });
}

}  // namespace kvr
