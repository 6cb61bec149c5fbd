// Tests of what every unpack shares: the size setting, dot parts, members
// placed in a real directory ignoring case, and the staging check against
// links, pipes and modes made by the kernel itself.
#include "tools/unpacking.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <fstream>

#include "platform/file_test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

using testing::Slurp;

// The figures are all binary multiples: a suffix multiplies by 1024, 1024^2 or 1024^3, so 10M is
// 10485760.
TEST(Unpacking, ByteSizes) {
  struct Case {
    const char* text;
    std::optional<uint64_t> bytes;
  };
  // The two long G rows sit on either side of the bound: 8589934591 is 2^33 - 1, and times 2^30
  // that is 2^63 - 2^30, while one G more is exactly 2^63. The row of twenty nines does not fit in
  // 64 bits even without a suffix, so the digits themselves need an overflow check.
  const Case kCases[] = {
      {"0", 0},
      {"123", 123},
      {"64K", 65536},
      {"64k", 65536},
      {"10M", 10485760},
      {"2G", 2147483648u},
      {"8589934591G", 9223372035781033984u},   // the largest
      {"8589934592G", std::nullopt},           // 2^63
      {"", std::nullopt},
      {"K", std::nullopt},
      {"-1", std::nullopt},
      {"1.5M", std::nullopt},
      {"12 K", std::nullopt},
      {"1T", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(ParseByteSize(c.text), c.bytes) << c.text;
}

TEST(Unpacking, DotPartsAndDescriptionNames) {
  // A backslash separates parts as a slash does, so the part ".b" of "a\.b" counts.
  for (const char* name : {".a/b", "..a/b", ".hidden/../A", ".top", "a/../b", "a\\.b", "a/./b", "."})
    EXPECT_TRUE(HasDotPart(name)) << name;
  // Dots inside or at the end of a part are ordinary; only a leading one counts.
  for (const char* name : {"a.b", "sub/a.b", "a..b/c", "FILE_ID.DIZ", "a/b."}) EXPECT_FALSE(HasDotPart(name)) << name;
  for (const char* name : {"FILE_ID.DIZ", "file_id.diz", "DESC.SDI", "desc.Sdi"}) EXPECT_TRUE(IsDescriptionName(name));
  // The whole name is compared: a wildcard or a directory in front makes it another name.
  for (const char* name : {"FILE_ID.DI?", "*.DIZ", "FILE_ID.TXT", "SUB/FILE_ID.DIZ"})
    EXPECT_FALSE(IsDescriptionName(name)) << name;
}

// gtest builds a new fixture for each test, so no test sees files left by another.
struct UnpackDirTest : ::testing::Test {
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kvr-unpacking-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in the buffer it is given, hence the writable
    // string.
    root = mkdtemp(pattern.data());
    fs::create_directories(root + "/target");
  }
  // remove_all deletes a symbolic link itself, so links that lead out of root do no harm here.
  void TearDown() override { fs::remove_all(root); }
  void Write(const std::string& path, std::string_view bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string root;
};

// Needs a host file system that tells case apart, as Sub and sub must be two directories.
TEST_F(UnpackDirTest, MembersFindTheirPlaceIgnoringCase) {
  const std::string target = root + "/target";
  fs::create_directories(target + "/Sub");
  fs::create_directories(target + "/sub");
  Write(target + "/OLD.TXT", "old");
  Write(target + "/FILE", "a file");
  Write(root + "/outside", "outside");
  fs::create_symlink(root + "/outside", target + "/LINK.TXT");
  // One tree serves the whole test, so later calls build on earlier ones: "NEW/DEEPER" finds the
  // directories that "new/deeper" made.
  UnpackTree tree{target, {}};
  std::string message;
  struct Case {
    std::vector<std::string> parts;
    const char* directory;   // nullptr: refused
  };
  // "SUB" matches neither spelling exactly and gets "Sub", because 'S' (0x53) sorts before 's'
  // (0x73).
  const Case kCases[] = {
      {{}, ""},
      {{"sub"}, "/sub"},     // the exact spelling
      {{"SUB"}, "/Sub"},     // else the first in sorted order
      {{"new", "deeper"}, "/new/deeper"},
      {{"NEW", "DEEPER"}, "/new/deeper"},
      {{"file"}, nullptr},   // a file in the way
  };
  for (const Case& c : kCases) {
    std::optional<std::string> dir = MemberDirectory(&tree, c.parts, &message);
    if (c.directory == nullptr) {
      EXPECT_FALSE(dir);
      EXPECT_NE(message.find("is in the way"), std::string::npos) << message;
    } else {
      EXPECT_EQ(dir, target + c.directory);
    }
  }
  EXPECT_TRUE(fs::is_directory(target + "/new/deeper"));

  EXPECT_EQ(MemberFile(&tree, target, "old.txt", &message), target + "/OLD.TXT");
  EXPECT_FALSE(fs::exists(target + "/OLD.TXT"));
  EXPECT_EQ(MemberFile(&tree, target, "link.txt", &message), target + "/LINK.TXT");
  // symlink_status looks at the link itself; a plain exists would follow it to the file outside.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target + "/LINK.TXT")));
  EXPECT_EQ(Slurp(root + "/outside"), "outside");
  // The test never creates this file, so the refusal of FRESH.TXT below can only come from the
  // tree's own record of placed members.
  EXPECT_EQ(MemberFile(&tree, target, "Fresh.Txt", &message), target + "/Fresh.Txt");
  // A second member on the file an earlier member of this unpack wrote.
  EXPECT_FALSE(MemberFile(&tree, target, "FRESH.TXT", &message));
  EXPECT_NE(message.find("two members are both"), std::string::npos) << message;
  EXPECT_FALSE(MemberFile(&tree, target, "NEW", &message));
  EXPECT_NE(message.find("a directory is in the way"), std::string::npos) << message;
}

TEST_F(UnpackDirTest, StagingKeepsOnlyFilesWithOneNameAndDirectoriesWithPlainModes) {
  const std::string staging = root + "/target/.staging";
  Write(staging + "/RUN.EXE", "program");
  // The bits are set after the contents are written, since a write may clear set-user-ID and
  // set-group-ID.
  fs::permissions(staging + "/RUN.EXE", static_cast<fs::perms>(06755));
  Write(staging + "/shut/INSIDE.TXT", "inside");
  // Without any permission bits the directory cannot be listed by an ordinary user until the check
  // has opened it up.
  fs::permissions(staging + "/shut", fs::perms::none);
  Write(root + "/KVR.CFG", "settings");
  fs::create_hard_link(root + "/KVR.CFG", staging + "/HARD.TXT");
  fs::create_symlink("/etc", staging + "/ETC");
  ASSERT_EQ(mkfifo((staging + "/PIPE").c_str(), 0644), 0);
  StagedTree staged;
  std::string problem;
  EXPECT_FALSE(CheckStagedTree(staging, &staged, &problem));
  EXPECT_EQ(problem, "ETC, HARD.TXT, PIPE");
  EXPECT_EQ(staged.directories, std::vector<std::string>{"shut"});
  std::sort(staged.files.begin(), staged.files.end());
  EXPECT_EQ(staged.files, (std::vector<std::string>{"RUN.EXE", "shut/INSIDE.TXT"}));
  // "program" is 7 bytes and "inside" 6; the removed hard link adds nothing.
  EXPECT_EQ(staged.bytes, 13u);
  EXPECT_EQ(fs::status(staging + "/RUN.EXE").permissions(), static_cast<fs::perms>(0644));
  EXPECT_EQ(fs::status(staging + "/shut").permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(Slurp(root + "/KVR.CFG"), "settings");
  // Back to one name: the check removed the staged link and left the file outside alone.
  EXPECT_EQ(fs::hard_link_count(root + "/KVR.CFG"), 1u);

  UnpackTree tree{root + "/target", {}};
  // Written after the tree was made, yet it is found, because a directory is read only when first
  // needed.
  Write(root + "/target/run.exe", "an older one");
  std::vector<std::string> failures;
  // Two files are counted; the directory "shut" is not.
  EXPECT_EQ(MoveStagedTree(staging, staged, &tree, &failures), 2);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(Slurp(root + "/target/run.exe"), "program");
  EXPECT_EQ(Slurp(root + "/target/shut/INSIDE.TXT"), "inside");
}

}  // namespace
}  // namespace kvr
