// The demo board as the programs will meet it: built once into a temporary
// directory, then its catalogs decoded with the lister's own decoders, its
// file lists checked against the area directories, its archives tested with
// unzip and arj, and its display files played through the local screen's
// ANSI interpreter to see that the places the programs draw on stay empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "board/catalogs.h"
#include "board/exit_info.h"
#include "board/protocol_table.h"
#include "demo/board_builder.h"
#include "door/config.h"
#include "platform/environment.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/screen.h"

namespace kvr::demo {
namespace {

namespace fs = std::filesystem;

// Reads the built board back from disk and compares it with the plan, the configuration offsets
// and the screen areas the programs draw on. The fixture builds the board before the first test
// and removes it after the last; the tests between only read it, so they need no order among
// themselves. Binary reads keep CR LF pairs and record sizes exact. A file that cannot be opened
// reads as an empty string, so a missing file shows up in the size, content or count checks that
// follow, not here.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a CR LF text; false when some line ends without CR.
bool SplitCrLf(const std::string& text, std::vector<std::string>* lines) {
  lines->clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    // A last line without its CR LF also fails, and so does a lone LF inside a line. For "a\r\nb"
    // the result is false, with "a" already in `lines`.
    if (end == std::string::npos || text.substr(start, end - start).find('\n') != std::string::npos) return false;
    lines->push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return true;
}

// Runs a program with the arguments; its exit code and its output.
ChildResult RunTool(const std::string& program, std::vector<std::string> arguments) {
  // The caller passes the program's name as the first argument, since `argv` goes to the child as
  // it stands. Input comes from the null device so a tool that asks a question cannot wait for the
  // keyboard, and the time limit ends one that hangs. Standard error is dropped, so only standard
  // output can be searched afterwards.
  ChildSpec spec;
  spec.path = program;
  spec.argv = std::move(arguments);
  spec.input.kind = ChildStreamKind::kNullDevice;
  spec.output.kind = ChildStreamKind::kCapture;
  spec.error.kind = ChildStreamKind::kNullDevice;
  spec.timeLimitMs = 30000;
  return RunChild(spec);
}

// Shares one board among the tests through static members, because building it for each test would
// repeat the file writing and the archiver runs. A test that changed a file under `root_` would
// change what the later ones see.
class DemoBoardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "kvr-demo-XXXXXX").string();
    // mkdtemp replaces the six X's inside the string itself, so `pattern` holds the real directory
    // name only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = new fs::path(pattern);
    // Kept in a member because the drop file test works out the last call's date from the same
    // moment the builder was given.
    now_ = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count();
    BuildOptions options;
    options.now = now_;
    options.arjProgram = FindExecutableOnPath("arj", kvr::ProcessEnvironment().path.value_or(""));
    std::vector<std::string> notes;
    std::string error;
    // The "board" directory does not exist yet, so this also covers the builder making its own
    // root.
    built_ = BuildDemoBoard((*root_ / "board").string(), options, &notes, &error);
    EXPECT_TRUE(built_) << error;
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    // The error code form does not throw when something cannot be removed, so cleaning up cannot
    // fail the run.
    fs::remove_all(*root_, ignored);
    delete root_;
  }
  // Stops each test at once when the build failed, instead of letting it report a string of
  // missing files.
  void SetUp() override { ASSERT_TRUE(built_); }

  static fs::path Board() { return *root_ / "board"; }
  // Ends in a slash because the directories written into the board do, and the tests compare them
  // as plain strings.
  static std::string Base() { return Board().string() + "/"; }

  // FILES.RA as the lister decodes it.
  static std::vector<FileAreaRecord> FileAreas() {
    std::string bytes = ReadAll(Board() / "ra" / "FILES.RA");
    std::vector<FileAreaRecord> areas;
    // Decodes whole records only; leftover bytes at the end are passed over here, and the catalog
    // test checks separately that the size is a multiple of the record size.
    for (size_t at = 0; at + kFileAreaRecordSize <= bytes.size(); at += kFileAreaRecordSize)
      areas.push_back(DecodeFileArea(AsBytes(bytes).subspan(at, kFileAreaRecordSize)));
    return areas;
  }

  // `number` is the record number in FILES.RA counted from 1, not the vector index. It matters
  // only for the CD-ROM area, whose list is kept in the BBS directory under that number: record 4
  // would have FILES.4.
  static fs::path ListPath(const FileAreaRecord& area, size_t number) {
    if (IsCdRomArea(area)) return Board() / "ra" / "CDROM" / ("FILES." + std::to_string(number));
    return fs::path(area.directory) / "FILES.BBS";
  }

  static fs::path* root_;
  static int64_t now_;
  static bool built_;
};

