// Tests of the held file against the real file system: only a regular file
// opens, never through a link and never a pipe or device (without waiting),
// and a child reaching it through the inherited descriptor reads that file
// even after its name was given to another one.
#include "platform/held_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/process.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

struct HeldFileTest : ::testing::Test {
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kvr-held-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(HeldFileTest, OnlyARegularFileOpensAndEveryOtherKindIsNamed) {
  Write(dir / "plain.txt", "plain bytes");
  Write(dir / "other.txt", "other");
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "other.txt", dir / "link.txt");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool held;
    PathKind kind;
  };
  const Case kCases[] = {
      {(dir / "plain.txt").string(), true, PathKind::kRegular},
      {(dir / "sub").string(), false, PathKind::kDirectory},
      {(dir / "link.txt").string(), false, PathKind::kLink},
      {(dir / "dangling").string(), false, PathKind::kLink},
      {(dir / "pipe").string(), false, PathKind::kOther},   // a pipe without a writer would block an open
      {"/dev/null", false, PathKind::kOther},
      {(dir / "missing").string(), false, PathKind::kMissing},
  };
  for (const Case& c : kCases) {
    HeldFile file;
    PathKind kind = PathKind::kMissing;
    int error = 0;
    EXPECT_EQ(HoldRegularFile(c.path, &file, &kind, &error), c.held) << c.path;
    EXPECT_EQ(kind, c.kind) << c.path;
    EXPECT_EQ(KindOfPath(c.path, &error), c.kind) << c.path;
    EXPECT_EQ(file.fd >= 0, c.held) << c.path;
  }
  int error = 0;
  EXPECT_EQ(LinkText((dir / "link.txt").string(), &error), (dir / "other.txt").string());
  EXPECT_FALSE(LinkText((dir / "plain.txt").string(), &error));
}

TEST_F(HeldFileTest, ReadsAtOffsetsAndAChildReadsTheHeldFileWhateverBecameOfItsName) {
  Write(dir / "given.txt", "0123456789");
  HeldFile file;
  PathKind kind = PathKind::kMissing;
  int error = 0;
  ASSERT_TRUE(HoldRegularFile((dir / "given.txt").string(), &file, &kind, &error));
  EXPECT_EQ(file.size, 10);
  uint8_t buffer[4];
  ASSERT_EQ(ReadHeldFile(file, 6, buffer, &error), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "6789");
  EXPECT_EQ(ReadHeldFile(file, 10, buffer, &error), 0);

  Write(dir / "swapped.txt", "another file");
  fs::rename(dir / "swapped.txt", dir / "given.txt");
  ChildSpec spec;
  spec.path = "/bin/cat";
  spec.argv = {"cat", HeldFileChildPath(file)};
  spec.inheritedFds = {file.fd};
  spec.output.kind = ChildStreamKind::kCapture;
  spec.timeLimitMs = 10000;
  ChildResult result = RunChild(spec);
  EXPECT_EQ(result.end, ChildEnd::kExited);
  EXPECT_EQ(result.captured, "0123456789");
}

}  // namespace
}  // namespace kvr
