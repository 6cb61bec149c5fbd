// Hostile archives uploaded through kvr_up: the caller sends them with real
// lrzsz sz through dsz, kvr_cmd unpacks and packs them with libzip and arj,
// clamscan checks with a signature database for clam.exe that the test
// writes itself. The archives are made by Info-ZIP's zip and Debian's arj:
// members that share a base name in different directories, members in
// subdirectories and dot files, damaged and empty archives, a FILE_ID.DIZ
// larger than the door reads, members that are hard links to the board's
// own files, members under a dot directory. After every run the board's own
// files have their bytes, modes and single names, and the node's work
// directory holds no scratch file of the archive work.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "door/config.h"
#include "tests/harness/board.h"
#include "tests/harness/caller.h"
#include "tests/harness/runner.h"
#include "tests/harness/text.h"
#include "tests/nodes.h"

namespace kvr::harness {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 10000;
constexpr int kTransferMs = 60000;
constexpr std::string_view kClamExe = "/usr/share/clamav-testfiles/clam.exe";

// NewArchiveType values.
constexpr uint8_t kNoTarget = 0;
constexpr uint8_t kToArj = 1;
constexpr uint8_t kToZip = 2;

int Shell(const std::string& command) { return std::system(command.c_str()); }

// The head line of a file's FILES.BBS entry.
std::string Head(std::string_view name) {
  std::string line(name);
  line.resize(std::max<size_t>(line.size(), 13), ' ');
  return line + "[000]";
}

// A file's bytes, permission bits and number of names.
struct FileState {
  std::string bytes;
  unsigned mode = 0;
  unsigned links = 0;
  bool operator==(const FileState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FileState& state) {
  return out << state.bytes.size() << " bytes, mode " << std::oct << state.mode << std::dec << ", " << state.links
             << " name(s)";
}

FileState StateOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {};
  return {ReadFileText(path).value_or(""), static_cast<unsigned>(st.st_mode & 07777),
          static_cast<unsigned>(st.st_nlink)};
}

// One member of an archive made for a test: its stored path and its bytes.
using Members = std::vector<std::pair<std::string, std::string>>;

class HostileArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
    for (std::string_view program : {"kvr_up", "kvr_cmd", "dsz"})
      ASSERT_TRUE(InstallProgram(board(), program, &error)) << error;
    upDir = board().root + "/up/";
    areaDir = board().root + "/area/";
    callerDir = board().root + "/caller/";
    makeDir = board().root + "/make/";
    for (const std::string& dir : {upDir, areaDir, callerDir, makeDir, board().root + "/private/"})
      fs::create_directories(dir);
    config = DefaultConfig();
    SetConfigText(&config, config::kProtocolDir, board().programDir + "/");
    SetConfigText(&config, config::kUploadDir, upDir);
    SetConfigText(&config, config::kPrivateUploadDir, board().root + "/private/");
    SetConfigText(&config, config::kBannerFile, "");
    SetConfigText(&config, config::kCommercialFile, "");
    SetConfigText(&config, config::kVirusCheckCommand, "");
    ASSERT_TRUE(WriteDorInfo(board(), "COM1"));
    ASSERT_TRUE(WriteExitInfo(board(), MakeExitInfo({.handle = "Zorro"})));
    ASSERT_TRUE(WriteRaFile(board(), "FILES.RA",
                            FileAreaRecordBytes({.name = "Games", .directory = areaDir}) +
                                FileAreaRecordBytes({.name = "Uploads", .directory = upDir})));
  }
  void TearDown() override {
    if (!dbDir.empty()) fs::remove_all(dbDir);
  }

  const Board& board() const { return scoped.board; }

  // A case of a table starts on an empty upload directory and activity log.
  void FreshCase() {
    fs::remove_all(upDir);
    fs::create_directories(upDir);
    fs::remove(board().raDir + "/RA.LOG");
  }
  std::string Config() const { return board().programDir + "/KVR.CFG"; }

  // KVR.CFG with the archive type and, when asked, clamscan as the virus
  // checker; the board's own files are noted as they are now.
  void Configure(uint8_t archiveType, bool virusCheck) {
    SetConfigByte(&config, config::kNewArchiveType, archiveType);
    SetConfigText(&config, config::kVirusCheckCommand, virusCheck ? VirusCommand() : "");
    ASSERT_TRUE(WriteConfig(board(), config));
    ASSERT_EQ(chmod(Config().c_str(), 0640), 0);
    ASSERT_TRUE(WriteFileBytes(areaDir + "GAME.EXE", "MZ the board's own game\r\n"));
    ASSERT_EQ(chmod((areaDir + "GAME.EXE").c_str(), 0640), 0);
    boardFiles = {Config(), areaDir + "GAME.EXE"};
    before.clear();
    for (const std::string& file : boardFiles) before.push_back(StateOf(file));
  }

  // A signature database for clam.exe alone, in a directory short enough for
  // the 70-character command line.
  std::string VirusCommand() {
    if (dbDir.empty()) {
      char pattern[] = "/tmp/kvrdbXXXXXX";
      dbDir = mkdtemp(pattern);
      EXPECT_EQ(Shell("sigtool --md5 " + std::string(kClamExe) + " > " + dbDir + "/v.hdb"), 0);
    }
    return "clamscan --no-summary -r -d " + dbDir + "/v.hdb @";
  }

  // Writes the members under a fresh <root>/make/<name>.d and archives them
  // in their order with `tool` ("zip" or "arj") into the caller's directory.
  void MakeArchive(const std::string& tool, const std::string& name, const Members& members) {
    const std::string work = makeDir + name + ".d/";
    fs::remove_all(work);
    fs::remove(callerDir + name);
    fs::create_directories(work);
    std::string paths;
    for (const auto& [path, bytes] : members) {
      fs::create_directories(fs::path(work + path).parent_path());
      ASSERT_TRUE(WriteFileBytes(work + path, bytes));
      paths += " '" + path + "'";
    }
    const std::string command = tool == "zip" ? "zip -q -X '" + callerDir + name + "'" + paths
                                              : "arj a -y '" + callerDir + name + "'" + paths + " >/dev/null";
    ASSERT_EQ(Shell("cd '" + work + "' && " + command), 0) << command;
  }

  static std::string ClamBytes() { return ReadFileText(std::string(kClamExe)).value_or(""); }

  // One door run: not private, the first protocol, real sz sending `file`,
  // Enter at every describe prompt and at the end. What the caller was shown.
  std::string Upload(const std::string& file) {
    Caller caller;
    std::string error;
    EXPECT_TRUE(OpenCaller(&caller, LineKind::kSocket, &error)) << error;
    ProgramSpec spec = DoorSpec(board(), "kvr_up", {board().programDir + "/"});
    AttachLine(&spec, 0, &caller);
    SetEnvironment(&spec, "DSZLOG", board().raDir + "/DSZ.LOG");
    Running door;
    EXPECT_TRUE(StartProgram(spec, &door, &error)) << error;
    EXPECT_EQ(AnswerAt(&caller, "private (y/N)", "N", kWaitMs), "");
    EXPECT_EQ(AnswerAt(&caller, "Protocol:", "\r", kWaitMs), "");
    EXPECT_EQ(AnswerAt(&caller, "to abort..", "\r", kWaitMs), "");
    EXPECT_EQ(SendWithSz(&caller, callerDir, {file}, kTransferMs), "");
    for (size_t answered = 0;; ++answered) {
      const bool shown = WaitFor(
          &caller,
          [&](const Caller& c) {
            const std::string text = StripControls(c.raw);
            return Contains(text, "Jump on ENTER") || CountOverlapping(text, "Describe ") > answered;
          },
          kTransferMs);
      EXPECT_TRUE(shown) << ScreenText(caller);
      if (!shown || Contains(StripControls(caller.raw), "Jump on ENTER")) break;
      Send(&caller, "\r");
    }
    Send(&caller, "\r");
    EXPECT_EQ(WaitProgram(&door, kWaitMs), Exited(0));
    return StripControls(caller.raw);
  }

  std::vector<std::string> FileList() { return CrLfLines(ReadFileText(upDir + "FILES.BBS").value_or("")); }
  std::string RaLog() { return ReadFileText(board().raDir + "/RA.LOG").value_or(""); }

  // The regular files of an archive in the upload directory, unpacked by
  // Info-ZIP's unzip or arj into a directory of their own; sorted.
  std::vector<std::string> ArchiveFiles(const std::string& name) {
    const std::string out = makeDir + "unpacked-" + name;
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string command = name.ends_with(".ZIP") ? "unzip -q '" + upDir + name + "' -d '" + out + "'"
                                                       : "cd '" + out + "' && arj x -y '" + upDir + name + "' >/dev/null";
    EXPECT_EQ(Shell(command), 0) << command;
    std::vector<std::string> files = FilesUnder(out);
    std::sort(files.begin(), files.end());
    return files;
  }

  // What must hold after every run: the board's own files as they were, and
  // no scratch file of the archive work left in the node's work directory.
  void ExpectBoardIntact() {
    for (size_t i = 0; i < boardFiles.size(); ++i) EXPECT_EQ(StateOf(boardFiles[i]), before[i]) << boardFiles[i];
    for (std::string_view scratch : {"FILE_ID.DIZ", "KVRTEMP.$$$", "KVRCHECK.$$$"})
      EXPECT_FALSE(fs::exists(board().workDir + "/" + std::string(scratch))) << scratch << " left behind";
  }

  ScopedBoard scoped;
  ConfigRecord config;
  std::string upDir, areaDir, callerDir, makeDir, dbDir;
  std::vector<std::string> boardFiles;
  std::vector<FileState> before;
};