fs::path* DemoBoardTest::root_ = nullptr;
int64_t DemoBoardTest::now_ = 0;
bool DemoBoardTest::built_ = false;

TEST_F(DemoBoardTest, CatalogsDecodeToTheBoardsRecords) {
  struct Catalog {
    const char* name;
    size_t recordSize;
  };
  constexpr Catalog kCatalogs[] = {
      {"FILES.RA", kFileAreaRecordSize},
      {"FGROUPS.RA", kGroupRecordSize},
      {"MESSAGES.RA", kMessageAreaRecordSize},
      {"MGROUPS.RA", kGroupRecordSize},
  };
  for (const Catalog& catalog : kCatalogs) {
    // An empty file would pass the remainder check below, as 0 is a multiple of any record size,
    // so emptiness is checked on its own.
    std::string bytes = ReadAll(Board() / "ra" / catalog.name);
    EXPECT_FALSE(bytes.empty()) << catalog.name;
    EXPECT_EQ(bytes.size() % catalog.recordSize, 0u) << catalog.name;
  }

  DemoPlan plan = MakeDemoPlan();
  std::vector<FileAreaRecord> areas = FileAreas();
  // Has to stop the test on a mismatch, since the loop below uses one index for both vectors.
  ASSERT_EQ(areas.size(), plan.fileAreas.size());
  for (size_t i = 0; i < areas.size(); ++i) {
    FileAreaRecord wanted = plan.fileAreas[i].record;
    // The plan's record lacks its directory, which the builder fills in, so the expected absolute
    // path is put together here before the whole records are compared.
    wanted.directory = Base() + plan.fileAreas[i].directory + "/";
    EXPECT_EQ(areas[i], wanted) << "record " << i + 1;
    EXPECT_TRUE(fs::is_directory(areas[i].directory)) << areas[i].directory;
    EXPECT_TRUE(fs::is_regular_file(ListPath(areas[i], i + 1))) << areas[i].name;
  }

  std::string groups = ReadAll(Board() / "ra" / "FGROUPS.RA");
  // The size is asserted before decoding so that each subspan below lies inside the bytes read.
  ASSERT_EQ(groups.size(), 3 * kGroupRecordSize);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(DecodeGroup(AsBytes(groups).subspan(i * kGroupRecordSize, kGroupRecordSize)), plan.fileGroups[i]);
  std::string messageAreas = ReadAll(Board() / "ra" / "MESSAGES.RA");
  std::string messageGroups = ReadAll(Board() / "ra" / "MGROUPS.RA");
  ASSERT_EQ(messageAreas.size(), plan.messageAreas.size() * kMessageAreaRecordSize);
  ASSERT_EQ(messageGroups.size(), plan.messageGroups.size() * kGroupRecordSize);
  for (size_t i = 0; i < plan.messageAreas.size(); ++i)
    EXPECT_EQ(DecodeMessageArea(AsBytes(messageAreas).subspan(i * kMessageAreaRecordSize, kMessageAreaRecordSize)),
              plan.messageAreas[i]);

  // What the board is there to show: one area on CD-ROM, one above the
  // demo caller's level, one listed in every group, each group with areas.
  int cdRom = 0, tooHigh = 0, everyGroup = 0;
  std::set<uint16_t> groupsWithAreas;
  for (const FileAreaRecord& area : areas) {
    cdRom += IsCdRomArea(area);
    tooHigh += area.security > kDemoCallerSecurity;
    everyGroup += (area.groupFlags & kAreaAllGroups) != 0;
    EXPECT_TRUE(FileAreaListed(area, 65000, area.group)) << area.name;
    groupsWithAreas.insert(area.group);
  }
  EXPECT_EQ(cdRom, 1);
  EXPECT_EQ(tooHigh, 1);
  EXPECT_EQ(everyGroup, 1);
  // Comparing the whole set catches both a group without areas and an area with a group number
  // outside 1 to 3.
  EXPECT_EQ(groupsWithAreas, (std::set<uint16_t>{1, 2, 3}));
}

