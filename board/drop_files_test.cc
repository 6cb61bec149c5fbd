// The doors' own drop files read and written: DORINFO<node>.DEF for its
// port line, EXITINFO.BBS as a whole record (a longer file read in part and
// written back whole, a short one refused with its size).
#include "board/drop_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "board/exit_info.h"
#include "platform/bytes.h"
#include "platform/file_test_support.h"
#include "platform/files.h"

namespace kvr {
namespace {

using testing::Spit;
using testing::TempDir;

std::string DorInfo(const std::string& portLine) {
  return "KESTROVA BBS\r\nJOHN\r\nSYSOP\r\n" + portLine + "\r\n19200 BAUD,N,8,1\r\n0\r\n";
}

TEST(ReadDorInfoFile, ThePortLineSelectsTheLine) {
  struct Case {
    std::string file;
    bool local;
    std::optional<uint16_t> port;
  };
  // The port text must match exactly, so "com3" and "COM3 " with its trailing blank select
  // nothing. Too few lines, or none, is still a successful read without a port.
  const Case kCases[] = {
      {DorInfo("COM3"), false, 2}, {DorInfo("COM1"), false, 0}, {DorInfo("COM4"), false, 3},
      {DorInfo("com3"), false, std::nullopt}, {DorInfo("COM3 "), false, std::nullopt},
      {DorInfo("COM0"), true, std::nullopt}, {DorInfo("COM5"), false, std::nullopt},
      {"ONE\r\nTWO\r\n", false, std::nullopt}, {"", false, std::nullopt}, {"A\nB\nC\nCOM2\n", false, 1},
  };
  for (const Case& c : kCases) {
    TempDir ra;
    Spit(ra.path() + "/DORINFO1.DEF", c.file);
    // Fresh for each case, so a port found by the case before cannot pass for this one's.
    DorInfoLine line;
    int error = 0;
    EXPECT_TRUE(ReadDorInfoFile(ra.path() + "/DORINFO1.DEF", &line, &error));
    EXPECT_EQ(line.local, c.local) << c.file;
    EXPECT_EQ(line.port, c.port) << c.file;
  }
}

TEST(ReadDorInfoFile, AMissingFileGivesItsError) {
  TempDir ra;
  DorInfoLine line;
  int error = 0;
  EXPECT_FALSE(ReadDorInfoFile(ra.path() + "/DORINFO1.DEF", &line, &error));
  EXPECT_EQ(error, ENOENT);
}

TEST(ExitInfoFile, ALongerFileIsReadInPartAndWrittenBackWhole) {
  TempDir ra;
  std::string record(2400, '\0');
  // Gives neighbouring bytes different values, so a shifted copy shows: byte 2362 is 16534 mod
  // 256, which is 150.
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(i * 7);
  const std::string path = ra.path() + "/EXITINFO.BBS";
  Spit(path, record);
  ExitInfoImage image{};
  size_t size = 0;
  int error = 0;
  ASSERT_EQ(ReadExitInfoFile(path, &image, &size, &error), ExitInfoRead::kWhole);
  PutI32(image, exit_info::kUploads, 2);
  ASSERT_TRUE(WriteExitInfoFile(path, image, &error));
  std::vector<uint8_t> back;
  ASSERT_TRUE(ReadFileBytes(path, &back, nullptr));
  // The 37 bytes past the record (2400 - 2363) are not carried into the new file.
  ASSERT_EQ(back.size(), kExitInfoSize);
  EXPECT_EQ(GetI32(back, exit_info::kUploads), 2);
  EXPECT_EQ(back[0], static_cast<uint8_t>(record[0]));
  EXPECT_EQ(back[2362], static_cast<uint8_t>(record[2362]));
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ra.path()), {}), 1);
}

TEST(ExitInfoFile, MissingAndShortFilesLeaveTheImage) {
  TempDir ra;
  const std::string path = ra.path() + "/EXITINFO.BBS";
  ExitInfoImage image{};
  // A marker that differs from the 'x' filling the short files, so a partial copy into the image
  // would show.
  image[0] = 0x5A;
  size_t size = 0;
  int error = 0;
  EXPECT_EQ(ReadExitInfoFile(path, &image, &size, &error), ExitInfoRead::kUnreadable);
  EXPECT_EQ(error, ENOENT);
  Spit(path, std::string(100, 'x'));
  EXPECT_EQ(ReadExitInfoFile(path, &image, &size, &error), ExitInfoRead::kShort);
  EXPECT_EQ(size, 100u);
  // One byte short is the boundary: 2362 bytes are still refused.
  Spit(path, std::string(kExitInfoSize - 1, 'x'));
  EXPECT_EQ(ReadExitInfoFile(path, &image, &size, &error), ExitInfoRead::kShort);
  EXPECT_EQ(size, kExitInfoSize - 1);
  EXPECT_EQ(image[0], 0x5A);
  EXPECT_EQ(image[1], 0);
}

}  // namespace
}  // namespace kvr
