// Tests of the staging services against the file system: the no-replace move
// on one file system and across two (/dev/shm is a tmpfs where it exists),
// and the readable-size check on the kinds of entry a list may name.
#include "platform/staging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/file_test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

using testing::Slurp;

// The temporary stream is destroyed at the end of the statement, so the bytes are in the file
// before the next line of a test runs.
void Write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Gives each test a fresh root holding a "target" directory and a private staging directory, both
// on the same file system.
class StagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart; the removal that follows
    // clears what an earlier run with the same id may have left.
    root_ = fs::temp_directory_path() / ("staging_test_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "target");
    int error = 0;
    std::optional<std::string> staging = MakePrivateDirectory(root_.native(), "in-", &error);
    ASSERT_TRUE(staging) << error;
    staging_ = *staging;
  }
  void TearDown() override {
    fs::remove_all(root_);
    // Set only by the test that uses a second file system. It lies outside `root_`, so it needs
    // its own removal.
    if (!otherFs_.empty()) fs::remove_all(otherFs_);
  }

  fs::path root_, staging_, otherFs_;
};

TEST_F(StagingTest, PrivateDirectoryIsForThisUserOnly) {
  // The mask leaves out the set-id and sticky bits, since a directory may inherit set-group-ID
  // from its parent.
  EXPECT_EQ(fs::status(staging_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(staging_.filename().native().substr(0, 3), "in-");
}

TEST_F(StagingTest, MoveNeverReplacesOnEitherFileSystem) {
  std::vector<fs::path> targets = {root_ / "target"};
  // Where /dev/shm is a file system of its own, the rename fails with EXDEV and the same
  // expectations then run through the copy.
  if (fs::is_directory("/dev/shm")) {
    otherFs_ = fs::path("/dev/shm") / ("staging_test_" + std::to_string(getpid()));
    fs::create_directories(otherFs_);
    targets.push_back(otherFs_);
  }
  for (const fs::path& target : targets) {
    SCOPED_TRACE(target.native());
    Write(staging_ / "NEW.ZIP", "received");
    // Plays a sender that marks its file executable. The check further down looks for the execute
    // bit because 0666 has none, so it must be gone under any umask.
    chmod((staging_ / "NEW.ZIP").c_str(), 0777);
    int error = 0;
    EXPECT_EQ(MoveFileNoReplace((staging_ / "NEW.ZIP").native(), (target / "NEW.ZIP").native(), &error),
              MoveResult::kMoved)
        << error;
    EXPECT_EQ(Slurp(target / "NEW.ZIP"), "received");
    EXPECT_FALSE(fs::exists(staging_ / "NEW.ZIP"));
    EXPECT_EQ(fs::status(target / "NEW.ZIP").permissions() & fs::perms::owner_exec, fs::perms::none);

    // The name is taken now: the first file must keep its contents, and the refused one must stay
    // in staging with its own.
    Write(staging_ / "NEW.ZIP", "a second one");
    EXPECT_EQ(MoveFileNoReplace((staging_ / "NEW.ZIP").native(), (target / "NEW.ZIP").native(), &error),
              MoveResult::kTargetExists);
    EXPECT_EQ(Slurp(target / "NEW.ZIP"), "received");
    EXPECT_EQ(Slurp(staging_ / "NEW.ZIP"), "a second one");
    fs::remove(staging_ / "NEW.ZIP");
  }
}

// Puts a plain file, a directory, a link to a file, a link to a directory and a hard link side by
// side, so that each field is checked on every kind.
TEST_F(StagingTest, ListingAndNamesIgnoringCase) {
  Write(staging_ / "File.Txt", "12345");
  fs::create_directories(staging_ / "sub");
  fs::create_symlink("/etc/passwd", staging_ / "link");
  fs::create_directory_symlink("/etc", staging_ / "dirlink");
  Write(root_ / "outside", "x");
  fs::create_hard_link(root_ / "outside", staging_ / "hard");
  std::vector<StagedEntry> entries = ListDirectory(staging_.native());
  ASSERT_EQ(entries.size(), 5u);
  for (const StagedEntry& entry : entries) {
    EXPECT_EQ(entry.regularFile, entry.name == "File.Txt" || entry.name == "hard") << entry.name;
    EXPECT_EQ(entry.directory, entry.name == "sub") << entry.name;
    // The link to "/etc/passwd" has a length of its own (11, the length of its target text), but
    // sizes are reported for regular files only, so 0 is expected.
    EXPECT_EQ(entry.size, entry.name == "File.Txt" ? 5 : entry.name == "hard" ? 1 : 0) << entry.name;
    // "hard" shares its file with "outside", which makes two names. "sub" has two as well: its
    // entry in the parent and its own ".".
    EXPECT_EQ(entry.links, entry.name == "hard" ? 2u : entry.name == "sub" ? 2u : 1u) << entry.name;
  }
  EXPECT_TRUE(DirectoryHasNameIgnoringCase(staging_.native(), "FILE.TXT"));
  // A name that is only the beginning of an entry's name must not match.
  EXPECT_FALSE(DirectoryHasNameIgnoringCase(staging_.native(), "FILE.TX"));
  // Staging still holds links into /etc here, so the last check shows that removing the tree took
  // the links and not what they point to.
  RemoveTree(staging_.native());
  EXPECT_FALSE(fs::exists(staging_));
  EXPECT_TRUE(fs::exists("/etc/passwd"));
}

// The tree an unpack leaves: every entry once by its relative path, links
// neither followed nor entered, hard links told by their count of names.
TEST_F(StagingTest, TreeListsEveryEntryWithoutFollowingLinks) {
  fs::create_directories(staging_ / "a" / "b");
  Write(staging_ / "top", "1");
  Write(staging_ / "a" / "b" / "deep", "22");
  fs::create_hard_link(staging_ / "top", staging_ / "a" / "twin");
  fs::create_directory_symlink("/etc", staging_ / "a" / "etc");
  ASSERT_EQ(mkfifo((staging_ / "fifo").c_str(), 0600), 0);
  std::map<std::string, std::string> seen;
  for (const StagedEntry& entry : ListTree(staging_.native())) {
    std::ostringstream kind;
    kind << (entry.regularFile ? "file" : entry.directory ? "dir" : "other") << " " << entry.links << " "
         << entry.size;
    // emplace gives false for a key already present, so an entry listed twice fails here rather
    // than vanishing in the map.
    EXPECT_TRUE(seen.emplace(entry.name, kind.str()).second) << entry.name;
  }
  // "a" counts three names: its entry in staging, its own "." and the ".." of "a/b". "top" and
  // "a/twin" are one file, so both show 2 links and size 1. "a/etc" is "other", and nothing below
  // it appears, because the walk did not enter the link.
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"a", "dir 3 0"},
                                                      {"a/b", "dir 2 0"},
                                                      {"a/b/deep", "file 1 2"},
                                                      {"a/etc", "other 1 0"},
                                                      {"a/twin", "file 2 1"},
                                                      {"fifo", "other 1 0"},
                                                      {"top", "file 2 1"}}));
  EXPECT_TRUE(ListTree((root_ / "missing").native()).empty());
}

TEST_F(StagingTest, ReadableSizeOnlyForPlainFiles) {
  Write(root_ / "plain", "abc");
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::optional<int64_t> size;
    int error;
  };
  const Case kCases[] = {{"plain", 3, 0}, {"target", std::nullopt, EISDIR}, {"fifo", std::nullopt, ENODEV},
                         {"missing", std::nullopt, ENOENT}};
  for (const Case& c : kCases) {
    // Reset for each case, because a success leaves `*error` untouched; "plain" therefore expects
    // the 0 set here.
    int error = 0;
    EXPECT_EQ(ReadableFileSize((root_ / c.name).native(), &error), c.size) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

}  // namespace
}  // namespace kvr
