// Tests of the host-path file services: the parent of a path as the
// archivers take it, and a new file that never goes through a link or over
// a file already there.
#include "platform/host_files.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/file_test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

// Compares the parent of a path with what std::filesystem gives, an empty result standing for ".",
// and then takes files through creation, writing, closing and reading back. The path cases need no
// disk, while the file cases work in a directory of their own. Contents are checked with Slurp as
// well as with ReadableFile, so writer and reader are not judged only by each other.
TEST(HostFiles, ParentDirectoryAsTheLibraryGivesIt) {
  for (const char* path : {"a/b", "a//b", "a/b/", "a/b//", "/a", "/", "a", "dir/*.TXT", "./x", "/srv//bbs/f"}) {
    std::string expected = fs::path(path).parent_path().string();
    EXPECT_EQ(ParentDirectory(path), expected.empty() ? "." : expected) << path;
  }
}

class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at once apart. Ids are reused, so leftovers of an
    // earlier run are cleared first.
    root_ = fs::temp_directory_path() / ("host_files_test_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(HostFilesTest, NewFileRefusesAFileOrALinkInTheWay) {
  const std::string taken = root_ / "taken";
  std::ofstream(taken) << "old";
  // The target does not exist, so a creation that followed the link would succeed and leave
  // "elsewhere" behind, which is checked below.
  fs::create_symlink(root_ / "elsewhere", root_ / "link");
  for (const std::string& path : {taken, (root_ / "link").string()}) {
    NewFile file;
    int error = 0;
    EXPECT_FALSE(file.Create(path, &error)) << path;
    EXPECT_EQ(error, EEXIST) << path;
  }
  EXPECT_EQ(testing::Slurp(taken), "old");
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));

  NewFile file;
  int error = 0;
  const std::string fresh = root_ / "fresh";
  ASSERT_TRUE(file.Create(fresh, &error));
  const uint8_t bytes[] = {'n', 'e', 'w'};
  EXPECT_TRUE(file.Write(bytes, &error));
  // Closed before reading back, so that an error reported only on closing fails the test here.
  EXPECT_TRUE(file.Close(&error));
  EXPECT_EQ(testing::Slurp(fresh), "new");

  ReadableFile read;
  ASSERT_TRUE(read.Open(fresh, &error));
  EXPECT_EQ(read.size(), 3u);
  uint8_t tail[8] = {};
  // From offset 1 of 3 bytes only 2 are left, so the count is short of the 8 asked for.
  EXPECT_EQ(read.ReadAt(1, tail), 2u);
  EXPECT_EQ(tail[0], 'e');
  EXPECT_FALSE(ReadableFile().Open(root_.string(), &error));
  EXPECT_EQ(error, EISDIR);
}

}  // namespace
}  // namespace kvr
