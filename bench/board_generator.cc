// The benchmark board; see board_generator.h. Files are sparse (their size
// set with ftruncate), so a million of them cost inodes but no blocks.
#include "bench/board_generator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>

#include "board/protocol_table.h"
#include "door/config.h"
#include "platform/bytes.h"
#include "tests/harness/board.h"

namespace kvr::bench {
namespace {

// Each Generator and the payload start from this seed, so the same shape gives the same draws and
// the same files again. Anything that adds, drops or reorders a draw changes all that follows it.
constexpr uint64_t kSeed = 19950613;
// First number of the stamp that ShapeText writes. Raise it whenever the generator's output
// changes for an unchanged shape; otherwise EnsureBoard finds the old stamp equal and keeps the
// old files.
constexpr int kShapeVersion = 2;
constexpr int kDownloadShapeVersion = 2;
// File dates spread over the two years up to 31 March 2024, 12:00 UTC.
constexpr int64_t kNewestTime = 1711886400;
// 730 days in seconds, 63072000. Dates are kNewestTime minus a remainder below this, so no file is
// newer than kNewestTime.
constexpr int64_t kDateSpan = 730LL * 86400;

// The array length is fixed at 40 and Words() draws an index over all of it: with a word removed
// but the length kept, the last entry would be empty and be drawn too.
constexpr std::array<std::string_view, 40> kWords = {
    "archive", "utility", "DOS",     "game",   "shareware", "version", "update",  "fast",   "small",   "editor",
    "viewer",  "BBS",     "door",    "ANSI",   "graphics",  "sound",   "driver",  "patch",  "fix",     "demo",
    "music",   "text",    "manual",  "tool",   "disk",      "cache",   "modem",   "terminal", "packer", "font",
    "printer", "menu",    "batch",   "script", "library",   "source",  "Pascal",  "C",      "compiler", "new"};

// Extensions by weight (of 100): *.ZIP is the rare one the filename scan
// looks for, so that it finds a few per cent of the files as the others do.
struct Extension {
  std::string_view name;
  int weight;
};
// PickExtension adds the weights up itself, so they need not make 100, but only while they do can
// they be read as per cent.
constexpr std::array<Extension, 7> kExtensions = {
    {{"ZIP", 4}, {"ARJ", 30}, {"RAR", 20}, {"LZH", 16}, {"TXT", 12}, {"EXE", 10}, {"GIF", 8}}};

// Reads errno when called, so it has to follow the failed call before anything else can overwrite
// it.
std::string ErrnoText(std::string_view what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool WriteText(const std::string& path, std::string_view text, std::string* error) {
  if (harness::WriteFileBytes(path, text)) return true;
  *error = ErrnoText("write", path);
  return false;
}

// A sparse file of `size` bytes dated `mtime`.
bool MakeFile(const std::string& path, int64_t size, int64_t mtime, std::string* error) {
  // O_TRUNC empties a file that is already there, so the ftruncate below produces a hole over the
  // whole size and no old data stays.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = ErrnoText("create", path);
    return false;
  }
  struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  // The size is set before the date: ftruncate that changes the size also updates the modification
  // time, and would undo a date set earlier.
  bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0 && futimens(fd, times) == 0;
  // The message is built before close(), which may set errno itself.
  if (!ok) *error = ErrnoText("size or date", path);
  close(fd);
  return ok;
}

// One stream of random numbers behind every choice. Callers pass the same object along, so the
// result depends on the order of calls, not only on their arguments.
struct Generator {
  std::mt19937_64 random{kSeed};

  // A number from 0 to n - 1; n must be positive, since zero would divide by zero.
  int Below(int n) { return static_cast<int>(random() % static_cast<uint64_t>(n)); }

