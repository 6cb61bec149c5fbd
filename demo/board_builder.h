// The demo board: what it holds (file groups, file areas with their files,
// message groups and areas, the demo caller) and the builder that writes it
// into a directory. Under the board's root: ra/ (the BBS directory: catalogs,
// drop files, tag file, CDROM\FILES.n), prog/ (the program directory: KVR.CFG,
// KVRPROT.CFG, display files, BANNER.TXT), files/<area>/ (the areas with
// their FILES.BBS), cdrom/ (the CD-ROM area's disc), upload/, pvup/ and work/.
// Paths written into the board are host absolute paths; directories end in "/".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/catalogs.h"

namespace kvr::demo {

// The board's directories, relative to its root.
constexpr const char* kRaDir = "ra";
constexpr const char* kProgramDir = "prog";
constexpr const char* kUploadDir = "upload";
constexpr const char* kPrivateUploadDir = "pvup";
constexpr const char* kWorkDir = "work";

// The demo caller of a door run.
constexpr uint16_t kDemoCallerSecurity = 100;
constexpr uint16_t kDemoCallerScreenLength = 25;
constexpr int kDemoCallerLastCallDaysAgo = 3;

enum class FileKind {
  kZip,    // a ZIP archive: FILE_ID.DIZ, a text and the filler as members
  kArj,    // the same as an ARJ archive (made with the arj program)
  kText,   // a text file of CR LF lines, filled up to `filler` bytes
  kAnsi,   // an ANSI picture
};

// One file of an area and its FILES.BBS entry.
struct DemoFile {
  std::string name;                 // 8.3, upper case, as the list names it
  FileKind kind = FileKind::kText;
  std::string description;          // the entry's first line, after the counter
  std::vector<std::string> more;    // continuation lines
  int counter = -1;                 // download counter of the entry; -1: the entry has none
  int ageDays = 0;                  // dated this many days before the build
  size_t filler = 0;                // archives: bytes of a data member; texts: size to reach
  std::string uploader;             // not empty: the entry as the upload door writes it, for this handle
};

// One file area: its catalog record (the builder fills the directory) and files.
struct DemoArea {
  FileAreaRecord record;
  std::string directory;            // relative to the board's root
  std::vector<DemoFile> files;
};

struct DemoPlan {
  std::vector<GroupRecord> fileGroups;
  std::vector<DemoArea> fileAreas;          // FILES.RA in this order, record 1 first
  std::vector<GroupRecord> messageGroups;
  std::vector<MessageAreaRecord> messageAreas;
  std::vector<std::string> tagged;          // the tag file's names, tagged on an earlier call
};

// What the demo board holds.
DemoPlan MakeDemoPlan();

struct BuildOptions {
  int64_t now = 0;            // seconds since the epoch; file dates count back from it
  std::string arjProgram;     // host path of arj; empty: the ARJ files are left out
};

// Writes the board into `root` (a host path, made when missing). What had
// to be left out is said in `notes`. False with a message in `*error` when
// something cannot be written or a path does not fit its field.
bool BuildDemoBoard(const std::string& root, const BuildOptions& options, std::vector<std::string>* notes,
                    std::string* error);

}  // namespace kvr::demo
