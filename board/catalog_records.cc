// Catalog records written; see catalog_records.h.
#include "board/catalog_records.h"

#include <cerrno>
#include <charconv>

#include "platform/text.h"

namespace kvr {
namespace {

// Rows leave length at 0 unless they are text and bit at 0 unless they are flags, because SetField
// and FieldText read only the member that the row's kind calls for. The new-files and cdrom rows
// name the same attributes byte and differ only in their bit, so setting one must leave the other
// alone.
constexpr CatalogField kFileAreaFields[] = {
    {"name", FieldKind::kText, file_area::kName, file_area::kNameLength, 0,
     "the area's name (2 characters or fewer: never listed)", "", false},
    {"directory", FieldKind::kText, file_area::kDirectory, file_area::kDirectoryLength, 0,
     "the directory holding the area's files and its FILES.BBS", "", true},
    {"new-files", FieldKind::kFlag, file_area::kAttributes, 0, kAreaNewFiles,
     "the area takes part in the new-files scan (yes/no)", "yes", false},
    {"cdrom", FieldKind::kFlag, file_area::kAttributes, 0, kAreaCdRom,
     "the area is on CD-ROM: its list is CDROM\\FILES.<number> in the RA directory (yes/no)", "no", false},
    {"group", FieldKind::kWord, file_area::kGroup, 0, 0, "the number of the file group the area belongs to",
     "1", false},
    {"all-groups", FieldKind::kFlag, file_area::kGroupFlags, 0, kAreaAllGroups,
     "the area is listed in every file group (yes/no)", "no", false},
    {"security", FieldKind::kWord, file_area::kSecurity, 0, 0,
     "the security level a caller needs to see and download from the area", "0", false},
};

constexpr CatalogField kGroupFields[] = {
    {"name", FieldKind::kText, group_record::kName, group_record::kNameLength, 0,
     "the group's name (2 characters or fewer: never listed)", "", false},
    {"security", FieldKind::kWord, group_record::kSecurity, 0, 0,
     "the security level a caller needs to see the group", "0", false},
};

constexpr CatalogField kMessageAreaFields[] = {
    {"name", FieldKind::kText, message_area::kName, message_area::kNameLength, 0,
     "the area's name (2 characters or fewer: never listed)", "", false},
    {"group", FieldKind::kWord, message_area::kGroup, 0, 0, "the number of the message group the area belongs to",
     "1", false},
    {"security", FieldKind::kWord, message_area::kSecurity, 0, 0,
     "the security level a caller needs to see the area", "0", false},
};

// Each kind holds a span over its table, not a copy. The tables are namespace-scope constants, so
// the spans stay valid for the whole run.
constexpr CatalogKind kFileAreas{"FILES.RA", "file area", kFileAreaRecordSize, kFileAreaFields};
constexpr CatalogKind kFileGroups{"FGROUPS.RA", "file group", kGroupRecordSize, kGroupFields};
constexpr CatalogKind kMessageAreas{"MESSAGES.RA", "message area", kMessageAreaRecordSize, kMessageAreaFields};
// Shares the field table and record size of the file groups; only the file name and the noun used
// in messages differ.
constexpr CatalogKind kMessageGroups{"MGROUPS.RA", "message group", kGroupRecordSize, kGroupFields};

// Case does not matter, since the word is upper-cased first. Anything else, an empty value
// included, gives nullopt, which SetField reports as an error instead of taking it for "no".
std::optional<bool> FlagValue(std::string_view value) {
  std::string word = UpperCase(value);
  if (word == "YES" || word == "ON" || word == "1" || word == "TRUE") return true;
  if (word == "NO" || word == "OFF" || word == "0" || word == "FALSE") return false;
  return std::nullopt;
}

}  // namespace

// The attributes and group flags are stored as whole bytes from the struct, bits that no table row
// names included, whereas SetField changes one bit at a time.
std::vector<uint8_t> EncodeFileArea(const FileAreaRecord& area) {
  std::vector<uint8_t> record(kFileAreaRecordSize, 0);
  PutShortString(record, file_area::kName, file_area::kNameLength, area.name);
  PutU8(record, file_area::kAttributes, area.attributes);
  PutShortString(record, file_area::kDirectory, file_area::kDirectoryLength, area.directory);
  PutU16(record, file_area::kGroup, area.group);
  PutU8(record, file_area::kGroupFlags, area.groupFlags);
  PutU16(record, file_area::kSecurity, area.security);
  return record;
}

std::vector<uint8_t> EncodeGroup(const GroupRecord& group) {
  std::vector<uint8_t> record(kGroupRecordSize, 0);
  PutShortString(record, group_record::kName, group_record::kNameLength, group.name);
  PutU16(record, group_record::kSecurity, group.security);
  return record;
}

std::vector<uint8_t> EncodeMessageArea(const MessageAreaRecord& area) {
  std::vector<uint8_t> record(kMessageAreaRecordSize, 0);
  PutShortString(record, message_area::kName, message_area::kNameLength, area.name);
  PutU16(record, message_area::kSecurity, area.security);
  PutU16(record, message_area::kGroup, area.group);
  return record;
}

const CatalogKind& FileAreaCatalog() { return kFileAreas; }
const CatalogKind& FileGroupCatalog() { return kFileGroups; }
const CatalogKind& MessageAreaCatalog() { return kMessageAreas; }
const CatalogKind& MessageGroupCatalog() { return kMessageGroups; }

// The comparison is exact and case-sensitive, so "Name" finds nothing. The pointer leads into the
// kind's own table and must not outlive it.
const CatalogField* FindField(const CatalogKind& kind, std::string_view name) {
  for (const CatalogField& field : kind.fields)
    if (field.name == name) return &field;
  return nullptr;
}

std::string FieldText(Bytes record, const CatalogField& field) {
  switch (field.kind) {
    case FieldKind::kText:
      return GetShortString(record, field.offset, field.length);
    case FieldKind::kWord:
      return IntToStr(GetU16(record, field.offset));
    case FieldKind::kFlag:
      // Only the field's own bit is tested; other bits set in the same byte do not turn the answer
      // to "yes".
      return (GetU8(record, field.offset) & field.bit) != 0 ? "yes" : "no";
  }
  return {};
}

// Every check comes before the write, so a refused value leaves the record as it was. The error
// text is assigned only on failure, and the pointer must then be valid.
bool SetField(MutableBytes record, const CatalogField& field, std::string_view value, std::string* error) {
  const std::string named = "the " + std::string(field.name) + " field";
  switch (field.kind) {
    case FieldKind::kText:
      // Checked here because PutShortString would otherwise cut the text. A value of exactly the
      // field's length is accepted.
      if (value.size() > field.length) {
        *error = named + " holds at most " + IntToStr(static_cast<int64_t>(field.length)) + " characters; \"" +
                 std::string(value) + "\" has " + IntToStr(static_cast<int64_t>(value.size()));
        return false;
      }
      PutShortString(record, field.offset, field.length, value);
      return true;
    case FieldKind::kWord: {
      unsigned number = 0;
      // from_chars takes no sign or leading space and stops at the first character that is not a
      // digit. So "12x" yields 12 with end short of the value's end and is refused, "70000" parses
      // but exceeds 65535, and "007" is accepted as 7.
      auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), number);
      if (value.empty() || failure != std::errc() || end != value.data() + value.size() || number > 65535) {
        *error = named + " takes a number from 0 to 65535, not \"" + std::string(value) + "\"";
        return false;
      }
      PutU16(record, field.offset, static_cast<uint16_t>(number));
      return true;
    }
    case FieldKind::kFlag: {
      std::optional<bool> on = FlagValue(value);
      if (!on) {
        *error = named + " takes yes or no, not \"" + std::string(value) + "\"";
        return false;
      }
      uint8_t bits = GetU8(record, field.offset);
      // With bits 0x09 and a field bit of 0x08, "no" gives 0x09 & ~0x08 = 0x01 and "yes" leaves
      // 0x09. The operators work in int, hence the cast back to a byte.
      PutU8(record, field.offset, static_cast<uint8_t>(*on ? bits | field.bit : bits & ~field.bit));
      return true;
    }
  }
  return false;
}

