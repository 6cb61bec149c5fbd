// kvr_board's catalog commands; see board_catalog_edit.h.
#include "tools/board_catalog_edit.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/charset.h"
#include "platform/files.h"
#include "platform/held_file.h"
#include "platform/names.h"
#include "platform/text.h"

namespace kvr::board_tool {
namespace {

// Edits and prints catalogs that are flat runs of equal-sized records, where a record's number is
// just its place in the file, counted from 1. A change takes the lock and reads the whole catalog
// through Open, checks the number where one is given, edits the bytes in memory and hands them to
// Write; a step that fails returns its exit code and nothing after it runs. Because of this, an
// edit that goes wrong halfway is simply dropped with the buffer. Listing and showing give up the
// lock once the bytes are read and print them through the kind's table of fields.
std::string Number(size_t value) { return IntToStr(static_cast<int64_t>(value)); }

// A catalog read under its lock, for one command.
struct OpenCatalog {
  // Part of the catalog so that it stays with the bytes until the command returns; ListRecords and
  // ShowRecord release it sooner.
  FileLock lock;
  std::vector<uint8_t> bytes;
  // The number of records as read. Adding or erasing one leaves it unchanged, and AddRecord and
  // RemoveRecord rely on that old value in their messages.
  size_t count = 0;
};

// AddRecord alone passes true for missingIsEmpty, so that a first record can be added where there
// is no catalog file yet. On failure the message is already printed and the caller only passes the
// code on.
int Open(const CatalogKind& kind, const std::string& ra, bool missingIsEmpty, OpenCatalog* catalog, Streams io) {
  int failure = 0;
  // The lock has to come before the read: a change written by another command between the two
  // would be undone when this one writes its older bytes back.
  if (!LockCatalogs(ra, &catalog->lock, &failure)) {
    io.err << "kvr_board: cannot use the RA directory " << ra << ": " << OsErrorText(failure) << "\n";
    return kFailure;
  }
  std::string error;
  std::optional<std::vector<uint8_t>> bytes = ReadWholeCatalog(kind, ra, missingIsEmpty, &error);
  if (!bytes) {
    io.err << "kvr_board: " << error << "\n";
    return kFailure;
  }
  catalog->bytes = std::move(*bytes);
  catalog->count = catalog->bytes.size() / kind.recordSize;
  return kOk;
}

// The view points into catalog->bytes and is valid only until they are resized. The number is not
// checked here and must be 1 to count: with records of 100 bytes, number 3 is bytes 200 to 299.
MutableBytes Record(const CatalogKind& kind, OpenCatalog* catalog, size_t number) {
  return MutableBytes(catalog->bytes).subspan((number - 1) * kind.recordSize, kind.recordSize);
}

// Run this before Record with a number from the command line: 0 would make the unsigned number - 1
// wrap around. An empty catalog refuses every number.
int CheckNumber(const CatalogKind& kind, const OpenCatalog& catalog, size_t number, Streams io) {
  if (number >= 1 && number <= catalog.count) return kOk;
  io.err << "kvr_board: there is no " << kind.what << " " << number << ": " << kind.fileName << " holds "
         << catalog.count << " record" << (catalog.count == 1 ? "" : "s") << "\n";
  return kFailure;
}

// Replaces the whole file even when one field changed, since a removal or a move shifts other
// records too.
int Write(const CatalogKind& kind, const std::string& ra, const OpenCatalog& catalog, Streams io) {
  int failure = 0;
  if (ReplaceCatalogFile(ra, kind.fileName, catalog.bytes, &failure)) return kOk;
  io.err << "kvr_board: cannot write " << CatalogFilePath(ra, kind.fileName) << ": " << OsErrorText(failure)
         << " (the old file is as it was)\n";
  return kFailure;
}

// A directory text as the doors read it: ending in a separator, and a
// relative host path made absolute (the doors run in other directories).
std::string DirectoryValue(std::string_view typed) {
  std::string text(typed);
  // An empty text means no directory and must stay empty: a separator added to it would name a
  // root, and front() and back() below need a character.
  if (text.empty()) return text;
  // A backslash, or a colon in second place, marks a DOS path, which is not joined to the host's
  // current directory. Run in /home/bbs, "uploads" becomes "/home/bbs/uploads/", while "C:\FILES"
  // only gains its closing backslash.
  bool dosText = text.find('\\') != std::string::npos || (text.size() >= 2 && text[1] == ':');
  if (!dosText && text.front() != '/') text = CurrentDirectory() + "/" + text;
  if (text.back() != '/' && text.back() != '\\') text += text.front() == '/' ? '/' : '\\';
  return text;
}

}  // namespace

// Makes the missing directories from the top down, as each needs its parent: "/a/b" is tried as
// "/a", then "/a/b". Starting at 1 keeps the leading slash from being tried as an empty name.
// Directories made before a failure stay.
bool MakeDirectories(const std::string& hostPath, int* error) {
  for (size_t at = 1; at <= hostPath.size(); ++at) {
    if (at < hostPath.size() && hostPath[at] != '/') continue;
    std::string part = hostPath.substr(0, at);
    // Kept apart from *error, because a prefix that is missing is the normal case here and not a
    // failure to pass on.
    int kindError = 0;
    if (KindOfPath(part, &kindError) == PathKind::kDirectory) continue;
    if (!MakeDirectory(part, error)) return false;
  }
  return true;
}

namespace {

// A directory field's value on disk: a missing directory is a warning (or
// made), one that is not a readable directory an error.
int CheckDirectory(const CatalogField& field, const std::string& value, const EditOptions& options, Streams io) {
  if (value.empty()) return kOk;
  // Closing slashes come off so that the directory itself is looked up and made; a lone "/" is
  // kept, as it would otherwise become an empty path.
  std::string host = HostPath(value);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  int failure = 0;
  switch (KindOfPath(host, &failure)) {
    case PathKind::kMissing:
      if (!options.createDirectories) {
        io.err << "kvr_board: warning: the " << field.name << " " << value
               << " does not exist (--create makes it)\n";
        // The command goes on and stores the name of a directory that is not there.
        return kOk;
      }
      if (!MakeDirectories(host, &failure)) {
        io.err << "kvr_board: cannot make the " << field.name << " " << value << ": " << OsErrorText(failure)
               << "; nothing written\n";
        return kFailure;
      }
      io.out << "made the directory " << host << "\n";
      return kOk;
    case PathKind::kDirectory: {
      std::string hostDir;
      // Being a directory does not mean it can be read, so a search for *.* is tried; the host
      // name it yields is not used.
      if (FindNames(WithSeparator(value) + "*.*", &hostDir)) return kOk;
      io.err << "kvr_board: the " << field.name << " " << value << " cannot be read; nothing written\n";
      return kFailure;
    }
    case PathKind::kRegular:
    case PathKind::kLink:
    case PathKind::kOther:
      break;
  }
  io.err << "kvr_board: the " << field.name << " " << value << " is not a directory; nothing written\n";
  return kFailure;
}

// Sets the given fields in the record; a value that does not fit is a usage error.
int Apply(MutableBytes record, const FieldValues& values, const EditOptions& options, Streams io) {
  // Two passes: all fields are set before a directory is looked at, so a value refused as a usage
  // error cannot leave directories behind that --create had made. A record half set at a failure
  // is never written, as the callers return at once.
  for (const auto& [field, typed] : values) {
    // Directory texts do not go through BoardText and keep the bytes typed, since they name host
    // paths.
    std::string value = field->isDirectory ? DirectoryValue(typed)
                                           : field->kind == FieldKind::kText ? BoardText(typed) : typed;
    std::string error;
    // A character code page 437 lacks would become "?": refused, like a text too long.
    if (field->kind == FieldKind::kText && !field->isDirectory &&
        std::count(value.begin(), value.end(), '?') > std::count(typed.begin(), typed.end(), '?')) {
      // Comparing counts lets a typed "?" through: "Why?" has one before and after, while one lost
      // character beside it makes two.
      io.err << "kvr_board: the " << field->name << " field \"" << typed
             << "\" holds a character that code page 437 does not have; nothing written\n";
      return kUsage;
    }
    if (!SetField(record, *field, value, &error)) {
      io.err << "kvr_board: " << error << "; nothing written\n";
      return kUsage;
    }
  }
  // The text is read back from the record, so the directory checked is the one that will be
  // stored.
  for (const auto& [field, typed] : values)
    if (field->isDirectory)
      if (int code = CheckDirectory(*field, FieldText(record, *field), options, io); code != kOk) return code;
  return kOk;
}

// Directories are returned as stored, matching Apply, which did not convert them to code page 437.
std::string Shown(Bytes record, const CatalogField& field) {
  std::string text = FieldText(record, field);
  return field.kind == FieldKind::kText && !field.isDirectory ? TerminalText(text) : text;
}

// The ordered object keeps insertion order: the number first, then the fields as the table has
// them. Words become JSON numbers and flags true or false.
nlohmann::ordered_json RecordJson(const CatalogKind& kind, Bytes record, size_t number) {
  nlohmann::ordered_json object;
  object["number"] = number;
  for (const CatalogField& field : kind.fields) {
    switch (field.kind) {
      case FieldKind::kText:
        object[std::string(field.name)] = Shown(record, field);
        break;
      case FieldKind::kWord:
        object[std::string(field.name)] = GetU16(record, field.offset);
        break;
      case FieldKind::kFlag:
        // The mask picks one bit of the byte: with the bit 0x04, a byte of 0x05 gives true and
        // 0x03 gives false.
        object[std::string(field.name)] = (GetU8(record, field.offset) & field.bit) != 0;
        break;
    }
  }
  return object;
}

// A directory text may hold bytes that are not UTF-8, on which dump would throw by default;
// replace puts a substitute character there instead.
std::string JsonText(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The columns of `list`: each text as wide as the longest of the listing
// (texts are code page 437, one column a byte).
using ColumnWidths = std::vector<size_t>;   // one per field of the kind

// Measures stored bytes, not the UTF-8 printed, where one character can take several. Words, flags
// and the name keep the width 0, which RecordLine does not read.
ColumnWidths TextWidths(const CatalogKind& kind, const std::vector<Bytes>& records) {
  ColumnWidths widths(kind.fields.size(), 0);
  for (Bytes record : records)
    for (size_t i = 0; i < kind.fields.size(); ++i)
      if (kind.fields[i].kind == FieldKind::kText && kind.fields[i].name != "name")
        widths[i] = std::max(widths[i], FieldText(record, kind.fields[i]).size());
  return widths;
}

// One line of `list`: the number, the name in its 40 columns, then the
// texts padded to their column, the numbers, and each flag's name where it
// is set (blanks of its width where not), so the columns stay in line.
std::string RecordLine(const CatalogKind& kind, Bytes record, size_t number, const ColumnWidths& widths) {
  // Right-aligned in five columns: 42 gets three blanks before it. The test keeps the unsigned
  // subtraction from wrapping when the number is longer.
  std::string digits = Number(number);
  std::string line = std::string(digits.size() < 5 ? 5 - digits.size() : 0, ' ') + digits + "  ";
  for (size_t i = 0; i < kind.fields.size(); ++i) {
    const CatalogField& field = kind.fields[i];
    if (field.name == "name") {
      std::string name = FieldText(record, field);
      line += TerminalText(name) + std::string(field.length > name.size() ? field.length - name.size() : 0, ' ');
      continue;
    }
    switch (field.kind) {
      case FieldKind::kText:
        // The subtraction cannot wrap as long as the widths were measured by TextWidths over a set
        // of records that includes this one.
        line += "  " + Shown(record, field) + std::string(widths[i] - FieldText(record, field).size(), ' ');
        break;
      case FieldKind::kWord:
        line += "  " + std::string(field.name) + " " + FieldText(record, field);
        break;
      case FieldKind::kFlag:
        line += "  " + ((GetU8(record, field.offset) & field.bit) != 0 ? std::string(field.name)
                                                                         : std::string(field.name.size(), ' '));
        break;
    }
  }
  // Cuts the blanks that unset flags leave at the end. The digits are always there, so a last
  // non-blank is found.
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

std::string Name(const CatalogKind& kind, Bytes record) {
  const CatalogField* field = FindField(kind, "name");
  return field == nullptr ? std::string() : "\"" + TerminalText(FieldText(record, *field)) + "\"";
}

// "records 4 to 7 are now 3 to 6", or one record's move.
std::string Renumbered(size_t firstOld, size_t lastOld, size_t firstNew) {
  // The range keeps its length: 5 to 9 starting anew at 4 ends at 4 + (9 - 5) = 8. lastOld must
  // not be below firstOld.
  size_t lastNew = firstNew + (lastOld - firstOld);
  if (firstOld == lastOld) return "record " + Number(firstOld) + " is now " + Number(firstNew);
  return "records " + Number(firstOld) + " to " + Number(lastOld) + " are now " + Number(firstNew) + " to " +
         Number(lastNew);
}

// A CD-ROM area's list is named by its number: say which list to rename.
void NoteCdRomLists(const CatalogKind& kind, const OpenCatalog& catalog,
                    const std::vector<std::pair<size_t, size_t>>& moved, Streams io) {
  // Kinds are compared by address, so callers must pass the object that FileAreaCatalog returns
  // and not a copy of it.
  if (&kind != &FileAreaCatalog()) return;
  for (const auto& [from, to] : moved) {
    // The bytes are already in their new order, so the record is found at its new number.
    Bytes record = Bytes(catalog.bytes).subspan((to - 1) * kind.recordSize, kind.recordSize);
    if ((GetU8(record, file_area::kAttributes) & kAreaCdRom) != 0)
      io.out << "note: file area " << to << " is on CD-ROM: rename its list CDROM\\FILES." << from
             << " to CDROM\\FILES." << to << "\n";
  }
}

}  // namespace

// Only 0x20 to 0x7E are copied as they are; control codes and 0x7F are looked up as glyphs, just
// like the upper half.
std::string TerminalText(std::string_view cp437) {
  std::string text;
  for (char c : cp437) {
    uint8_t byte = static_cast<uint8_t>(c);
    if (byte >= 0x20 && byte < 0x7F)
      text += c;
    else
      text += Cp437Glyph(byte);
  }
  return text;
}

std::string BoardText(std::string_view typed) {
  std::optional<std::string> cp437 = Cp437FromUtf8(typed);
  return cp437 ? *cp437 : std::string(typed);
}

int AddRecord(const CatalogKind& kind, const std::string& ra, const FieldValues& values,
              const EditOptions& options, Streams io) {
  OpenCatalog catalog;
  if (int code = Open(kind, ra, true, &catalog, io); code != kOk) return code;
  // Tested before Apply, so that a full catalog does not first lead to directories being made.
  if (catalog.count >= kMaxRecordNumber) {
    io.err << "kvr_board: " << kind.fileName << " is full (" << kMaxRecordNumber << " records)\n";
    return kFailure;
  }
  // The record is built in its own buffer and joins the catalog only once Apply has accepted each
  // value.
  std::vector<uint8_t> record = NewRecord(kind);
  if (int code = Apply(record, values, options, io); code != kOk) return code;
  catalog.bytes.insert(catalog.bytes.end(), record.begin(), record.end());
  if (int code = Write(kind, ra, catalog, io); code != kOk) return code;
  io.out << "added " << kind.what << " " << catalog.count + 1 << " " << Name(kind, record) << "\n";
  return kOk;
}

int SetRecord(const CatalogKind& kind, const std::string& ra, size_t number, const FieldValues& values,
              const EditOptions& options, Streams io) {
  OpenCatalog catalog;
  if (int code = Open(kind, ra, false, &catalog, io); code != kOk) return code;
  if (int code = CheckNumber(kind, catalog, number, io); code != kOk) return code;
  // Apply edits the catalog's bytes in place through this view, so fields that were not given keep
  // their old bytes.
  if (int code = Apply(Record(kind, &catalog, number), values, options, io); code != kOk) return code;
  if (int code = Write(kind, ra, catalog, io); code != kOk) return code;
  io.out << "changed " << kind.what << " " << number << " " << Name(kind, Record(kind, &catalog, number)) << "\n";
  return kOk;
}

int RemoveRecord(const CatalogKind& kind, const std::string& ra, size_t number, Streams io) {
  OpenCatalog catalog;
  if (int code = Open(kind, ra, false, &catalog, io); code != kOk) return code;
  if (int code = CheckNumber(kind, catalog, number, io); code != kOk) return code;
  // Taken before the erase, after which this place holds the next record or none.
  std::string name = Name(kind, Record(kind, &catalog, number));
  auto start = catalog.bytes.begin() + static_cast<ptrdiff_t>((number - 1) * kind.recordSize);
  catalog.bytes.erase(start, start + static_cast<ptrdiff_t>(kind.recordSize));
  if (int code = Write(kind, ra, catalog, io); code != kOk) return code;
  io.out << "removed " << kind.what << " " << number << " " << name << "\n";
  if (number == catalog.count) {
    io.out << "no other record was renumbered\n";
    return kOk;
  }
  io.out << Renumbered(number + 1, catalog.count, number) << "\n";
  std::vector<std::pair<size_t, size_t>> moved;
  // With 5 records and number 2 removed, the pairs are 3 to 2, 4 to 3 and 5 to 4.
  for (size_t old = number + 1; old <= catalog.count; ++old) moved.emplace_back(old, old - 1);
  NoteCdRomLists(kind, catalog, moved, io);
  return kOk;
}

int MoveRecord(const CatalogKind& kind, const std::string& ra, size_t from, size_t to, Streams io) {
  OpenCatalog catalog;
  if (int code = Open(kind, ra, false, &catalog, io); code != kOk) return code;
  if (int code = CheckNumber(kind, catalog, from, io); code != kOk) return code;
  if (int code = CheckNumber(kind, catalog, to, io); code != kOk) return code;
  if (from == to) {
    io.out << kind.what << " " << from << " stays where it is; nothing written\n";
    return kOk;
  }
  std::string name = Name(kind, Record(kind, &catalog, from));
  // Also good for count + 1, the end of the bytes, which the rotations need when the last record
  // takes part.
  auto at = [&](size_t number) { return catalog.bytes.begin() + static_cast<ptrdiff_t>((number - 1) * kind.recordSize); };
  std::vector<std::pair<size_t, size_t>> moved{{from, to}};
  if (from < to) {
    // Brings the records after `from` forward by one and puts `from` behind them: moving 2 to 4
    // turns A B C D E into A C D B E.
    std::rotate(at(from), at(from + 1), at(to + 1));
    for (size_t old = from + 1; old <= to; ++old) moved.emplace_back(old, old - 1);
  } else {
    // The mirror case: moving 4 to 2 turns A B C D E into A D B C E.
    std::rotate(at(to), at(from), at(from + 1));
    for (size_t old = to; old < from; ++old) moved.emplace_back(old, old + 1);
  }
  if (int code = Write(kind, ra, catalog, io); code != kOk) return code;
  io.out << "moved " << kind.what << " " << name << ": " << Renumbered(from, from, to) << "; "
         << (from < to ? Renumbered(from + 1, to, from) : Renumbered(to, from - 1, to + 1)) << "\n";
  NoteCdRomLists(kind, catalog, moved, io);
  return kOk;
}

int ListRecords(const CatalogKind& kind, const std::string& ra, bool json, Streams io) {
  OpenCatalog catalog;
  if (int code = Open(kind, ra, false, &catalog, io); code != kOk) return code;
  // The bytes are this command's own copy by now, so slow output need not keep other commands
  // waiting.
  ReleaseLock(&catalog.lock);
  std::vector<Bytes> records;
  // These are views, so catalog.bytes must stay as it is until the printing is done.
  for (size_t number = 1; number <= catalog.count; ++number) records.push_back(Record(kind, &catalog, number));
  if (json) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (size_t i = 0; i < records.size(); ++i) all.push_back(RecordJson(kind, records[i], i + 1));
    io.out << JsonText(all) << "\n";
    return kOk;
  }
  const ColumnWidths widths = TextWidths(kind, records);
  for (size_t i = 0; i < records.size(); ++i) io.out << RecordLine(kind, records[i], i + 1, widths) << "\n";
  return kOk;
}

int ShowRecord(const CatalogKind& kind, const std::string& ra, size_t number, bool json, Streams io) {
  OpenCatalog catalog;
  if (int code = Open(kind, ra, false, &catalog, io); code != kOk) return code;
  ReleaseLock(&catalog.lock);
  if (int code = CheckNumber(kind, catalog, number, io); code != kOk) return code;
  Bytes record = Record(kind, &catalog, number);
  if (json) {
    io.out << JsonText(RecordJson(kind, record, number)) << "\n";
    return kOk;
  }
  io.out << "number: " << number << "\n";
  for (const CatalogField& field : kind.fields) io.out << field.name << ": " << Shown(record, field) << "\n";
  return kOk;
}

}  // namespace kvr::board_tool
