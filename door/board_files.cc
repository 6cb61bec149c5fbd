// The board's files read by a door; see board_files.h.
#include "door/board_files.h"

#include "door/session.h"

namespace kvr {

bool ReadBoardFile(DoorSession& session, std::string_view path, size_t limit, std::vector<uint8_t>* bytes) {
  int readError = 0;
  if (ReadBoardFile(path, limit, bytes, &readError)) return true;
  // An error number of 0 after a failure means the file could not be opened, which the caller gets
  // as false.
  if (readError != 0) RunTimeError(session, "disk read error:", path, readError);
  return false;
}

std::optional<Catalog> ReadCatalog(DoorSession& session, std::string_view name, size_t recordSize,
                                   size_t maxRecords) {
  std::vector<uint8_t> bytes;
  // The record limit becomes a byte limit: 3 records of 100 bytes read at most 300.
  if (!ReadBoardFile(session, CatalogPath(session.env.bbsDir, name), recordSize * maxRecords, &bytes))
    return std::nullopt;
  return Catalog{std::move(bytes), recordSize};
}

}  // namespace kvr
