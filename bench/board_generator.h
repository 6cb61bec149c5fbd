// A large board for the benchmark, generated from a fixed seed so that every
// run measures the same data: `areas` file areas of `filesPerArea` files each
// (FILES.BBS with descriptions, counters and continuation lines; sparse files
// of random sizes and dates; a tenth of the names stored in lower case), and
// one area of 3000 files listed on its own. Kept under a directory of the
// build and made again only when its parameters change.
#pragma once

#include <string>

namespace kvr::bench {

struct BoardShape {
  int areas = 1000;
  int filesPerArea = 1000;
  int bigAreaFiles = 3000;
};

// What the scans look for, chosen so that each finds a few per cent of the files.
constexpr const char* kKeyword = "KESTREL";
constexpr const char* kPattern = "*.LZH";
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
};

// The paths of the board under `root`.
BenchBoard BoardPaths(const std::string& root);

// Generates the board unless `root` already holds one of this shape; false
// with a message on failure.
bool EnsureBoard(const std::string& root, const BoardShape& shape, BenchBoard* board, std::string* error);

}  // namespace kvr::bench
