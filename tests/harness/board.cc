// The temporary board; see board.h. Files are written through plain
// descriptors opened close-on-exec, so no test file leaks into a door.
#include "tests/harness/board.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "board/catalog_records.h"
#include "platform/bytes.h"
#include "platform/process.h"

namespace kvr::harness {
namespace {

// Loops because write() may take only part of the data: each pass moves past the bytes already
// written. An interrupted call is tried again, and any other error returns false with errno still
// set for the caller. A size of 0 succeeds without a system call.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads errno when it is called, so it has to follow the failed call before anything else can
// change the value.
std::string ErrnoText(std::string_view what, std::string_view path) {
  return std::string(what) + " " + std::string(path) + ": " + std::strerror(errno);
}

}  // namespace

// The root is stored before the subdirectories are made, so if a mkdir fails, RemoveBoard can
// still delete what exists. If mkdtemp fails, the board is left as it was passed in.
bool MakeBoard(Board* board, std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the pattern would begin at the filesystem root.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kvr-board-XXXXXX";
  // mkdtemp replaces the six X characters in place, so from here on pattern is the real directory
  // name and the paths below can be built from it.
  if (mkdtemp(pattern.data()) == nullptr) {
    if (error != nullptr) *error = ErrnoText("mkdtemp", pattern);
    return false;
  }
  board->root = pattern;
  board->raDir = pattern + "/ra";
  board->programDir = pattern + "/prog";
  board->workDir = pattern + "/work";
  board->screenDump = pattern + "/screen.txt";
  for (const std::string* dir : {&board->raDir, &board->programDir, &board->workDir}) {
    if (mkdir(dir->c_str(), 0755) != 0) {
      if (error != nullptr) *error = ErrnoText("mkdir", *dir);
      return false;
    }
  }
  return true;
}

void RemoveBoard(const Board& board) {
  // An empty root marks a board that was never made. ScopedBoard's destructor relies on this after
  // a failed or skipped MakeBoard.
  if (board.root.empty()) return;
  // The error_code overload keeps remove_all from throwing on filesystem errors, which matters
  // because this runs inside a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(board.root, ignored);
}

std::string ProgramPath(const Board& board, std::string_view program) {
  return board.programDir + "/" + std::string(program);
}

// Copies by reading the whole program into memory and writing it out with mode 0755 so that it can
// be executed. The error texts depend on ReadFileText and WriteFileBytes leaving the errno of the
// failed call in place.
bool InstallProgram(const Board& board, std::string_view program, std::string* error) {
  // The programs are built beside the test binaries; CTest also names the
  // directory in KVR_BIN_DIR.
  const char* binDir = std::getenv("KVR_BIN_DIR");
  // An empty KVR_BIN_DIR is treated like a missing one, and the directory of the running test
  // binary is used instead.
  std::string dir = binDir != nullptr && *binDir != '\0' ? std::string(binDir)
                                                         : std::filesystem::path(kvr::RunningProgramPath()).parent_path().string();
  std::string source = dir + "/" + std::string(program);
  std::optional<std::string> bytes = ReadFileText(source);
  if (!bytes) {
    if (error != nullptr) *error = ErrnoText("read", source);
    return false;
  }
  std::string target = ProgramPath(board, program);
  if (!WriteFileBytes(target, *bytes, 0755)) {
    if (error != nullptr) *error = ErrnoText("write", target);
    return false;
  }
  return true;
}

std::vector<std::string> DorInfoLines(std::string_view portLine) {
  return {"KESTROVA BBS", "SYSOP", "NAME", std::string(portLine), "19200 BAUD,N,8,1", "0",
          "JOHN", "DOE", "Springfield", "1", "100", "120"};
}

// A short lineCount makes a truncated drop file: 3 stops after the sysop's last name, so the port
// line is missing, and 0 gives an empty file. Counts above 12 write the twelve lines.
bool WriteDorInfo(const Board& board, std::string_view portLine, size_t lineCount) {
  std::vector<std::string> lines = DorInfoLines(portLine);
  std::string text;
  for (size_t i = 0; i < lineCount && i < lines.size(); ++i) text += lines[i] + "\r\n";
  return WriteFileBytes(board.raDir + "/DORINFO1.DEF", text);
}

// Works on an image in place, so a test can change the fields of a record it has read or filled
// itself. The text fields go in as length-limited short strings, the numbers as 16-bit values.
void PutExitInfoFields(kvr::ExitInfoImage* image, const ExitInfoFields& fields) {
  namespace ei = kvr::exit_info;
  kvr::PutShortString(*image, ei::kUserName, ei::kNameLength, fields.name);
  kvr::PutShortString(*image, ei::kHandle, ei::kHandleLength, fields.handle);
  kvr::PutShortString(*image, ei::kLastDate, ei::kLastDateLength, fields.lastDate);
  kvr::PutU16(*image, ei::kSecurity, fields.security);
  kvr::PutU16(*image, ei::kScreenLength, fields.screenLength);
  kvr::PutU16(*image, ei::kFileArea, fields.fileArea);
  kvr::PutU16(*image, ei::kDownloadLimit, fields.downloadLimit);
  kvr::PutU16(*image, ei::kBaudRate, fields.baud);
}

kvr::ExitInfoImage MakeExitInfo(const ExitInfoFields& fields) {
  kvr::ExitInfoImage image{};
  PutExitInfoFields(&image, fields);
  return image;
}

bool WriteExitInfo(const Board& board, const kvr::ExitInfoImage& image, size_t totalSize) {
  std::string bytes(kvr::AsText(image));
  // Each filler byte depends on its offset, so a shifted or overwritten tail shows up in a
  // comparison: offset 256 gives 0xA5 and offset 257 gives 0xA4. A totalSize below the image's
  // size adds nothing and does not shorten the image.
  for (size_t i = bytes.size(); i < totalSize; ++i) bytes.push_back(static_cast<char>(0xA5 ^ (i & 0xFF)));
  return WriteFileBytes(board.raDir + "/EXITINFO.BBS", bytes);
}

std::optional<std::vector<uint8_t>> ReadExitInfo(const Board& board) {
  return ReadFileBytes(board.raDir + "/EXITINFO.BBS");
}

bool WriteConfig(const Board& board, const kvr::ConfigRecord& record, size_t byteCount) {
  // substr stops at the record's end when byteCount is larger, and the resize then supplies the
  // missing zero bytes. The file therefore has exactly byteCount bytes in both cases.
  std::string bytes(kvr::AsText(record.bytes).substr(0, byteCount));
  bytes.resize(byteCount, '\0');
  return WriteFileBytes(board.programDir + "/KVR.CFG", bytes);
}

namespace {

// Takes the encoders' byte vectors. The calls above that need the library's function of the same
// name write kvr::AsText in full.
std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The span covers the record's present size and cannot grow it, so the string must already have
// its full length before a field is put in.
void PutText(std::string* record, size_t offset, size_t capacity, std::string_view text) {
  kvr::PutShortString(std::span(reinterpret_cast<uint8_t*>(record->data()), record->size()), offset, capacity, text);
}

}  // namespace

// The encoder builds the layout, so tests and board code share one definition of the record.
// Records made here can be joined and passed to WriteRaFile as a catalog.
std::string FileAreaRecordBytes(const FileAreaFields& fields) {
  return AsText(kvr::EncodeFileArea({.name = fields.name,
                                     .attributes = fields.attributes,
                                     .directory = fields.directory,
                                     .group = fields.group,
                                     .groupFlags = fields.groupFlags,
                                     .security = fields.security}));
}

std::string GroupRecordBytes(std::string_view name, uint16_t security) {
  return AsText(kvr::EncodeGroup({.name = std::string(name), .security = security}));
}

std::string MessageAreaRecordBytes(std::string_view name, uint16_t security, uint16_t group) {
  return AsText(kvr::EncodeMessageArea({.name = std::string(name), .security = security, .group = group}));
}

bool WriteRaFile(const Board& board, std::string_view name, std::string_view bytes) {
  return WriteFileBytes(board.raDir + "/" + std::string(name), bytes);
}

std::string TagFileBytes(std::string_view header, const std::vector<std::string>& names, uint8_t tail) {
  // The header is cut or zero-padded to exactly 101 bytes, which keeps the first record at offset
  // 101. Two names give 101 + 2 * 101 = 303 bytes.
  std::string bytes(header.substr(0, 101));
  bytes.resize(101, '\0');
  for (const std::string& name : names) {
    // The record is filled with tail first and the name is laid over its start, so the bytes
    // behind the name field keep the tail value.
    std::string record(101, static_cast<char>(tail));
    PutText(&record, 0, 12, name);
    bytes += record;
  }
  return bytes;
}

bool WriteBoardFile(const Board& board, std::string_view relativePath, std::string_view bytes) {
  // relativePath must not start with a slash: joining an absolute path replaces the root instead
  // of extending it.
  std::filesystem::path path = std::filesystem::path(board.root) / relativePath;
  // A failure to create the directories is not reported here; it surfaces when WriteFileBytes
  // cannot open the file.
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  return WriteFileBytes(path.string(), bytes);
}

std::optional<std::vector<uint8_t>> ReadFileBytes(std::string_view path) {
  std::optional<std::string> text = ReadFileText(path);
  if (!text) return std::nullopt;
  return std::vector<uint8_t>(text->begin(), text->end());
}

// An empty file gives an empty string, while nullopt means that opening or reading failed. Bytes
// are returned unchanged, including zero bytes and CR LF.
std::optional<std::string> ReadFileText(std::string_view path) {
  std::string name(path);
  int fd;
  do fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may overwrite errno, so the read error is kept across it for callers that print
      // it.
      int saved = errno;
      close(fd);
      errno = saved;
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}

// Returns true only when all bytes were written and close() succeeded as well, since some write
// errors are reported only at close.
bool WriteFileBytes(std::string_view path, std::string_view bytes, unsigned mode) {
  std::string name(path);
  int fd;
  // O_TRUNC empties an existing file, which keeps its old permissions; mode applies only when the
  // file is created, and the umask is taken off it.
  do fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  bool written = WriteAll(fd, bytes.data(), bytes.size());
  int saved = errno;
  if (close(fd) != 0 && written) return false;   // close sets errno itself
  if (!written) errno = saved;
  return written;
}

// Lists one level only, without "." and "..". The set gives a sorted order, so results compare
// equal whatever order the directory returns.
std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace kvr::harness