  // Walks the weights, taking each off the pick until it falls inside one. A pick of 40 passes ZIP
  // (40 - 4 = 36) and ARJ (36 - 30 = 6), and 6 < 20 gives RAR.
  std::string_view PickExtension() {
    int total = 0;
    for (const Extension& e : kExtensions) total += e.weight;
    int pick = Below(total);
    for (const Extension& e : kExtensions) {
      if (pick < e.weight) return e.name;
      pick -= e.weight;
    }
    // Not reached while the weights are what `total` was summed from; it gives the function a
    // value on every path.
    return kExtensions[0].name;
  }

  // A few words; now and then the keyword among them.
  std::string Words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      if (!text.empty()) text += ' ';
      // One word in 200 is the keyword. The condition is evaluated first, so a keyword costs one
      // draw and any other word two.
      text += Below(200) == 0 ? std::string_view("Kestrel") : kWords[static_cast<size_t>(Below(kWords.size()))];
    }
    return text;
  }

  // One list entry: name padded to 13 columns, a counter on half of them.
  std::string EntryLine(const std::string& name) {
    // The name may have at most 13 characters: with more, the unsigned subtraction wraps and the
    // string constructor throws. The usual 12, as in BG000001.ZIP, leaves one space.
    std::string line = name + std::string(13 - name.size(), ' ');
    if (Below(2) == 0) {
      // "[007] " is six characters and the terminator, so three digits fit; Below(1000) never
      // gives a fourth.
      char counter[8];
      std::snprintf(counter, sizeof counter, "[%03d] ", Below(1000));
      line += counter;
    }
    return line + Words(4 + Below(5));
  }
};

// Creates the directory, then builds the list in memory while it makes each file, so list and disk
// come from the same loop. It stops at the first failure and leaves what was made; the caller's
// missing stamp has it cleared on the next run.
bool MakeArea(Generator& gen, const std::string& dir, const std::string& prefix, int files, bool continuations,
              bool onlyZip, std::string* error) {
  std::error_code code;
  std::filesystem::create_directories(dir, code);
  if (code) {
    *error = "mkdir " + dir + ": " + code.message();
    return false;
  }
  // The big area's list is its files alone; the others open with a heading.
  std::string list = continuations ? "---- " + prefix + " ----\r\n\r\n" : "";
  for (int i = 1; i <= files; ++i) {
    char stem[16];
    // A two-letter prefix and six digits make an 8.3 name, up to 999999 files in an area. A
    // seventh digit would use up the column's last space in EntryLine.
    std::snprintf(stem, sizeof stem, "%s%06d", prefix.c_str(), i);
    std::string name = std::string(stem) + "." + std::string(onlyZip ? "ZIP" : gen.PickExtension());
    list += gen.EntryLine(name) + "\r\n";
    // About one entry in four gets a second line of 3 to 8 words. With continuations off, the &&
    // skips the draw as well.
    if (continuations && gen.Below(4) == 0) list += " +" + gen.Words(3 + gen.Below(6)) + "\r\n";
    std::string onDisk = name;
    // One file in ten is lower case on disk while its list entry stays upper case, so the two
    // names differ in case only.
    if (gen.Below(10) == 0)
      for (char& ch : onDisk) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // From 1 to 5000000 bytes, so no listed file is empty.
    int64_t size = 1 + static_cast<int64_t>(gen.random() % 5000000);
    int64_t mtime = kNewestTime - static_cast<int64_t>(gen.random() % static_cast<uint64_t>(kDateSpan));
    if (!MakeFile(dir + "/" + onDisk, size, mtime, error)) return false;
  }
  // FILES.BAK is on disk but not in the list, which was finished by the loop above.
  return WriteText(dir + "/FILES.BBS", list, error) && MakeFile(dir + "/FILES.BAK", 1, kNewestTime, error);
}

