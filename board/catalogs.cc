// The board's catalogs; see catalogs.h. Files are read whole (up to the
// records that can be numbered) and decoded record by record from the bytes.
#include "board/catalogs.h"

#include <cerrno>

#include "board/file_names.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kvr {
namespace {

// The errors that only a read of an opened file gives; every other failure
// means the file could not be opened.
bool IsReadError(int error) {
  switch (error) {
    case EIO:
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

}  // namespace

// The fields are packed without gaps at the front: the name's length byte is at 4 and its
// characters at 5..44, so the attributes follow at 45, the directory takes 46..110 and the group
// starts at 111.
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

size_t RecordCount(const Catalog& catalog) {
  // The zero test keeps a record size of 0 from dividing by zero. The division drops a trailing
  // piece: 400 bytes of 168-byte records count as 2, and the last 64 bytes are ignored.
  return catalog.recordSize == 0 ? 0 : catalog.bytes.size() / catalog.recordSize;
}

Bytes RecordAt(const Catalog& catalog, size_t number) {
  // Number 0 must be turned away before the subtraction below, which would wrap in an unsigned
  // type. An empty result decodes to zero fields and an empty name, which the listing checks
  // refuse.
  if (number < 1 || number > RecordCount(catalog)) return {};
  return Bytes(catalog.bytes).subspan((number - 1) * catalog.recordSize, catalog.recordSize);
}

std::string CatalogPath(std::string_view bbsDir, std::string_view name) {
  return AddBackslash(std::string(bbsDir)) + std::string(name);
}

bool ReadBoardFile(std::string_view path, size_t limit, std::vector<uint8_t>* bytes, int* readError) {
  int error = 0;
  *readError = 0;
  if (ReadFileBytes(path, bytes, &error, limit)) return true;
  // An open failure leaves `*readError` at 0, so a caller can tell a missing file from a damaged
  // one only by this value.
  if (IsReadError(error)) *readError = error;
  return false;
}

std::optional<Catalog> ReadCatalog(std::string_view bbsDir, std::string_view name, size_t recordSize,
                                   size_t maxRecords, int* readError) {
  Catalog catalog;
  catalog.recordSize = recordSize;
  // The record limit becomes a byte limit here: 65535 file areas of 168 bytes are 11009880 bytes.
  if (!ReadBoardFile(CatalogPath(bbsDir, name), recordSize * maxRecords, &catalog.bytes, readError))
    return std::nullopt;
  return catalog;
}

bool FileAreaListed(const FileAreaRecord& area, uint16_t security, uint16_t fileGroup) {
  // The all-groups flag replaces only the group match; security and name length must still pass.
  return security >= area.security && area.name.size() > 2 &&
         (area.group == fileGroup || (area.groupFlags & kAreaAllGroups) != 0);
}

bool GroupListed(const GroupRecord& group, uint16_t security) {
  // A zeroed record has security 0, which admits every caller, so it is the name length that keeps
  // it off the list.
  return security >= group.security && group.name.size() > 2;
}

bool MessageAreaListed(const MessageAreaRecord& area, uint16_t security, uint16_t messageGroup) {
  return security >= area.security && area.name.size() > 2 && area.group == messageGroup;
}

bool IsCdRomArea(const FileAreaRecord& area) { return (area.attributes & kAreaCdRom) != 0; }

std::string AreaListPath(const FileAreaRecord& area, uint16_t areaNumber, std::string_view bbsDirectory,
                         std::string_view areaDirectory) {
  if (IsCdRomArea(area)) return std::string(bbsDirectory) + "CDROM\\FILES." + IntToStr(areaNumber);
  return std::string(areaDirectory) + "FILES.BBS";
}

}  // namespace kvr
