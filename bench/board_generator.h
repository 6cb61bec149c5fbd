// A large board for the benchmark, generated from a fixed seed so that every
// run measures the same data: `areas` file areas of `filesPerArea` files each
// (FILES.BBS with descriptions, counters and continuation lines; sparse files
// of random sizes and dates; a tenth of the names stored in lower case), and
// one area of 3000 files listed on its own. Beside it, the download door's
// board: an area whose FILES.BBS has 10,000 lines, and a large file for
// ZMODEM. Each is kept under a directory of the build and made again only
// when its parameters change.
#pragma once

#include <cstdint>
#include <string>

namespace kvr::bench {

struct BoardShape {
  int areas = 1000;
  int filesPerArea = 1000;
  int bigAreaFiles = 3000;
  int listedFiles = 20000;   // about this many files in the areas of the listing run
};

// What the scans look for, chosen so that each finds a few per cent of the files.
constexpr const char* kKeyword = "KESTREL";
constexpr const char* kPattern = "*.ZIP";
constexpr const char* kPatternLower = "*.zip";      // the same for find -iname
constexpr const char* kNewSince = "240315";          // YYMMDD, the default entry of "N"
constexpr const char* kLastCallDate = "03-15-24";    // MM-DD-YY, giving that default
constexpr const char* kNewSinceIso = "2024-03-15";   // the same day for find -newermt

// The generated board's paths.
struct BenchBoard {
  std::string root;         // everything lives below it
  std::string scanRa;       // RA of the scans: FILES.RA of all areas
  std::string browseRa;     // RA of the browse: FILES.RA of the big area alone
  std::string programDir;   // KVR.CFG (kvr is installed here by the benchmark)
  std::string filesDir;     // the area directories
  std::string bigArea;      // the 3000-file area's directory
  std::string listRa;       // RA of the listing run: FILES.RA of the first areas
  int listAreas = 0;        // how many areas that FILES.RA holds
};

// The paths of the board under `root`.
BenchBoard BoardPaths(const std::string& root);

// Generates the board unless `root` already holds one of this shape; false
// with a message on failure.
bool EnsureBoard(const std::string& root, const BoardShape& shape, BenchBoard* board, std::string* error);

// The area directory a0001 .. of the scan board.
std::string AreaDirectory(const BenchBoard& board, int area);

// Beside the scan board, an RA directory whose FILES.RA holds one area: its
// FILES.BBS is `megabytes` of the line "A" (3 bytes a line with its CR LF,
// about 350,000 lines a megabyte) and its directory holds no file of that
// name, so the browse walks the whole list before its first page prompt and
// the list held in memory is most of the door's peak. The doors run from
// the scan board's program directory.
struct ShortLineBoard {
  std::string ra;
  std::string area;         // the area's directory
  int64_t listBytes = 0;    // its FILES.BBS
};

// Generates the short-line area under `root` (a directory of the scan
// board) unless it already holds one of this size; false with a message on
// failure.
bool EnsureShortLineBoard(const std::string& root, int megabytes, ShortLineBoard* board, std::string* error);

// The download door's board: one RA directory whose FILES.RA holds the
// counter area (a FILES.BBS of `counterLines` entry lines, a file for each)
// and the ZMODEM area (one file of `payloadBytes` random bytes); beside it a
// ZIP of `unpackMembers` files for the command interpreter's unpack.
struct DownloadShape {
  int counterLines = 10000;
  int64_t payloadBytes = 50LL * 1024 * 1024;
  int unpackMembers = 20000;
};

// The counted file: its entry line in FILES.BBS reads "<name> [041] ...".
constexpr const char* kCountedName = "DL009000.ZIP";
constexpr const char* kCountedCounter = "[041]";
constexpr const char* kCountedRaised = "[042]";
constexpr int64_t kCountedSize = 123456;
constexpr const char* kPayloadName = "PAYLOAD.BIN";

// The download board's paths.
struct DownloadBoard {
  std::string root;           // the doors' current directory
  std::string ra;             // RA: drop files, FILES.RA, FILESDWN.LST
  std::string programDir;     // kvr_down, dsz and the protocol table
  std::string tagDir;         // the tag file BBSTAGFL.1
  std::string counterArea;    // the 10,000-line area
  std::string pristineList;   // the counter area's FILES.BBS as generated
  std::string zmodemArea;     // the payload's area
  std::string payload;        // the payload file
  std::string unpackArchive;  // the ZIP of many members
};

// Generates the download board unless `root` already holds one of this
// shape; false with a message on failure.
bool EnsureDownloadBoard(const std::string& root, const DownloadShape& shape, DownloadBoard* board,
                         std::string* error);

}  // namespace kvr::bench
