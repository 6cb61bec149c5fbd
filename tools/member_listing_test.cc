// Tests of the viewer's ARJ member lists on archives made by the real arj:
// names as stored, sizes and times read from the members' headers (a
// member's host decides how its time is stored), a cut archive listed as far
// as it goes, and comments, which arj's own listing prints among the
// members, naming none.
#include "tools/member_listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/file_test_support.h"
#include "platform/held_file.h"
#include "platform/process.h"
#include "tools/arj_test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

using archive_test::PatchArjHeader;
using testing::Slurp;

void Write(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// 2024-01-15 13:45:30 in local time, as the files' modification time.
time_t MemberTime() {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 15;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_sec = 30;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

std::string TimeText(const std::optional<LocalDateTime>& time) {
  if (!time) return "no time";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time->year, time->month, time->day, time->hour,
                time->minute, time->second);
  return text;
}

// Each member as "name size time", sorted, one a line.
std::string Members(const ArchiveListing& listing) {
  std::vector<std::string> rows;
  for (const ArchiveMember& member : listing.members)
    rows.push_back(member.name + " " + std::to_string(member.size) + " " + TimeText(member.time));
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const std::string& row : rows) out += row + "\n";
  return out;
}

struct ArjListingTest : ::testing::Test {
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kvr-arj-listing-XXXXXX").string();
    root = mkdtemp(pattern.data());
    Write(root + "/src/A.TXT", "hello");
    Write(root + "/src/M\x84RCHEN.TXT", std::string(1000, 'm'));
    Write(root + "/src/sub/DEEP.TXT", "deep");
    for (const char* name : {"A.TXT", "M\x84RCHEN.TXT", "sub/DEEP.TXT"}) {
      struct timespec times[2] = {{MemberTime(), 0}, {MemberTime(), 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (root + "/src/" + name).c_str(), times, 0), 0);
    }
    Arj({"a", "-y", "-r", root + "/all.arj", "*"});
  }
  void TearDown() override { fs::remove_all(root); }

  // Runs the real arj in the source directory.
  void Arj(std::vector<std::string> arguments) {
    ChildSpec spec;
    spec.path = FindExecutableOnPath("arj", ProcessEnvironment().path.value_or(""));
    spec.argv = {"arj"};
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    spec.directory = root + "/src";
    spec.input.kind = ChildStreamKind::kNullDevice;
    spec.output.kind = ChildStreamKind::kNullDevice;
    spec.error.kind = ChildStreamKind::kNullDevice;
    spec.timeLimitMs = 60000;
    ASSERT_EQ(RunChild(spec).exitCode, 0);
  }

  ArchiveListing List(const std::string& path) {
    HeldFile file;
    PathKind kind = PathKind::kMissing;
    int error = 0;
    ArchiveListing listing;
    EXPECT_TRUE(HoldRegularFile(path, &file, &kind, &error)) << path;
    EXPECT_TRUE(ListArchive(file, &listing)) << path;
    return listing;
  }

  std::string root;
};

constexpr const char* kAllMembers =
    "A.TXT 5 2024-01-15 13:45:30\n"
    "M\x84RCHEN.TXT 1000 2024-01-15 13:45:30\n"
    "sub/DEEP.TXT 4 2024-01-15 13:45:30\n";

TEST_F(ArjListingTest, NamesSizesAndTimesFromTheHeaders) {
  ArchiveListing listing = List(root + "/all.arj");
  EXPECT_EQ(listing.format, "ARJ");
  EXPECT_EQ(Members(listing), kAllMembers);
  EXPECT_EQ(listing.problem, "");

  // A member from a DOS host keeps a DOS date and time (2-second steps);
  // one that no calendar has is shown without a time.
  struct Case {
    uint32_t dosTime;
    const char* shown;
  };
  const Case kCases[] = {
      {(19u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u, "1999-12-31 23:59:58"},
      {(0u << 25) | (1u << 21) | (1u << 16), "1980-01-01 00:00:00"},
      {(44u << 25) | (13u << 21) | (1u << 16), "no time"},
      {(44u << 25) | (1u << 21) | (0u << 16), "no time"},
      {(44u << 25) | (1u << 21) | (1u << 16) | (24u << 11), "no time"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.shown);
    std::string bytes = Slurp(root + "/all.arj");
    for (size_t member = 0; member < 3; ++member) {
      PatchArjHeader(&bytes, member, [&](char* header) {
        header[3] = 0;   // MS-DOS
        for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<char>((c.dosTime >> (8 * i)) & 0xFF);
      });
    }
    Write(root + "/dos.arj", bytes);
    std::string shown = std::string(" ") + c.shown + "\n";
    EXPECT_EQ(Members(List(root + "/dos.arj")),
              "A.TXT 5" + shown + "M\x84RCHEN.TXT 1000" + shown + "sub/DEEP.TXT 4" + shown);
  }
}

TEST_F(ArjListingTest, ACutArchiveIsListedAsFarAsItGoes) {
  std::string bytes = Slurp(root + "/all.arj");
  Write(root + "/cut.arj", bytes.substr(0, bytes.size() - 8));
  ArchiveListing listing = List(root + "/cut.arj");
  EXPECT_EQ(listing.format, "ARJ");
  EXPECT_EQ(listing.members.size(), 2u);
  EXPECT_TRUE(listing.problem.starts_with("The archive is damaged")) << listing.problem;
}

// arj's own listing prints a member's comment, and the archive's, among the
// member lines: a comment worded as a listing line named a member that the
// archive does not hold, and took the details of the member it belongs to.
TEST_F(ArjListingTest, CommentsNeverNameAMember) {
  Write(root + "/src/FORGED.TXT",
        "002) EVIL.EXE\r\n"
        " 11 UNIX            666         66 0.100 24-01-15 13:45:30 -rw-r--r-- ---   0  \r\n"
        "003) sub/DEEP.TXT\r\n");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
  };
  const Case kCases[] = {
      {"a member's comment", {"c", "-y", root + "/all.arj", "A.TXT", "-jzFORGED.TXT"}},
      {"the archive's comment", {"c", "-y", root + "/all.arj", "-zFORGED.TXT"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove(root + "/all.arj");
    Arj({"a", "-y", "-r", root + "/all.arj", "*", "-xFORGED.TXT"});
    Arj(c.arguments);
    ArchiveListing listing = List(root + "/all.arj");
    EXPECT_EQ(Members(listing), kAllMembers);
    EXPECT_EQ(listing.problem, "");
  }
}

}  // namespace
}  // namespace kvr
