// The board's catalogs; see catalogs.h. Files are read whole (up to the
// records that can be numbered) and decoded record by record from the bytes.
#include "lister/catalogs.h"

#include <cerrno>
#include <cstdlib>

#include "door/exit_info.h"
#include "door/session.h"
#include "door/text.h"
#include "lister/lister_state.h"
#include "platform/files.h"

namespace kvr {
namespace {

// The errors that only a read of an opened file gives; every other failure
// means the file could not be opened.
bool IsReadError(int error) {
  switch (error) {
    case EIO:
    // On POSIX a directory can be opened for reading and only the read fails, so this counts as a
    // read error and not as a missing file.
    case EISDIR:
    case EINVAL:
    case EFAULT:
    case EAGAIN:
    case EBADF:
      return true;
    default:
      return false;
  }
}

// Gives an empty string when RA is not set, since a std::string must not be built from a null
// pointer. The variable is looked up again on every call.
std::string BbsDirectory() {
  const char* ra = std::getenv("RA");
  return ra == nullptr ? std::string() : std::string(ra);
}

}  // namespace

FileAreaRecord DecodeFileArea(Bytes record) {
  FileAreaRecord area;
  area.name = GetShortString(record, file_area::kName, file_area::kNameLength);
  area.attributes = GetU8(record, file_area::kAttributes);
  area.directory = GetShortString(record, file_area::kDirectory, file_area::kDirectoryLength);
  area.group = GetU16(record, file_area::kGroup);
  area.groupFlags = GetU8(record, file_area::kGroupFlags);
  area.security = GetU16(record, file_area::kSecurity);
  return area;
}

GroupRecord DecodeGroup(Bytes record) {
  GroupRecord group;
  group.name = GetShortString(record, group_record::kName, group_record::kNameLength);
  group.security = GetU16(record, group_record::kSecurity);
  return group;
}

MessageAreaRecord DecodeMessageArea(Bytes record) {
  MessageAreaRecord area;
  area.name = GetShortString(record, message_area::kName, message_area::kNameLength);
  area.security = GetU16(record, message_area::kSecurity);
  area.group = GetU16(record, message_area::kGroup);
  return area;
}

// The division drops an incomplete record at the end: 250 bytes of 100-byte records count as 2. A
// record size of 0 counts as no records, which also keeps the division from being by zero.
size_t RecordCount(const Catalog& catalog) {
  return catalog.recordSize == 0 ? 0 : catalog.bytes.size() / catalog.recordSize;
}

// Records are numbered from 1: with 100-byte records, number 3 is bytes 200 to 299. Number 0 or
// one past the last complete record gives an empty view. The result points into the catalog's
// bytes, so the catalog must outlive it.
Bytes RecordAt(const Catalog& catalog, size_t number) {
  if (number < 1 || number > RecordCount(catalog)) return {};
  return Bytes(catalog.bytes).subspan((number - 1) * catalog.recordSize, catalog.recordSize);
}

std::string CatalogPath(std::string_view name) { return AddBackslash(BbsDirectory()) + std::string(name); }

// False alone means the file could not be opened, which callers treat as a file that is not there.
// An error from reading an opened file is also reported through RunTimeError, with the path and
// the error code.
bool ReadBoardFile(DoorSession& session, std::string_view path, size_t limit, std::vector<uint8_t>* bytes) {
  int error = 0;
  if (ReadFileBytes(path, bytes, &error, limit)) return true;
  if (IsReadError(error)) RunTimeError(session, "disk read error:", path, error);
  return false;
}

// No value means the file was not read; an empty file still gives a catalog, with 0 records. The
// read stops at maxRecords records, so a larger file is never held whole.
std::optional<Catalog> ReadCatalog(DoorSession& session, std::string_view name, size_t recordSize,
                                   size_t maxRecords) {
  Catalog catalog;
  catalog.recordSize = recordSize;
  if (!ReadBoardFile(session, CatalogPath(name), recordSize * maxRecords, &catalog.bytes)) return std::nullopt;
  return catalog;
}

// An area is shown when the caller's security is at least the area's, its name has three
// characters or more, and it is in the caller's group or flagged for all groups. A name of one or
// two characters hides the area whatever the security.
bool FileAreaListed(const FileAreaRecord& area, uint16_t security, uint16_t fileGroup) {
  return security >= area.security && area.name.size() > 2 &&
         (area.group == fileGroup || (area.groupFlags & kAreaAllGroups) != 0);
}

bool GroupListed(const GroupRecord& group, uint16_t security) {
  return security >= group.security && group.name.size() > 2;
}

// Unlike a file area, a message area has no flag for all groups: its group must equal the
// caller's.
bool MessageAreaListed(const MessageAreaRecord& area, uint16_t security, uint16_t messageGroup) {
  return security >= area.security && area.name.size() > 2 && area.group == messageGroup;
}

// Number 0 loads record 1. Only the bytes up to the wanted record are read, so a count below
// `wanted` means the file ends before it. If the file cannot be read or is too short, the current
// area stays as it was.
void LoadCurrentArea(ListerState& state, uint16_t number) {
  size_t wanted = number == 0 ? 1 : number;
  std::vector<uint8_t> bytes;
  if (!ReadBoardFile(state.session, CatalogPath("FILES.RA"), wanted * kFileAreaRecordSize, &bytes)) return;
  Catalog catalog{std::move(bytes), kFileAreaRecordSize};
  if (RecordCount(catalog) < wanted) return;
  state.currentArea = DecodeFileArea(RecordAt(catalog, wanted));
}

bool IsCdRomArea(const FileAreaRecord& area) { return (area.attributes & kAreaCdRom) != 0; }

// A CD-ROM area keeps its list in the board's own directory under the area number, so area 12
// reads CDROM\FILES.12. The number comes from the caller's record, which must therefore match the
// area loaded. Any other area has FILES.BBS beside its files.
std::string AreaListPath(const ListerState& state) {
  if (IsCdRomArea(state.currentArea))
    return AddBackslash(BbsDirectory()) + "CDROM\\FILES." + IntToStr(CallerWord(state, exit_info::kFileArea));
  return AddBackslash(state.currentArea.directory) + "FILES.BBS";
}

}  // namespace kvr
