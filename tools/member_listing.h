// The member list of an archive as kvr_view shows it: names as stored (code
// page 437 bytes), sizes, dates. ZIP through libzip, ARJ from its member
// headers (tools/arj_headers), RAR, LZH and whatever else libarchive reads
// through libarchive. Members are only named, never opened or extracted. Every
// reader works on the held file itself, never on its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/held_file.h"

namespace kvr {

// A listing stops after this many members (a row says that more follow).
constexpr size_t kMostMembers = 10000;

struct ArchiveMember {
  std::string name;                    // as stored
  int64_t size = -1;                   // bytes unpacked; -1 when the archive does not say
  std::optional<LocalDateTime> time;   // the member's modification time
};

struct ArchiveListing {
  std::string format;                  // "ZIP", "ARJ", "RAR", "LZH", "TAR (gzip)", ...
  std::vector<ArchiveMember> members;
  bool cut = false;                    // more than kMostMembers: the rest are not listed
  std::string problem;                 // why the list may be incomplete (damaged, no arj); empty when whole
};

// The readers by signature: ZIP ("PK" 3 4 or an empty archive's "PK" 5 6)
// and ARJ (96 234) have their own; anything else is offered to libarchive.
enum class ArchiveReader { kZip, kArj, kOther };
ArchiveReader ArchiveReaderFor(std::span<const uint8_t> head);

// Lists the held file's members. False when it is no archive that these
// readers know; an archive they know but cannot read whole is listed as far
// as it goes, with the reason in `problem`.
bool ListArchive(const HeldFile& file, ArchiveListing* listing);

// The rows that show a listing: `title` (the file's name) with the format
// and the totals, the column heads, one row per member (a long name goes on
// in further rows below the name column), and rows for a cut list and for a
// problem.
std::vector<std::string> ListingRows(const ArchiveListing& listing, std::string_view title);

}  // namespace kvr
