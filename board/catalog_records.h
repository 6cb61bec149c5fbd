// Writing the board's four catalogs: whole records encoded from their
// fields, and each catalog described as a table of the fields the doors read
// (name, offset, kind), so that one editor serves all four. A field is
// changed in place in a record's bytes; every byte no field names stays as it
// was. A catalog is replaced as a whole: written beside the old file and
// renamed over it, under the lock on the BBS directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/catalogs.h"
#include "platform/bytes.h"
#include "platform/files.h"

namespace kvr {

// One whole record, every byte a field does not name zero; texts are cut
// to their fields (callers that must not cut check FieldFits first).
std::vector<uint8_t> EncodeFileArea(const FileAreaRecord& area);
std::vector<uint8_t> EncodeGroup(const GroupRecord& group);     // FGROUPS.RA and MGROUPS.RA
std::vector<uint8_t> EncodeMessageArea(const MessageAreaRecord& area);

enum class FieldKind {
  kText,   // a ShortString of `length` characters
  kWord,   // a 16-bit unsigned number
  kFlag,   // one bit (`bit`) of a byte
};

struct CatalogField {
  std::string_view name;          // the option and JSON key: "name", "security", "cdrom"
  FieldKind kind;
  size_t offset;
  size_t length = 0;              // kText: characters
  uint8_t bit = 0;                // kFlag: the bit's value
  std::string_view about;         // one line for --help
  std::string_view defaultValue;  // what a new record gets ("" : zero)
  bool isDirectory = false;       // a directory text the tool checks on disk
};

struct CatalogKind {
  std::string_view fileName;      // "FILES.RA"
  std::string_view what;          // "file area": for messages
  size_t recordSize;
  std::span<const CatalogField> fields;
};

const CatalogKind& FileAreaCatalog();
const CatalogKind& FileGroupCatalog();
const CatalogKind& MessageAreaCatalog();
const CatalogKind& MessageGroupCatalog();

// The field of that name; nullptr when the catalog has none.
const CatalogField* FindField(const CatalogKind& kind, std::string_view name);

// A field's value as text: the text, the number in decimal, "yes" or "no".
std::string FieldText(Bytes record, const CatalogField& field);

// Sets a field from its text (a number 0 to 65535; yes/no, on/off, 1/0 for
// a flag; a text of at most the field's length, never cut). Only the field's
// own bytes change (a flag: its bit). False with a message naming the field.
bool SetField(MutableBytes record, const CatalogField& field, std::string_view value, std::string* error);

// A new record of the catalog: zeros, then each field's default.
std::vector<uint8_t> NewRecord(const CatalogKind& kind);

// The catalog file read whole, checked to be a whole number of records;
// nullopt with a message naming the file otherwise. A missing file is an
// empty catalog when `missingIsEmpty`.
std::optional<std::vector<uint8_t>> ReadWholeCatalog(const CatalogKind& kind, std::string_view raDirectory,
                                                     bool missingIsEmpty, std::string* error);

// Holds the lock on the BBS directory under which catalogs are replaced.
bool LockCatalogs(std::string_view raDirectory, FileLock* lock, int* error);

// Writes `bytes` as the catalog file `name` of the BBS directory, beside the
// old one and renamed over it; the caller holds the catalogs' lock.
bool ReplaceCatalogFile(std::string_view raDirectory, std::string_view name, std::span<const uint8_t> bytes,
                        int* error);

// ReplaceCatalogFile under the catalogs' lock, taken for this one write.
bool WriteCatalogFile(std::string_view raDirectory, std::string_view name, std::span<const uint8_t> bytes,
                      int* error);

// The catalog file's path text in that BBS directory.
std::string CatalogFilePath(std::string_view raDirectory, std::string_view name);

}  // namespace kvr
