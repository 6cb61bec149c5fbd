// kvr_board's catalog commands (area, group, msgarea, msggroup): one record
// added, changed, removed, moved, listed or shown, for any of the four
// catalogs through its table of fields (board/catalog_records). Every change
// reads the whole catalog, checks it, and writes it back beside the old file
// under the catalogs' lock; a catalog that is not a whole number of records
// is refused before anything is written. Messages go to `out` and `err`;
// each command returns the program's exit code.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "board/catalog_records.h"

namespace kvr::board_tool {

enum ExitCode : int { kOk = 0, kFailure = 1, kUsage = 2 };

// The fields given on the command line, in the table's order.
using FieldValues = std::vector<std::pair<const CatalogField*, std::string>>;

struct Streams {
  std::ostream& out;
  std::ostream& err;
};

// Directory fields: a directory that does not exist is a warning, or made
// when `createDirectories`.
struct EditOptions {
  bool createDirectories = false;
};

int AddRecord(const CatalogKind& kind, const std::string& ra, const FieldValues& values,
              const EditOptions& options, Streams io);
int SetRecord(const CatalogKind& kind, const std::string& ra, size_t number, const FieldValues& values,
              const EditOptions& options, Streams io);
int RemoveRecord(const CatalogKind& kind, const std::string& ra, size_t number, Streams io);
int MoveRecord(const CatalogKind& kind, const std::string& ra, size_t from, size_t to, Streams io);
int ListRecords(const CatalogKind& kind, const std::string& ra, bool json, Streams io);
int ShowRecord(const CatalogKind& kind, const std::string& ra, size_t number, bool json, Streams io);

// Makes the directory (a host path) and the missing ones above it.
bool MakeDirectories(const std::string& hostPath, int* error);

// A code page 437 text for a UTF-8 terminal, and the reverse for what the
// sysop types (a text that is not UTF-8 is taken as it is).
std::string TerminalText(std::string_view cp437);
std::string BoardText(std::string_view typed);

}  // namespace kvr::board_tool