// The check unpacks with the members' paths, so a clean member never takes
// the place of an infected one of the same name before the scan.
TEST_F(HostileArchiveTest, InfectedMemberBehindACleanOneOfTheSameNameIsFound) {
  struct Case {
    const char* tool;
    const char* name;
    uint8_t archiveType;
  };
  const Case kCases[] = {
      {"zip", "HIDE.ZIP", kToZip},      // already the board's type: checked only
      {"zip", "HIDE.ZIP", kNoTarget},   // no conversion: checked only
      {"arj", "HIDE.ARJ", kToArj},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " with type " + std::to_string(c.archiveType));
    FreshCase();
    ASSERT_NO_FATAL_FAILURE(Configure(c.archiveType, true));
    ASSERT_NO_FATAL_FAILURE(
        MakeArchive(c.tool, c.name, {{"A/SETUP.EXE", ClamBytes()}, {"B/SETUP.EXE", "MZ clean setup\r\n"}}));
    const std::string shown = Upload(c.name);
    EXPECT_TRUE(Contains(shown, "Viruscheck...Virus/Error detected!..")) << shown;
    EXPECT_TRUE(Contains(RaLog(), "Virus or error inside archive!")) << RaLog();
    EXPECT_EQ(FileList().at(0), Head(c.name));
    EXPECT_TRUE(fs::exists(upDir + c.name));
    ExpectBoardIntact();
  }
}

