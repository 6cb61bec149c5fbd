// A door's reading of KVR.CFG: which directory, which length it needs.
#include "door/config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "door/door_test_support.h"
#include "door/session.h"
#include "platform/bytes.h"
#include "platform/files.h"

namespace kvr {
namespace {

using testing::TempDir;

// A door's start-up in a program directory holding a KVR.CFG of `size`
// bytes (or none), with the current directory holding a full one.
struct DoorConfigCase {
  DoorProgram program;
  int programDirSize;  // -1: no file
  // Whether LoadDoorConfig returns; otherwise it ends with ProgramEnd.
  bool runs;
};

TEST(Config, DoorsReadTheirOwnDirectoryAndTheLengthTheyNeed) {
  // At 590 bytes the lister runs and the transfer doors fail. The upload door fails there too,
  // although the current directory holds a full file: only a missing file makes it fall back, not
  // a short one.
  const DoorConfigCase kCases[] = {
      {DoorProgram::kLister, 591, true},    {DoorProgram::kDownload, 591, true}, {DoorProgram::kUpload, 591, true},
      {DoorProgram::kLister, 590, true},    {DoorProgram::kLister, 100, true},   {DoorProgram::kDownload, 590, false},
      {DoorProgram::kUpload, 590, false},   {DoorProgram::kLister, -1, false},   {DoorProgram::kDownload, -1, false},
      {DoorProgram::kUpload, -1, true},  // falls back to the current directory's file
  };
  for (const DoorConfigCase& c : kCases) {
    // A new directory for each case keeps one case's RA.LOG from satisfying the log check of
    // another.
    TempDir board;
    std::string programDir = board.path() + "/prog/";
    std::filesystem::create_directories(programDir);
    ConfigRecord written = DefaultConfig();
    SetConfigByte(&written, config::kLowerCaseColor, 1);
    SetConfigByte(&written, config::kDigitColor, 2);
    if (c.programDirSize >= 0)
      std::ofstream(programDir + "KVR.CFG", std::ios::binary)
          .write(reinterpret_cast<const char*>(written.bytes.data()), c.programDirSize);
    std::filesystem::create_directories(board.path() + "/cwd");
    // The full file is present in every case, so a lister or download door that fell back to it
    // would run and break the -1 cases.
    std::ofstream(board.path() + "/cwd/KVR.CFG", std::ios::binary)
        .write(reinterpret_cast<const char*>(written.bytes.data()), kConfigSize);
    // The current directory belongs to the whole process; it is put back before the checks and
    // before the temporary directory goes away.
    auto oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(board.path() + "/cwd");

    DoorSession session;
    session.env.bbsDir = board.path();
    session.program = c.program;
    // Must end in a slash, as LoadDoorConfig appends the file name directly.
    session.programDir = programDir;
    ConfigRecord record;
    bool ran = true;
    try {
      LoadDoorConfig(session, &record);
    } catch (const ProgramEnd&) {
      ran = false;
    }
    std::filesystem::current_path(oldCwd);
    EXPECT_EQ(ran, c.runs) << static_cast<int>(c.program) << " " << c.programDirSize;
    // The lister also runs with 100 bytes, but the colours are checked only from 146 bytes up.
    if (ran && c.programDirSize >= 146) {
      EXPECT_EQ(session.lowerColor, 1);
      EXPECT_EQ(session.digitColor, 2);
      // Not set above, so this 7 comes from DefaultConfig.
      EXPECT_EQ(session.upperColor, 7);
    }
    // Only a missing file logs this message; a short one ends through RunTimeError.
    if (!ran && c.programDirSize < 0) {
      std::vector<uint8_t> log;
      ASSERT_TRUE(ReadFileBytes(board.path() + "/RA.LOG", &log, nullptr));
      EXPECT_NE(std::string(log.begin(), log.end()).find("Configurationfile not found, aborted\r\n"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kvr