// Checks lists and directories in both directions: each listed name must be a file on disk, and
// each file on disk must be listed. The counters make sure that the board holds every kind of
// entry, as a branch that no line reaches would otherwise pass unseen.
TEST_F(DemoBoardTest, FileListsNameTheFilesOfTheirAreas) {
  std::vector<FileAreaRecord> areas = FileAreas();
  int fileLines = 0, continuations = 0, counters = 0, withoutCounter = 0, newFiles = 0, oldFiles = 0;
  for (size_t number = 1; number <= areas.size(); ++number) {
    const FileAreaRecord& area = areas[number - 1];
    std::vector<std::string> lines;
    ASSERT_TRUE(SplitCrLf(ReadAll(ListPath(area, number)), &lines)) << area.name << ": a line without CR LF";
    std::set<std::string> listed;
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), 100u) << line;
      size_t plus = line.find('+');
      // A continuation has its plus sign in the first or second column. One further right belongs
      // to a description, and a line without any gives npos, which is far above 1.
      if (plus <= 1) {
        ++continuations;
        EXPECT_LE(line.size() - plus - 1, 55u) << "continuation cut on screen: " << line;
        continue;
      }
      if (line.empty() || line[0] == '=') continue;
      std::string name = line.substr(0, line.find(' '));
      fs::path file = fs::path(area.directory) / name;
      ASSERT_TRUE(fs::is_regular_file(file)) << area.name << ": " << line;
      EXPECT_GT(fs::file_size(file), 0u) << file;
      EXPECT_GE(line.size(), 13u) << line;
      // The name is padded with spaces to 13 columns, where the description starts. BBSLINGO.TXT
      // has 12 characters and leaves one space.
      EXPECT_EQ(line.substr(name.size(), 13 - name.size()), std::string(13 - name.size(), ' ')) << line;
      std::string description = line.substr(13);
      EXPECT_LE(description.size(), 49u) << "description cut on screen: " << line;
      if (description.size() >= 5 && description[0] == '[' && description[4] == ']') {
        // The first character after the bracket that is not a digit must be the closing bracket at
        // index 4, so the counter has exactly three digits: [012] passes, [ 12] does not.
        EXPECT_EQ(description.find_first_not_of("0123456789", 1), 4u) << line;
        ++counters;
      } else {
        ++withoutCounter;
      }
      ++fileLines;
      listed.insert(name);
      auto age = std::chrono::file_clock::now() - fs::last_write_time(file);
      (age < std::chrono::hours(24 * 6) ? newFiles : oldFiles)++;
    }
    // Every file of the directory is in the list; the CD-ROM has no list of its own.
    for (const fs::directory_entry& entry : fs::directory_iterator(area.directory)) {
      std::string name = entry.path().filename().string();
      if (name == "FILES.BBS") {
        EXPECT_FALSE(IsCdRomArea(area)) << "a FILES.BBS on the CD-ROM";
        continue;
      }
      EXPECT_TRUE(listed.count(name)) << area.name << ": " << name << " is not listed";
    }
  }
  EXPECT_GE(fileLines, 20);
  EXPECT_GT(continuations, 0);
  EXPECT_GT(counters, 0);
  EXPECT_GT(withoutCounter, 0);
  EXPECT_GT(newFiles, 0);
  EXPECT_GT(oldFiles, 0);
}

TEST_F(DemoBoardTest, ArchivesAreValidAndHoldAFileIdDiz) {
  std::string unzip = FindExecutableOnPath("unzip", kvr::ProcessEnvironment().path.value_or(""));
  std::string arj = FindExecutableOnPath("arj", kvr::ProcessEnvironment().path.value_or(""));
  // unzip is required, while a missing arj is accepted, because the builder then leaves the ARJ
  // files out.
  ASSERT_FALSE(unzip.empty()) << "unzip is not installed (scripts/install-deps)";
  int zips = 0, arjs = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Board())) {
    std::string path = entry.path().string();
    std::string extension = entry.path().extension().string();
    if (extension == ".ZIP") {
      ++zips;
      EXPECT_EQ(RunTool(unzip, {"unzip", "-tq", path}).exitCode, 0) << path;
      ChildResult members = RunTool(unzip, {"unzip", "-Z1", path});
      // The -Z1 listing has one bare name per line, so the line feed is part of the search. The
      // arj listing below puts other columns beside the name and is searched without it.
      EXPECT_NE(members.captured.find("FILE_ID.DIZ\n"), std::string::npos) << path << ": " << members.captured;
    } else if (extension == ".ARJ") {
      ++arjs;
      // Comes after the count, so that ARJ files present on a machine without arj are still
      // noticed by the check at the end.
      if (arj.empty()) continue;
      EXPECT_EQ(RunTool(arj, {"arj", "t", path, "-y"}).exitCode, 0) << path;
      ChildResult members = RunTool(arj, {"arj", "l", path, "-y"});
      EXPECT_NE(members.captured.find("FILE_ID.DIZ"), std::string::npos) << path << ": " << members.captured;
    }
  }
  EXPECT_GE(zips, 5);
  if (arj.empty())
    EXPECT_EQ(arjs, 0) << "ARJ files listed without arj";
  else
    EXPECT_GE(arjs, 5);
}