// The drop files and the caller of one RA directory.
bool MakeRa(const BenchBoard& board, const std::string& ra, const std::string& catalog, std::string* error) {
  // The directory has to exist before the drop files are written into it. Callers differ in `ra`
  // and the catalog; the program, work and screen paths are the same for each.
  std::error_code code;
  std::filesystem::create_directories(ra, code);
  harness::Board drop{board.root, ra, board.programDir, board.root + "/work", board.root + "/screen.txt"};
  harness::ExitInfoFields caller{.lastDate = kLastCallDate, .security = 100, .screenLength = 25};
  if (!harness::WriteDorInfo(drop, "COM1") || !harness::WriteExitInfo(drop, harness::MakeExitInfo(caller)) ||
      !harness::WriteRaFile(drop, "FILES.RA", catalog)) {
    *error = ErrnoText("write drop files in", ra);
    return false;
  }
  return true;
}

// The spaces keep neighbouring numbers apart, so that 1 and 12 do not read like 11 and 2. Each
// field that affects the files belongs here, or a change to it would not rebuild the board.
std::string ShapeText(const BoardShape& shape) {
  return std::to_string(kShapeVersion) + " " + std::to_string(shape.areas) + " " + std::to_string(shape.filesPerArea) +
         " " + std::to_string(shape.bigAreaFiles) + " " + std::to_string(shape.listedFiles) + "\n";
}

// Parents are created as needed and a directory that exists already is no error, so the order of
// the list does not matter.
bool MakeDirectories(std::initializer_list<std::string> dirs, std::string* error) {
  for (const std::string& dir : dirs) {
    std::error_code code;
    std::filesystem::create_directories(dir, code);
    if (code) {
      *error = "mkdir " + dir + ": " + code.message();
      return false;
    }
  }
  return true;
}

// How many areas, counted from the first, hold about listedFiles files: 10000 listed at 300 per
// area gives 33. It is at least 1 and at most all areas; filesPerArea must not be zero, nor areas
// below 1.
int ListAreas(const BoardShape& shape) { return std::clamp(shape.listedFiles / shape.filesPerArea, 1, shape.areas); }

// The counter area's list: entry lines only, the counted file's with a known counter.
bool MakeCounterArea(Generator& gen, const std::string& dir, int lines, std::string* error) {
  // The directory must exist already. The counted file appears only if `lines` reaches the number
  // in its name.
  std::string list;
  for (int i = 1; i <= lines; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "DL%06d.ZIP", i);
    bool counted = std::string_view(name) == kCountedName;
    // The counted entry has a single space, its fixed counter and six words, where EntryLine would
    // draw whether there is a counter at all.
    std::string line = counted ? std::string(name) + " " + kCountedCounter + " " + gen.Words(6) : gen.EntryLine(name);
    list += line + "\r\n";
    int64_t size = counted ? kCountedSize : 1 + static_cast<int64_t>(gen.random() % 5000000);
    if (!MakeFile(dir + "/" + name, size, kNewestTime, error)) return false;
  }
  return WriteText(dir + "/FILES.BBS", list, error);
}

// Random bytes, so that ZMODEM meets every byte value (its escapes included).
bool MakePayload(const std::string& path, int64_t size, std::string* error) {
  // A generator of its own, so the payload does not depend on how many draws the lists took.
  std::mt19937_64 random(kSeed);
  std::string bytes(static_cast<size_t>(size), '\0');
  // Fills whole groups of eight only. For 20 bytes it writes at 0 and 8, and the last four stay
  // zero.
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    uint64_t value = random();
    std::memcpy(&bytes[i], &value, 8);
  }
  return WriteText(path, bytes, error);
}