// Members in subdirectories reach the converted archive; a dot file, which
// the packers leave out, makes the conversion fail with the upload kept.
TEST_F(HostileArchiveTest, ConversionKeepsEveryMemberOrKeepsTheUpload) {
  struct Case {
    const char* tool;
    const char* name;
    uint8_t archiveType;
    Members members;
    const char* converted;   // nullptr: the conversion must fail
    std::vector<std::string> files;   // the converted archive's files
  };
  const Members levels = {{"FILE_ID.DIZ", "Levels\r\n"},
                          {"GAME.EXE", "MZ game\r\n"},
                          {"DATA/LEVEL1.DAT", "level one"},
                          {"DATA/LEVEL2.DAT", "level two"},
                          {"DATA/MAPS/MAP.DAT", "map"}};
  const Case kCases[] = {
      {"zip", "LEVELS.ZIP", kToArj, levels, "LEVELS.ARJ",
       {"DATA/LEVEL1.DAT", "DATA/LEVEL2.DAT", "DATA/MAPS/MAP.DAT", "FILE_ID.DIZ", "GAME.EXE"}},
      {"arj", "LEVELS.ARJ", kToZip, levels, "LEVELS.ZIP",
       {"DATA/LEVEL1.DAT", "DATA/LEVEL2.DAT", "DATA/MAPS/MAP.DAT", "FILE_ID.DIZ", "GAME.EXE"}},
      {"zip", "DOTS.ZIP", kToArj, {{"GAME.EXE", "MZ game\r\n"}, {".SETTINGS", "keep me"}}, nullptr, {}},
      {"zip", "SUBDOTS.ZIP", kToArj, {{"GAME.EXE", "MZ game\r\n"}, {"DATA/.SAVE", "keep me"}}, nullptr, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FreshCase();
    ASSERT_NO_FATAL_FAILURE(Configure(c.archiveType, false));
    ASSERT_NO_FATAL_FAILURE(MakeArchive(c.tool, c.name, c.members));
    const std::string shown = Upload(c.name);
    const std::string target = c.archiveType == kToArj ? "ARJ" : "ZIP";
    EXPECT_TRUE(Contains(shown, "Converting file to " + target + "...")) << shown;
    if (c.converted != nullptr) {
      EXPECT_TRUE(Contains(shown, "Done!")) << shown;
      EXPECT_FALSE(fs::exists(upDir + c.name));
      EXPECT_EQ(ArchiveFiles(c.converted), c.files);
      EXPECT_EQ(FileList().at(0), Head(c.converted));
    } else {
      EXPECT_TRUE(Contains(shown, std::string("Conversion failed, file kept as ") + c.name)) << shown;
      EXPECT_FALSE(Contains(shown, "Done!")) << shown;
      EXPECT_TRUE(Contains(RaLog(), "Conversion to " + target + " failed, kept " + c.name)) << RaLog();
      EXPECT_TRUE(fs::exists(upDir + c.name));
      EXPECT_EQ(NamesIn(upDir), (std::set<std::string>{"FILES.BBS", c.name}));
      EXPECT_EQ(FileList().at(0), Head(c.name));
    }
    ExpectBoardIntact();
  }
}

// A damaged member (its bytes changed after zip or arj wrote it) and an
// archive without members stop the unpack with a non-zero exit code: the
// conversion fails with the upload kept, and the check counts a finding,
// since members that were never unpacked were never scanned.
TEST_F(HostileArchiveTest, UnpackThatFailsIsAFailedConversionOrAFinding) {
  struct Case {
    const char* name;
    uint8_t archiveType;
    bool convert;
  };
  const Case kCases[] = {
      {"BROKEN.ZIP", kToArj, true}, {"BROKEN.ZIP", kToZip, false}, {"BROKEN.ARJ", kToZip, true},
      {"BROKEN.ARJ", kToArj, false}, {"EMPTY.ZIP", kToArj, true},  {"EMPTY.ZIP", kToZip, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " with type " + std::to_string(c.archiveType));
    FreshCase();
    ASSERT_NO_FATAL_FAILURE(Configure(c.archiveType, true));
    const std::string name = c.name;
    if (name == "EMPTY.ZIP") {
      // The end record alone: a ZIP without members.
      ASSERT_TRUE(WriteFileBytes(callerDir + name, std::string("PK\x05\x06", 4) + std::string(18, '\0')));
    } else {
      const std::string tool = name.ends_with(".ZIP") ? "zip" : "arj";
      ASSERT_NO_FATAL_FAILURE(
          MakeArchive(tool, name, {{"GAME.EXE", "MZ game\r\n"}, {"LEVELS.DAT", FileBytes(20000, 7)}}));
      // A byte inside the second member's packed data changed: in a ZIP it
      // ends where the central directory starts, in an ARJ 4 bytes before
      // the end of the file.
      std::string bytes = ReadFileText(callerDir + name).value_or("");
      const size_t end = tool == "zip" ? bytes.find("PK\x01\x02") : bytes.size() - 4;
      ASSERT_TRUE(end != std::string::npos && end > 1000);
      const size_t at = end - 500;
      bytes[at] ^= 0x55;
      ASSERT_TRUE(WriteFileBytes(callerDir + name, bytes));
    }
    const std::string shown = Upload(name);
    EXPECT_TRUE(Contains(shown, "Virus/Error detected!..")) << shown;
    EXPECT_TRUE(Contains(RaLog(), "Virus or error inside archive!")) << RaLog();
    EXPECT_TRUE(fs::exists(upDir + name));
    EXPECT_EQ(FileList().at(0), Head(name));
    if (c.convert) {
      const std::string target = c.archiveType == kToArj ? "ARJ" : "ZIP";
      EXPECT_TRUE(Contains(shown, "Conversion failed, file kept as " + name)) << shown;
      EXPECT_FALSE(Contains(shown, "Done!")) << shown;
      EXPECT_TRUE(Contains(RaLog(), "Conversion to " + target + " failed, kept " + name)) << RaLog();
      EXPECT_EQ(NamesIn(upDir), (std::set<std::string>{"FILES.BBS", name}));
    }
    ExpectBoardIntact();
  }
}

// FILE_ID.DIZ is read up to 64 KB, and removed from the work directory once
// its lines are in the entry.
TEST_F(HostileArchiveTest, DescriptionIsReadToItsLimitAndNotLeftBehind) {
  ASSERT_NO_FATAL_FAILURE(Configure(kNoTarget, false));
  std::string diz;
  for (int line = 0; line < 3000; ++line) diz += "Line " + std::to_string(line) + " " + std::string(40, 'd') + "\r\n";
  ASSERT_GT(diz.size(), 2u * 65536u);
  ASSERT_NO_FATAL_FAILURE(MakeArchive("zip", "BIGDIZ.ZIP", {{"FILE_ID.DIZ", diz}, {"GAME.EXE", "MZ game\r\n"}}));
  const std::string shown = Upload("BIGDIZ.ZIP");
  EXPECT_TRUE(Contains(shown, "Importing...")) << shown;
  const std::vector<std::string> list = FileList();
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[1], " +Line 0 " + std::string(40, 'd'));
  size_t text = 0;
  for (size_t i = 1; i + 1 < list.size(); ++i) text += list[i].size();   // the text without " +", with CR LF
  EXPECT_LE(text, 65536u + 2);   // the last line may be cut
  EXPECT_GT(text, 65536u - 100);
  EXPECT_TRUE(list.back().starts_with(" +(Uploaded by Zorro on ")) << list.back();
  ExpectBoardIntact();
}