TEST_F(DemoBoardTest, ConfigurationPointsIntoTheBoard) {
  std::string configBytes = ReadAll(Board() / "prog" / "KVR.CFG");
  // Must hold before the copy below, which does not check that the bytes fit the record.
  ASSERT_EQ(configBytes.size(), kConfigSize);
  ConfigRecord config;
  std::copy(configBytes.begin(), configBytes.end(), config.bytes.begin());
  struct Dir {
    size_t offset;
    const char* directory;
    bool relative;   // to the directory the doors run in (each node's own)
  };
  constexpr Dir kDirs[] = {
      {config::kProtocolDir, "prog/", false},
      {config::kTagFileDir, "ra/", true},
      {config::kUploadDir, "upload/", false},
      {config::kPrivateUploadDir, "pvup/", false},
  };
  for (const Dir& dir : kDirs) {
    std::string text = ConfigText(config, dir.offset);
    EXPECT_EQ(text, dir.relative ? std::string(dir.directory) : Base() + dir.directory);
    // The tag file directory is stored as "ra/" and means nothing by itself, so it is put behind
    // the board's root before looking on disk; the others are already absolute.
    EXPECT_TRUE(fs::is_directory(dir.relative ? Base() + text : text));
  }
  EXPECT_TRUE(fs::is_regular_file(ConfigText(config, config::kBannerFile)));
  // The listing's colours must show on black.
  for (size_t offset : {config::kFileNameColor, config::kFileSizeColor, config::kPlainDescColor,
                        config::kCounterColor, config::kMenuNormalColor})
    EXPECT_NE(ConfigByte(config, offset), 0) << "colour at " << offset;

  std::string protocolBytes = ReadAll(Board() / "prog" / "KVRPROT.CFG");
  ASSERT_EQ(protocolBytes.size(), kProtocolTableSize);
  ProtocolTable table = DecodeProtocolTable(AsBytes(protocolBytes));
  EXPECT_EQ(table[0].name, "ZModem");
  EXPECT_EQ(table[0].activationChar, "Z");
  const std::string kSend = "DSZ.COM port 1 sz @";
  ASSERT_EQ(table[0].downloadCommand.substr(0, kSend.size()), kSend);
  // What follows the fixed start of the command is the list file's path in DOS form. Its
  // backslashes are turned round, so ra\FILESDWN.LST can be joined to the host path of the board.
  std::string list = table[0].downloadCommand.substr(kSend.size());
  std::replace(list.begin(), list.end(), '\\', '/');
  EXPECT_EQ(Board() / list, Board() / "ra" / "FILESDWN.LST") << "the doors run from the board's root";
  EXPECT_EQ(table[0].uploadCommand, "DSZ.COM port 1 rz *U");
  // The remaining entries must equal a default entry, so adding a second protocol to the board
  // fails here until this loop starts later.
  for (size_t i = 1; i < kProtocolCount; ++i) EXPECT_EQ(table[i], ProtocolEntry{}) << "entry " << i + 1;
}