// A ZIP of `members` small text files side by side in one directory, the
// shape an unpack that looks up each name in its directory suffers most
// from; written by libzip, compressed, dated like the board's files.
bool MakeUnpackArchive(const std::string& path, int members, std::string* error) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (zip == nullptr) {
    *error = "create " + path + ": libzip error " + std::to_string(code);
    return false;
  }
  // A fresh Generator, so the members' texts depend on their number alone and not on the lists
  // made before.
  Generator gen;
  for (int i = 0; i < members; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.TXT", i);
    std::string text = gen.Words(3 + i % 20) + "\r\n";
    // malloc, because the last argument of zip_source_buffer hands the buffer to libzip, which
    // releases it with free(). It must be a copy: libzip reads the data only at zip_close, when
    // `text` is long gone.
    void* bytes = std::malloc(text.size());
    std::memcpy(bytes, text.data(), text.size());
    zip_source_t* source = zip_source_buffer(zip, bytes, text.size(), 1);
    if (source == nullptr || zip_file_add(zip, name, source, 0) < 0) {
      // A successful zip_file_add takes the source over; only after a failed one is it still ours
      // to free.
      if (source != nullptr) zip_source_free(source);
      *error = "add to " + path + ": " + zip_strerror(zip);
      // The message above is taken first, since zip_discard frees the archive that holds it.
      zip_discard(zip);
      return false;
    }
    // The archive starts empty and members are added in order, so the loop counter is also the
    // member's index.
    zip_file_set_mtime(zip, static_cast<zip_uint64_t>(i), static_cast<time_t>(kNewestTime), 0);
  }
  // Compression and writing happen here, so a full disk shows up now. A failed close leaves the
  // archive open, hence the discard.
  if (zip_close(zip) != 0) {
    *error = "write " + path + ": " + zip_strerror(zip);
    zip_discard(zip);
    return false;
  }
  return true;
}

// The protocol table: 1 (Enter) a protocol that only logs the counted file
// as sent, so that a run's work is the door's own; Z the front end dsz.
bool WriteProtocols(const DownloadBoard& board, std::string* error) {
  // The doubled backslashes leave \r\n for the shell's printf to turn into CR LF. Its two %s take
  // the size and the full path of the counted file, and the line is appended to the file named by
  // DSZLOG.
  std::string logger = "#!/bin/sh\nprintf 'z %s 19200 bps 1920 cps 0 errors 0 1024 %s 0\\r\\n' " +
                       std::to_string(kCountedSize) + " '" + board.counterArea + "/" + kCountedName +
                       "' >> \"$DSZLOG\"\n";
  // Mode 0755, since the script is to be run as a program.
  if (!harness::WriteFileBytes(board.programDir + "/logsent", logger, 0755)) {
    *error = ErrnoText("write", board.programDir + "/logsent");
    return false;
  }
  kvr::ProtocolTable table;
  table[0] = {"L", "Logged only", "LOGSENT.COM sz", "LOGSENT.COM rz"};
  // The list path is relative to the board's root, the doors' current
  // directory, since a command line holds at most 60 characters.
  table[1] = {"Z", "ZModem", "DSZ.COM port 1 sz @ra\\FILESDWN.LST", "DSZ.COM port 1 rz upload"};
  kvr::ProtocolTableImage image = kvr::EncodeProtocolTable(table);
  return WriteText(board.programDir + "/KVRPROT.CFG", kvr::AsText(image), error);
}

}  // namespace

// Only joins paths and touches no disk. The values go in by position, so they must follow the
// order of BenchBoard's members; listAreas is left to EnsureBoard.
BenchBoard BoardPaths(const std::string& root) {
  return BenchBoard{root, root + "/ra", root + "/ra-browse", root + "/prog", root + "/files", root + "/big",
                    root + "/ra-list"};
}

std::string AreaDirectory(const BenchBoard& board, int area) {
  // Area 7 becomes /a0007. EnsureBoard creates the directories through this function too, so both
  // sides agree on the name.
  char name[16];
  std::snprintf(name, sizeof name, "/a%04d", area);
  return board.filesDir + name;
}