// An ARJ whose members are hard links to the board's KVR.CFG and to another
// area's file (arj links a member to the path it names, seen from the
// directory it runs in, and gives that file the member's mode). The upload
// is never converted into an archive holding those files, nor described by
// them; the board's files keep their bytes and modes; the upload is kept and
// RA.LOG says why. Unpacking refuses link members with a non-zero exit code;
// the door refuses what an unpack left that is no plain file of one name.
TEST_F(HostileArchiveTest, HardLinkMembersNeverReachTheBoardsFiles) {
  struct Case {
    uint8_t archiveType;
    const char* logged;
  };
  const Case kCases[] = {
      {kToZip, "Conversion to ZIP failed, kept EVIL.ARJ"},
      {kToArj, "Virus or error inside archive!"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("type " + std::to_string(c.archiveType));
    FreshCase();
    ASSERT_NO_FATAL_FAILURE(Configure(c.archiveType, true));
    // A tree laid out like the board: the data members are taken out again,
    // so only the links to prog/KVR.CFG and area/GAME.EXE (seen from the
    // board's directory) and to ../prog/KVR.CFG (seen from the work
    // directory, where FILE_ID.DIZ is taken out) are left.
    const std::string work = makeDir + "links/";
    fs::remove_all(work);
    for (const char* dir : {"prog", "area", "work"}) fs::create_directories(work + dir);
    ASSERT_TRUE(WriteFileBytes(work + "prog/KVR.CFG", "stand-in", 0606));
    ASSERT_TRUE(WriteFileBytes(work + "area/GAME.EXE", "stand-in", 0606));
    fs::remove(callerDir + "EVIL.ARJ");
    const std::string archive = "'" + callerDir + "EVIL.ARJ'";
    ASSERT_EQ(Shell("cd '" + work + "' && ln prog/KVR.CFG PLAY.EXE && ln area/GAME.EXE DATA.EXE && "
                    "arj a -y " + archive + " prog/KVR.CFG PLAY.EXE area/GAME.EXE DATA.EXE >/dev/null && "
                    "cd work && ln ../prog/KVR.CFG FILE_ID.DIZ && "
                    "arj a -y " + archive + " ../prog/KVR.CFG FILE_ID.DIZ >/dev/null && "
                    "arj d -y " + archive + " prog/KVR.CFG area/GAME.EXE >/dev/null && "
                    "arj v " + archive + " | grep -c 'HardLink ->' | grep -qx 3"),
              0);
    const std::string shown = Upload("EVIL.ARJ");
    EXPECT_FALSE(fs::exists(upDir + "EVIL.ZIP"));
    EXPECT_TRUE(fs::exists(upDir + "EVIL.ARJ"));
    EXPECT_FALSE(Contains(shown, "Done!")) << shown;
    // The entry: the head line, the typed (empty) description, the credit.
    const std::vector<std::string> list = FileList();
    ASSERT_EQ(list.size(), 3u) << ReadFileText(upDir + "FILES.BBS").value_or("");
    EXPECT_EQ(list[0], "EVIL.ARJ     [000]");
    EXPECT_EQ(list[1], " +");
    EXPECT_TRUE(Contains(RaLog(), c.logged)) << RaLog();
    ExpectBoardIntact();
  }
}

// A ZIP with members under a dot directory: the conversion never makes an
// archive without them (the packers leave dot directories out), and an
// infected member there is found by the check.
TEST_F(HostileArchiveTest, MembersUnderADotDirectoryAreNeitherLostNorUnchecked) {
  struct Case {
    uint8_t archiveType;
    const char* logged;
  };
  const Case kCases[] = {
      {kToArj, "Conversion to ARJ failed, kept DOTDIR.ZIP"},
      {kToZip, "Virus or error inside archive!"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("type " + std::to_string(c.archiveType));
    FreshCase();
    ASSERT_NO_FATAL_FAILURE(Configure(c.archiveType, true));
    ASSERT_NO_FATAL_FAILURE(MakeArchive(
        "zip", "DOTDIR.ZIP",
        {{"GAME.EXE", "MZ game\r\n"}, {".HIDDEN/SETUP.EXE", ClamBytes()}, {"DATA/.CACHE/LEVEL.DAT", "level"}}));
    const std::string shown = Upload("DOTDIR.ZIP");
    EXPECT_TRUE(Contains(shown, "Virus/Error detected!..")) << shown;
    EXPECT_FALSE(fs::exists(upDir + "DOTDIR.ARJ"));
    EXPECT_TRUE(fs::exists(upDir + "DOTDIR.ZIP"));
    EXPECT_FALSE(Contains(shown, "Done!")) << shown;
    EXPECT_EQ(FileList().at(0), "DOTDIR.ZIP   [000]");
    EXPECT_TRUE(Contains(RaLog(), c.logged)) << RaLog();
    ExpectBoardIntact();
  }
}

}  // namespace
}  // namespace kvr::harness
