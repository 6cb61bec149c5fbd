// The board's files read by a door: the readers of board/ with a read error
// reported as a run-time error of the door, as every door reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "board/catalogs.h"

namespace kvr {

struct DoorSession;

// Reads at most `limit` bytes of a board file. False when it cannot be
// opened; a read error after it was opened ends the program with a run-time
// error.
bool ReadBoardFile(DoorSession& session, std::string_view path, size_t limit, std::vector<uint8_t>* bytes);

// Reads the catalog `name` from the BBS directory, at most `maxRecords`
// records; nullopt when it cannot be opened, a read error as above.
std::optional<Catalog> ReadCatalog(DoorSession& session, std::string_view name, size_t recordSize,
                                   size_t maxRecords = kMaxRecordNumber);

}  // namespace kvr