// Defaults pass through the same parsing as typed values, but the result is dropped, so a default
// in a table must be one SetField accepts. A new file area gets group 1 and the new-files bit; its
// other bytes stay zero.
std::vector<uint8_t> NewRecord(const CatalogKind& kind) {
  std::vector<uint8_t> record(kind.recordSize, 0);
  std::string ignored;
  for (const CatalogField& field : kind.fields)
    if (!field.defaultValue.empty()) SetField(record, field, field.defaultValue, &ignored);
  return record;
}

std::string CatalogFilePath(std::string_view raDirectory, std::string_view name) {
  return WithSeparator(raDirectory) + std::string(name);
}

std::optional<std::vector<uint8_t>> ReadWholeCatalog(const CatalogKind& kind, std::string_view raDirectory,
                                                     bool missingIsEmpty, std::string* error) {
  const std::string path = CatalogFilePath(raDirectory, kind.fileName);
  std::vector<uint8_t> bytes;
  int failure = 0;
  if (!ReadFileBytes(path, &bytes, &failure)) {
    // Only a file that does not exist counts as empty. Any other failure, such as denied access,
    // stays an error, so an existing catalog is not mistaken for an empty one.
    if (failure == ENOENT && missingIsEmpty) return std::vector<uint8_t>{};
    *error = "cannot read " + path + ": " + OsErrorText(failure);
    return std::nullopt;
  }
  // A remainder means the record boundaries cannot be relied on: with 100-byte records, 250 bytes
  // would be 2 records and 50 bytes over. A file of zero bytes passes as an empty catalog.
  if (bytes.size() % kind.recordSize != 0) {
    *error = path + " holds " + IntToStr(static_cast<int64_t>(bytes.size())) + " bytes, not a whole number of " +
             IntToStr(static_cast<int64_t>(kind.recordSize)) + "-byte records (" +
             IntToStr(static_cast<int64_t>(bytes.size() / kind.recordSize)) + " records and " +
             IntToStr(static_cast<int64_t>(bytes.size() % kind.recordSize)) +
             " bytes over): a damaged or foreign file; nothing written";
    return std::nullopt;
  }
  return bytes;
}

// One lock on the directory serves all four catalogs, so writers of different catalogs also wait
// on or exclude each other.
bool LockCatalogs(std::string_view raDirectory, FileLock* lock, int* error) {
  return LockExclusive(WithSeparator(raDirectory), lock, error);
}

// Takes no lock itself. A caller that reads a catalog, edits it and writes it back should hold the
// lock from before the read, or another writer's change in between is lost.
bool ReplaceCatalogFile(std::string_view raDirectory, std::string_view name, std::span<const uint8_t> bytes,
                        int* error) {
  return ReplaceFile(CatalogFilePath(raDirectory, name), bytes, error);
}

bool WriteCatalogFile(std::string_view raDirectory, std::string_view name, std::span<const uint8_t> bytes,
                      int* error) {
  // Declared at function scope so that the lock object lives until the replacement has finished.
  FileLock lock;
  if (!LockCatalogs(raDirectory, &lock, error)) return false;
  return ReplaceCatalogFile(raDirectory, name, bytes, error);
}

}  // namespace kvr