// Fills in *board first, because callers need the paths even when nothing is generated. A matching
// stamp ends the work there; otherwise everything under root is deleted and built anew, so root
// must hold nothing else.
bool EnsureBoard(const std::string& root, const BoardShape& shape, BenchBoard* board, std::string* error) {
  *board = BoardPaths(root);
  board->listAreas = ListAreas(shape);
  std::string stamp = root + "/SHAPE";
  // A missing stamp reads as an empty optional, which equals no text, so a new root is generated.
  if (harness::ReadFileText(stamp) == ShapeText(shape)) return true;

  std::error_code code;
  std::filesystem::remove_all(root, code);
  for (const std::string& dir : {board->programDir, board->filesDir, root + "/tags", root + "/work"}) {
    std::filesystem::create_directories(dir, code);
    if (code) {
      *error = "mkdir " + dir + ": " + code.message();
      return false;
    }
  }
  kvr::ConfigRecord config = kvr::DefaultConfig();
  kvr::SetConfigText(&config, kvr::config::kTagFileDir, root + "/tags/");
  harness::Board prog{root, board->scanRa, board->programDir, root + "/work", root + "/screen.txt"};
  if (!harness::WriteConfig(prog, config)) {
    *error = ErrnoText("write KVR.CFG in", board->programDir);
    return false;
  }

  // One generator serves all areas and then the big one, so another area count or size changes the
  // contents of those after it.
  Generator gen;
  std::string catalog, listCatalog;
  for (int area = 1; area <= shape.areas; ++area) {
    std::string dir = AreaDirectory(*board, area);
    char prefix[4];
    // Two letters counted with the first one fastest: area 1 is BA, 26 is AB, 27 is BB. They
    // repeat after 676 areas, which does no harm as each area has its own directory.
    std::snprintf(prefix, sizeof prefix, "%c%c", 'A' + area % 26, 'A' + area / 26 % 26);
    if (!MakeArea(gen, dir, prefix, shape.filesPerArea, true, false, error)) return false;
    catalog += harness::FileAreaRecordBytes(
        {.name = "Area " + std::to_string(area) + " " + gen.Words(2), .directory = dir, .attributes = 1});
    // Copies the catalog as it stands after the first listAreas areas, so the list directory
    // offers a leading part of the same areas.
    if (area == board->listAreas) listCatalog = catalog;
  }
  if (!MakeRa(*board, board->scanRa, catalog, error) || !MakeRa(*board, board->listRa, listCatalog, error))
    return false;
  if (!MakeArea(gen, board->bigArea, "BG", shape.bigAreaFiles, false, true, error)) return false;
  if (!MakeRa(*board, board->browseRa,
              harness::FileAreaRecordBytes({.name = "The big area", .directory = board->bigArea}), error))
    return false;
  // Written last: a run that failed or was interrupted leaves no stamp, and the next one starts
  // over.
  return WriteText(stamp, ShapeText(shape), error);
}

// listBytes is rounded down to whole three-byte lines: 1 MB is 1048576, which gives 349525 lines
// or 1048575 bytes. The loop below then ends at exactly that size.
bool EnsureShortLineBoard(const std::string& root, int megabytes, ShortLineBoard* board, std::string* error) {
  *board = ShortLineBoard{root + "/ra", root + "/area", int64_t{megabytes} * 1024 * 1024 / 3 * 3};
  std::string stamp = root + "/SHAPE";
  std::string shapeText = "1 " + std::to_string(megabytes) + "\n";
  if (harness::ReadFileText(stamp) == shapeText) return true;

  std::error_code code;
  std::filesystem::remove_all(root, code);
  if (!MakeDirectories({board->ra, board->area}, error)) return false;
  std::string list;
  list.reserve(static_cast<size_t>(board->listBytes));
  while (list.size() < static_cast<size_t>(board->listBytes)) list += "A\r\n";
  if (!WriteText(board->area + "/FILES.BBS", list, error)) return false;
  harness::Board drop{root, board->ra, "", root, root + "/screen.txt"};
  harness::ExitInfoFields caller{.lastDate = kLastCallDate, .security = 100, .screenLength = 25};
  if (!harness::WriteDorInfo(drop, "COM1") || !harness::WriteExitInfo(drop, harness::MakeExitInfo(caller)) ||
      !harness::WriteRaFile(drop, "FILES.RA",
                            harness::FileAreaRecordBytes({.name = "Short lines", .directory = board->area}))) {
    *error = ErrnoText("write drop files in", board->ra);
    return false;
  }
  return WriteText(stamp, shapeText, error);
}

