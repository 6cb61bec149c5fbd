// Tests of the ARJ header reader on archives made by the real arj: each
// kind of member it stores, every cut of an archive, a damaged header and a
// stub before the archive.
#include "tools/arj_headers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/environment.h"
#include "platform/file_test_support.h"
#include "platform/process.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

// Builds a fresh archive with the real arj before each test: SetUp lays out a small tree holding
// each kind of entry, packs it and loads the result into memory, and TearDown deletes the tree.
// The tests then read the archive by path or from the loaded bytes, cutting or changing copies of
// those bytes.
struct ArjHeadersTest : ::testing::Test {
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kvr-arj-headers-XXXXXX").string();
    root = mkdtemp(pattern.data());
    fs::create_directories(root + "/src/sub");
    std::ofstream(root + "/src/sub/DATA.TXT") << std::string(3000, 'd');
    std::ofstream(root + "/src/EMPTY.TXT");
    // Two names for one file, so that arj stores the data once and the other name as a link.
    fs::create_hard_link(root + "/src/sub/DATA.TXT", root + "/src/HARD.TXT");
    fs::create_symlink("/etc/passwd", root + "/src/LINK");
    mkfifo((root + "/src/PIPE").c_str(), 0644);
    // -a1 stores directories, links and pipes as they are.
    ChildSpec spec;
    spec.path = FindExecutableOnPath("arj", kvr::ProcessEnvironment().path.value_or(""));
    spec.argv = {"arj", "a", "-y", "-r", "-a1", root + "/all.arj", "*"};
    // Running inside the tree keeps member names relative, as in sub/DATA.TXT; the archive lies
    // one level up, so it cannot pack itself.
    spec.directory = root + "/src";
    spec.input.kind = ChildStreamKind::kNullDevice;
    spec.output.kind = ChildStreamKind::kNullDevice;
    spec.timeLimitMs = 60000;
    // A fatal failure here skips the test body, which would otherwise run on an empty archive.
    ASSERT_EQ(RunChild(spec).exitCode, 0);
    std::string text = testing::Slurp(root + "/all.arj");
    archive.assign(text.begin(), text.end());
  }
  // The symbolic link is removed itself, not followed, so its target stays.
  void TearDown() override { fs::remove_all(root); }

  std::string root;
  std::vector<uint8_t> archive;
};

TEST_F(ArjHeadersTest, EveryKindOfMemberWithItsSize) {
  std::vector<ArjMember> members;
  std::string problem;
  ASSERT_TRUE(ReadArjMembersOfFile(root + "/all.arj", &members, &problem)) << problem;
  std::map<std::string, std::pair<int, uint32_t>> found;
  for (const ArjMember& member : members) found[member.name] = {member.fileType, member.originalSize};
  // arj stores the second name of a file as a link to the first it meets.
  bool hardFirst = found["HARD.TXT"].first == kArjBinary;
  // Exactly one of the two linked names carries the 3000 bytes; the other must be a special member
  // of size 0.
  const std::map<std::string, std::pair<int, uint32_t>> expected = {
      {"EMPTY.TXT", {kArjBinary, 0}},
      {"HARD.TXT", {hardFirst ? kArjBinary : kArjUnixSpecial, hardFirst ? 3000 : 0}},
      {"LINK", {kArjUnixSpecial, 0}},
      {"PIPE", {kArjUnixSpecial, 0}},
      {"sub", {kArjDirectory, 0}},
      {"sub/DATA.TXT", {hardFirst ? kArjUnixSpecial : kArjBinary, hardFirst ? 0 : 3000}},
  };
  EXPECT_EQ(found, expected);

  std::vector<ArjMember> fromMemory;
  ASSERT_TRUE(ReadArjMembers(archive, &fromMemory, &problem)) << problem;
  EXPECT_EQ(fromMemory.size(), members.size());
}

TEST_F(ArjHeadersTest, EveryCutOfTheArchiveIsDamaged) {
  std::vector<ArjMember> members;
  std::string problem;
  // Stops one byte short of the whole archive, as even a cut inside the 4-byte end mark must fail.
  for (size_t size = 0; size < archive.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(ReadArjMembers(std::span(archive).first(size), &members, &problem));
    EXPECT_FALSE(problem.empty());
  }
}

TEST_F(ArjHeadersTest, AChangedHeaderByteIsDamagedAndAStubBeforeTheArchiveIsPassedOver) {
  std::vector<ArjMember> members;
  std::string problem;
  ASSERT_TRUE(ReadArjMembers(archive, &members, &problem)) << problem;
  const size_t count = members.size();
  // The first member's header follows the main header: its name byte changed.
  size_t mainEnd = 4 + (archive[2] | archive[3] << 8) + 4 + 2;
  std::vector<uint8_t> changed = archive;
  // The header's first byte is its fixed part size, so with 30 the name starts at mainEnd + 34.
  // Flipping one bit there breaks the CRC-32.
  changed[mainEnd + 4 + changed[mainEnd + 4]] ^= 0x20;
  EXPECT_FALSE(ReadArjMembers(changed, &members, &problem));
  EXPECT_NE(problem.find("damaged"), std::string::npos) << problem;

  // The filler repeats the signature's first byte, so the search meets a half match at each step
  // until offset 5000.
  std::vector<uint8_t> stubbed(5000 + archive.size(), 0x60);
  std::copy(archive.begin(), archive.end(), stubbed.begin() + 5000);
  ASSERT_TRUE(ReadArjMembers(stubbed, &members, &problem)) << problem;
  EXPECT_EQ(members.size(), count);

  EXPECT_FALSE(ReadArjMembers(std::vector<uint8_t>(5000, 0x60), &members, &problem));
  EXPECT_EQ(problem, "no ARJ main header");
}

}  // namespace
}  // namespace kvr