TEST_F(DemoBoardTest, DropFilesHoldTheDemoCaller) {
  std::string exitInfo = ReadAll(Board() / "ra" / "EXITINFO.BBS");
  ASSERT_EQ(exitInfo.size(), kExitInfoSize);
  // These values are written out as numbers, not taken from the caller constants in
  // board_builder.h, so a change there needs one here too.
  EXPECT_EQ(GetU16(AsBytes(exitInfo), exit_info::kSecurity), 100);
  EXPECT_EQ(GetU16(AsBytes(exitInfo), exit_info::kScreenLength), 25);
  EXPECT_EQ(GetU16(AsBytes(exitInfo), exit_info::kFileArea), 1);
  EXPECT_EQ(GetShortString(AsBytes(exitInfo), exit_info::kUserName, exit_info::kNameLength), "Demo Caller");
  // Takes three whole days of seconds from the build time and converts the result to local time,
  // as the stored date is a local one. Month, day and the last two digits of the year are padded
  // with zeros.
  LocalDateTime lastCall = LocalFromEpoch(now_ - kDemoCallerLastCallDaysAgo * 24 * 3600);
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "%02d-%02d-%02d", lastCall.month, lastCall.day, lastCall.year % 100);
  EXPECT_EQ(GetShortString(AsBytes(exitInfo), exit_info::kLastDate, exit_info::kLastDateLength), wanted);

  std::vector<std::string> lines;
  ASSERT_TRUE(SplitCrLf(ReadAll(Board() / "ra" / "DORINFO1.DEF"), &lines));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[3], "COM1");

  std::string tags = ReadAll(Board() / "ra" / "BBSTAGFL.1");
  // One header and one name make two records of 101 bytes, so the name's record starts at offset
  // 101. BBSLINGO.TXT fills all 12 characters of its field.
  ASSERT_EQ(tags.size(), 2 * 101u);
  EXPECT_EQ(GetShortString(AsBytes(tags), 101, 12), "BBSLINGO.TXT");
}

TEST_F(DemoBoardTest, DisplayFilesLeaveRoomForWhatTheProgramsDraw) {
  struct Region {
    int left, top, right, bottom;
  };
  struct Case {
    const char* name;
    int startRow;     // where the program's cursor stands when it shows the file
    int lastRow;      // the last row the picture may end on
    Region drawn;     // cells the program draws on afterwards
  };
  // Both corners are included: columns 10 to 30 are 21 cells and rows 5 to 9 are the five items.
  // The frames in demo_screens.cc are placed around the same cells, so the two have to move
  // together.
  constexpr Region kMenuItems{10, 5, 30, 9};
  constexpr Region kWindowRows{18, 5, 59, 14};
  // The right edge lies left of the left edge, so no cell falls inside.
  constexpr Region kNothing{0, 0, -1, -1};
  constexpr Case kCases[] = {
      {"KVRMAIN.ANS", 1, 24, kMenuItems},   {"KVR_GRP.ANS", 1, 24, kWindowRows},
      {"KVR_AREA.ANS", 1, 24, kWindowRows}, {"KVR_MGRP.ANS", 1, 24, kWindowRows},
      {"KVR_MARE.ANS", 1, 24, kWindowRows},
      // After the header line and an empty line; the header line follows it.
      {"GOODBYE.ANS", 3, 23, kNothing},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string bytes = ReadAll(Board() / "prog" / c.name);
    std::vector<std::string> lines;
    // Anything after the last CR LF is cut off first, because the splitter refuses a line without
    // an ending.
    ASSERT_TRUE(SplitCrLf(bytes.substr(0, bytes.rfind("\r\n") + 2), &lines));
    // The start row counts as the first line: 21 lines from row 3 end on row 23.
    EXPECT_LE(c.startRow + static_cast<int>(lines.size()) - 1, c.lastRow) << lines.size() << " lines";
    for (char ch : bytes) {
      // Code page 437 picture bytes above 127 would be negative where char is signed, and would
      // then fail the comparison with 32.
      uint8_t byte = static_cast<uint8_t>(ch);
      EXPECT_TRUE(byte >= 32 || byte == 27 || byte == '\r' || byte == '\n') << "control byte " << int{byte};
    }
    Screen screen;
    screen.cursorRow = c.startRow;
    ScreenConsoleWrite(&screen, bytes);
    EXPECT_EQ(screen.attr, 0x07) << "colours not reset at the end";
    int drawn = 0;
    for (int row = 1; row <= kScreenRows; ++row)
      for (int col = 1; col <= kScreenColumns; ++col) {
        const Cell& cell = CellAt(screen, col, row);
        // A space shows no foreground, so only its background bits decide whether the cell looks
        // empty.
        bool blank = cell.ch == ' ' && (cell.attr & 0x70) == 0;
        drawn += !blank;
        // Besides the drawing area, column 80 and the rows outside the picture's range must stay
        // empty.
        bool reserved = col == 80 || row > c.lastRow || row < c.startRow ||
                        (col >= c.drawn.left && col <= c.drawn.right && row >= c.drawn.top && row <= c.drawn.bottom);
        if (reserved) {
          EXPECT_TRUE(blank) << "cell " << col << "," << row;
        }
      }
    // Guards against a file that passes the checks above only because it is empty or missing.
    EXPECT_GT(drawn, 300) << "hardly a picture";
  }
}

}  // namespace
}  // namespace kvr::demo
