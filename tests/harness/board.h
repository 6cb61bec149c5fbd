// The end-to-end tests' temporary board: a fresh directory tree under $TMPDIR
// (or /tmp) with the RA directory, the program directory and the node's work
// directory, and writers for the drop files and KVR.CFG. Files hold code page
// 437 bytes as written; drop file lines end in CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board/exit_info.h"
#include "door/config.h"

namespace kvr::harness {

// The paths of one temporary board.
struct Board {
  std::string root;         // the board's top directory, the doors' default current directory
  std::string raDir;        // <root>/ra: RA, the drop files and RA.LOG
  std::string programDir;   // <root>/prog: the installed programs and KVR.CFG beside them
  std::string workDir;      // <root>/work: KVR_WORK
  std::string screenDump;   // <root>/screen.txt: KVR_SCREEN_DUMP
};

// Creates a fresh board and its three directories; false with a message on failure.
bool MakeBoard(Board* board, std::string* error);

// Removes the board's whole tree (nothing when the board was never made).
void RemoveBoard(const Board& board);

// Removes its board when it goes out of scope.
struct ScopedBoard {
  Board board;
  ScopedBoard() = default;
  ScopedBoard(const ScopedBoard&) = delete;
  ScopedBoard& operator=(const ScopedBoard&) = delete;
  ~ScopedBoard() { RemoveBoard(board); }
};

// The installed copy of a program: <programDir>/<program>.
std::string ProgramPath(const Board& board, std::string_view program);

// Copies the built program from $KVR_BIN_DIR into the program directory, so
// that it finds the board's KVR.CFG beside itself.
bool InstallProgram(const Board& board, std::string_view program, std::string* error);

// The twelve lines of a DORINFO1.DEF whose fourth line is `portLine`: board
// name, sysop first and last name, port, baud, 0, caller's first and last
// name, city, graphics, security, minutes left.
std::vector<std::string> DorInfoLines(std::string_view portLine);

// Writes <raDir>/DORINFO1.DEF with the first `lineCount` lines above.
bool WriteDorInfo(const Board& board, std::string_view portLine, size_t lineCount = 12);

// The caller's fields the tests set in EXITINFO.BBS.
struct ExitInfoFields {
  std::string name = "JOHN DOE";
  std::string handle = "JD";
  std::string lastDate = "01-15-24";   // MM-DD-YY
  uint16_t security = 100;
  uint16_t screenLength = 24;
  uint16_t fileArea = 1;
  uint16_t downloadLimit = 500;        // kilobytes
  uint16_t baud = 19200;
};

// Writes the fields at their offsets; every other byte stays as it is.
void PutExitInfoFields(kvr::ExitInfoImage* image, const ExitInfoFields& fields);

// A zeroed record with the fields set.
kvr::ExitInfoImage MakeExitInfo(const ExitInfoFields& fields = {});

// Writes <raDir>/EXITINFO.BBS: the image, then up to `totalSize` bytes of a
// fixed pattern after it (a longer record from a newer board).
bool WriteExitInfo(const Board& board, const kvr::ExitInfoImage& image,
                   size_t totalSize = kvr::kExitInfoSize);

// The bytes of <raDir>/EXITINFO.BBS as they are, whatever their number.
std::optional<std::vector<uint8_t>> ReadExitInfo(const Board& board);

// Writes <programDir>/KVR.CFG: the first `byteCount` bytes of the record
// (a larger count pads with zero bytes).
bool WriteConfig(const Board& board, const kvr::ConfigRecord& record,
                 size_t byteCount = kvr::kConfigSize);

// One record of FILES.RA, encoded by the board's catalog writer
// (board/catalog_records); an area of group 1 unless the test says otherwise.
struct FileAreaFields {
  std::string name{};
  std::string directory{};
  uint16_t group = 1;
  uint16_t security = 0;
  uint8_t attributes = 0;
  uint8_t groupFlags = 0;   // bit 0: listed in every group
};
std::string FileAreaRecordBytes(const FileAreaFields& fields);

// One record of FGROUPS.RA or MGROUPS.RA, and one of MESSAGES.RA, by the same writer.
std::string GroupRecordBytes(std::string_view name, uint16_t security = 0);
std::string MessageAreaRecordBytes(std::string_view name, uint16_t security = 0, uint16_t group = 1);

// Writes <raDir>/<name> (a catalog: the records joined).
bool WriteRaFile(const Board& board, std::string_view name, std::string_view bytes);

// A tag file BBSTAGFL.1: the 101-byte header, then one 101-byte record per
// name (text[12] in bytes 0 to 12, `tail` in bytes 13 to 100).
std::string TagFileBytes(std::string_view header, const std::vector<std::string>& names, uint8_t tail = 0);

// Writes a file at a path relative to the board's root, creating the
// directories on the way.
bool WriteBoardFile(const Board& board, std::string_view relativePath, std::string_view bytes);

// A file's bytes (absolute path, or relative to the test's directory).
std::optional<std::vector<uint8_t>> ReadFileBytes(std::string_view path);
std::optional<std::string> ReadFileText(std::string_view path);

// The names of the entries of a directory; throws std::filesystem::filesystem_error when it cannot
// be read, so that a missing directory fails the test.
std::set<std::string> NamesIn(const std::string& dir);

// Creates or replaces a file with the bytes; mode as for open().
bool WriteFileBytes(std::string_view path, std::string_view bytes, unsigned mode = 0644);

}  // namespace kvr::harness