// Works like EnsureBoard, with its own version number and shape in the stamp; the paths are filled
// in before the stamp is compared.
bool EnsureDownloadBoard(const std::string& root, const DownloadShape& shape, DownloadBoard* board,
                         std::string* error) {
  *board = DownloadBoard{root,
                         root + "/ra",
                         root + "/prog",
                         root + "/tags",
                         root + "/counter",
                         root + "/FILES.BBS.generated",
                         root + "/zmodem",
                         root + "/zmodem/" + kPayloadName,
                         root + "/unpack/MEMBERS.ZIP"};
  std::string stamp = root + "/SHAPE";
  std::string shapeText = std::to_string(kDownloadShapeVersion) + " " + std::to_string(shape.counterLines) + " " +
                          std::to_string(shape.payloadBytes) + " " + std::to_string(shape.unpackMembers) + "\n";
  if (harness::ReadFileText(stamp) == shapeText) return true;

  std::error_code code;
  std::filesystem::remove_all(root, code);
  if (!MakeDirectories({board->ra, board->programDir, board->tagDir, board->counterArea, board->zmodemArea,
                        root + "/work", root + "/upload", root + "/unpack"},
                       error))
    return false;
  kvr::ConfigRecord config = kvr::DefaultConfig();
  kvr::SetConfigText(&config, kvr::config::kTagFileDir, board->tagDir + "/");
  kvr::SetConfigText(&config, kvr::config::kProtocolDir, board->programDir + "/");
  kvr::SetConfigText(&config, kvr::config::kUploadDir, root + "/upload/");
  kvr::SetConfigByte(&config, kvr::config::kLogoffAfterTransfer, 0);
  harness::Board drop{root, board->ra, board->programDir, root + "/work", root + "/screen.txt"};
  if (!harness::WriteConfig(drop, config)) {
    *error = ErrnoText("write KVR.CFG in", board->programDir);
    return false;
  }
  Generator gen;
  // The order matters: the counter area's list must be written before it is copied to
  // pristineList, and || stops at the first step that fails, whose message is then in *error.
  if (!MakeCounterArea(gen, board->counterArea, shape.counterLines, error) ||
      !WriteText(board->pristineList, harness::ReadFileText(board->counterArea + "/FILES.BBS").value_or(""), error) ||
      !MakePayload(board->payload, shape.payloadBytes, error) ||
      !MakeUnpackArchive(board->unpackArchive, shape.unpackMembers, error) ||
      !WriteText(board->zmodemArea + "/FILES.BBS", std::string(kPayloadName) + " [000] The payload\r\n", error) ||
      !WriteProtocols(*board, error))
    return false;
  std::string catalog = harness::FileAreaRecordBytes({.name = "Counted", .directory = board->counterArea});
  catalog += harness::FileAreaRecordBytes({.name = "ZMODEM", .directory = board->zmodemArea});
  // The caller may take the whole payload (the limit is in kilobytes).
  harness::ExitInfoFields caller{.lastDate = kLastCallDate, .security = 100, .screenLength = 25,
                                 .downloadLimit = 65535};
  if (!harness::WriteDorInfo(drop, "COM1") || !harness::WriteExitInfo(drop, harness::MakeExitInfo(caller)) ||
      !harness::WriteRaFile(drop, "FILES.RA", catalog)) {
    *error = ErrnoText("write drop files in", board->ra);
    return false;
  }
  // The stamp again comes after everything it vouches for.
  return WriteText(stamp, shapeText, error);
}

}  // namespace kvr::bench
