// The board's four catalogs in the BBS directory ($RA): FILES.RA, FGROUPS.RA,
// MESSAGES.RA and MGROUPS.RA, fixed-size records with no header, decoded field
// by field at the offsets below (little-endian integers, text[N] a ShortString
// of N + 1 bytes). A record's number is its position counted from 1; only
// complete records count. Who a caller may see, and where an area's list is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace kvr {

constexpr size_t kFileAreaRecordSize = 168;
constexpr size_t kGroupRecordSize = 153;        // FGROUPS.RA and MGROUPS.RA
constexpr size_t kMessageAreaRecordSize = 224;

// Record numbers are kept in the session's 16-bit fields: later records are never read.
constexpr size_t kMaxRecordNumber = 65535;

namespace file_area {
constexpr size_t kName = 4;             // text[40]
constexpr size_t kNameLength = 40;
constexpr size_t kAttributes = 45;      // bit set, see kAreaNewFiles and kAreaCdRom
constexpr size_t kDirectory = 46;       // length byte and at most 64 characters
constexpr size_t kDirectoryLength = 64;
constexpr size_t kGroup = 111;          // u16
constexpr size_t kGroupFlags = 113;     // bit set, see kAreaAllGroups
constexpr size_t kSecurity = 128;       // u16
}  // namespace file_area

namespace group_record {
constexpr size_t kName = 2;             // text[40]
constexpr size_t kNameLength = 40;
constexpr size_t kSecurity = 43;        // u16
}  // namespace group_record

namespace message_area {
constexpr size_t kName = 4;             // text[40]
constexpr size_t kNameLength = 40;
constexpr size_t kSecurity = 52;        // u16
constexpr size_t kGroup = 206;          // u16
}  // namespace message_area

constexpr uint8_t kAreaNewFiles = 0x01;   // takes part in the new-files scan
constexpr uint8_t kAreaCdRom = 0x08;      // the area is on CD-ROM
constexpr uint8_t kAreaAllGroups = 0x01;  // listed in every file group

// One record of FILES.RA as the system reads it.
struct FileAreaRecord {
  std::string name;
  uint8_t attributes = 0;
  std::string directory;
  uint16_t group = 0;
  uint8_t groupFlags = 0;
  uint16_t security = 0;
  bool operator==(const FileAreaRecord&) const = default;
};

// One record of FGROUPS.RA or MGROUPS.RA.
struct GroupRecord {
  std::string name;
  uint16_t security = 0;
  bool operator==(const GroupRecord&) const = default;
};

// One record of MESSAGES.RA.
struct MessageAreaRecord {
  std::string name;
  uint16_t security = 0;
  uint16_t group = 0;
  bool operator==(const MessageAreaRecord&) const = default;
};

// Decoders of one record's bytes; fields past a short image read as zero.
FileAreaRecord DecodeFileArea(Bytes record);
GroupRecord DecodeGroup(Bytes record);
MessageAreaRecord DecodeMessageArea(Bytes record);

// A catalog file's complete records, read in one piece.
struct Catalog {
  std::vector<uint8_t> bytes;
  size_t recordSize = 1;
};

// Number of complete records (a shorter trailing piece does not count).
size_t RecordCount(const Catalog& catalog);

// The bytes of record `number` (1 to RecordCount).
Bytes RecordAt(const Catalog& catalog, size_t number);

// The text of a catalog file in the BBS directory `bbsDir` (the program's
// RA): the directory, a backslash added when missing, then the name.
std::string CatalogPath(std::string_view bbsDir, std::string_view name);

// Reads at most `limit` bytes of a board file. False when it cannot be
// opened or read; `*readError` is then the errno of a read that failed after
// the file was opened (a damaged disk, a directory), 0 when it did not open.
bool ReadBoardFile(std::string_view path, size_t limit, std::vector<uint8_t>* bytes, int* readError);

// Reads the catalog `name` from the BBS directory `bbsDir`, at most
// `maxRecords` records; nullopt when it cannot be opened or read
// (`*readError` as above).
std::optional<Catalog> ReadCatalog(std::string_view bbsDir, std::string_view name, size_t recordSize,
                                   size_t maxRecords, int* readError);

// Who is listed: the caller's security reaches the record's, the name is
// longer than 2 characters, and for areas the group matches (file areas also
// when listed in every group).
bool FileAreaListed(const FileAreaRecord& area, uint16_t security, uint16_t fileGroup);
bool GroupListed(const GroupRecord& group, uint16_t security);
bool MessageAreaListed(const MessageAreaRecord& area, uint16_t security, uint16_t messageGroup);

// The area is on CD-ROM.
bool IsCdRomArea(const FileAreaRecord& area);

// The path text of an area's file list: for a CD-ROM area the BBS
// directory's CDROM\FILES.<area number>, otherwise the area directory's
// FILES.BBS. Both directory texts end in a separator, joined as each door
// joins them.
std::string AreaListPath(const FileAreaRecord& area, uint16_t areaNumber, std::string_view bbsDirectory,
                         std::string_view areaDirectory);

}  // namespace kvr
