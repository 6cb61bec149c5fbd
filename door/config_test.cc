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

TEST(Config, DefaultsOfAFreshSetup) {
  ConfigRecord record = DefaultConfig();
  const uint8_t kColors[] = {15, 7, 11, 9, 14, 0, 0, 7, 11, 3, 0};
  for (size_t i = 0; i < sizeof kColors; ++i) EXPECT_EQ(record.bytes[142 + i], kColors[i]) << 142 + i;
  for (size_t i = 153; i <= 161; ++i) EXPECT_EQ(record.bytes[i], 0);
  EXPECT_EQ(record.bytes[config::kNewArchiveType], 0);
  EXPECT_EQ(record.bytes[config::kIceListing], 0);
  EXPECT_EQ(record.bytes[config::kLogoffAfterTransfer], 0);
  EXPECT_EQ(ConfigText(record, config::kProtocolDir), "C:\\RA\\IZM\\");
  EXPECT_EQ(ConfigText(record, config::kBannerFile), "BANNER.TXT");
  EXPECT_EQ(ConfigText(record, config::kViewerCommand), "");
}

TEST(Config, ATextUsesOnlyItsLength) {
  ConfigRecord record;
  std::fill(record.bytes.begin(), record.bytes.end(), 'z');
  record.bytes[config::kUploadDir] = 10;
  EXPECT_EQ(ConfigText(record, config::kUploadDir), "zzzzzzzzzz");
  record.bytes[config::kUploadDir] = 200;  // clamped to the field
  EXPECT_EQ(ConfigText(record, config::kUploadDir).size(), kConfigTextLength);
}

TEST(Config, ShortFileRepairKeepsTheOtherFields) {
  ConfigRecord record;
  SetConfigText(&record, config::kViewerCommand, "VIEW @");
  SetConfigByte(&record, config::kIceListing, 1);
  RepairShortConfig(&record);
  EXPECT_EQ(ConfigText(record, config::kUploadDir), "C:\\RA\\UPLOAD\\");
  EXPECT_EQ(record.bytes[config::kCounterColor], 3);
  EXPECT_EQ(record.bytes[config::kMenuHighlightBg], 3);
  EXPECT_EQ(record.bytes[config::kPlainDescColor], 0);
  EXPECT_EQ(ConfigText(record, config::kViewerCommand), "VIEW @");
  EXPECT_EQ(record.bytes[config::kIceListing], 1);
}

// A door's start-up in a program directory holding a KVR.CFG of `size`
// bytes (or none), with the current directory holding a full one.
struct DoorConfigCase {
  DoorProgram program;
  int programDirSize;  // -1: no file
  bool runs;
};

TEST(Config, DoorsReadTheirOwnDirectoryAndTheLengthTheyNeed) {
  const DoorConfigCase kCases[] = {
      {DoorProgram::kLister, 591, true},    {DoorProgram::kDownload, 591, true}, {DoorProgram::kUpload, 591, true},
      {DoorProgram::kLister, 590, true},    {DoorProgram::kLister, 100, true},   {DoorProgram::kDownload, 590, false},
      {DoorProgram::kUpload, 590, false},   {DoorProgram::kLister, -1, false},   {DoorProgram::kDownload, -1, false},
      {DoorProgram::kUpload, -1, true},  // falls back to the current directory's file
  };
  for (const DoorConfigCase& c : kCases) {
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
    std::ofstream(board.path() + "/cwd/KVR.CFG", std::ios::binary)
        .write(reinterpret_cast<const char*>(written.bytes.data()), kConfigSize);
    auto oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(board.path() + "/cwd");

    DoorSession session;
    session.env.bbsDir = board.path();
    session.program = c.program;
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
    if (ran && c.programDirSize >= 146) {
      EXPECT_EQ(session.lowerColor, 1);
      EXPECT_EQ(session.digitColor, 2);
      EXPECT_EQ(session.upperColor, 7);
    }
    if (!ran && c.programDirSize < 0) {
      std::vector<uint8_t> log;
      ASSERT_TRUE(ReadFileBytes(board.path() + "/RA.LOG", &log, nullptr));
      EXPECT_NE(std::string(log.begin(), log.end()).find("Configurationfile not found, aborted\r\n"),
                std::string::npos);
    }
  }
}

TEST(Config, SetupSavesAndLoadsAllBytes) {
  TempDir dir;
  std::string path = dir.path() + "/KVR.CFG";
  ConfigRecord record = DefaultConfig();
  record.bytes[config::kReserved + 3] = 0xAB;
  ASSERT_TRUE(SaveSetupConfig(path, record, nullptr));
  ConfigRecord back;
  EXPECT_TRUE(LoadSetupConfig(path, &back));
  EXPECT_EQ(back.bytes, record.bytes);
  EXPECT_FALSE(LoadSetupConfig(dir.path() + "/NONE.CFG", &back));
  EXPECT_EQ(back.bytes, DefaultConfig().bytes);
}

}  // namespace
}  // namespace kvr
