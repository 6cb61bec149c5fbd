// Tests of the whole-operation file services against the real file system,
// including concurrent appenders in forked processes.
#include "platform/bytes.h"
#include "platform/files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file_test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

using testing::Slurp;

// Drives the file calls inside a temporary directory made per test, then checks the outcome by
// another route: Slurp for contents, stat for mode and size, and this sorted listing for stray
// names, since directory iteration has no fixed order. Many calls spell a name in a different
// letter case from the one on disk, so they also prove that the lookup ignores case. Failures are
// checked through the returned bool and the errno value. The two tests that fork report a child's
// failure only by its exit status, because a failed expectation in a child would not reach the
// parent's results.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh directory for each test, made writable again and removed afterwards.
struct FilesTest : ::testing::Test {
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kvr-files-XXXXXX").string();
    // mkdtemp writes the chosen letters over the X's in place, so the pattern has to be a
    // modifiable string; each run gets a directory of its own.
    dir = mkdtemp(pattern.data());
  }
  void TearDown() override {
    // Removing entries needs write permission on the directory, which a test may have left at
    // 0555.
    chmod(dir.c_str(), 0700);
    fs::remove_all(dir);
  }
  std::string dir;
};

TEST_F(FilesTest, ReadFileBytesStopsAtTheLimit) {
  std::ofstream(dir + "/data.bin") << "0123456789";
  // Two stale bytes show that a read replaces the vector's contents instead of adding to them.
  std::vector<uint8_t> bytes{9, 9};
  int error = 0;
  ASSERT_TRUE(ReadFileBytes(dir + "/DATA.BIN", &bytes, &error));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
  // A limit below the file size is no error: 4 of the 10 bytes come back and the call succeeds.
  ASSERT_TRUE(ReadFileBytes(dir + "/data.bin", &bytes, &error, 4));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123");
  // Zero is a real limit and does not mean "no limit": the "0123" of the last read must be gone.
  ASSERT_TRUE(ReadFileBytes(dir + "/data.bin", &bytes, &error, 0));
  EXPECT_TRUE(bytes.empty());
  ASSERT_TRUE(ReadFileBytes(dir + "/data.bin", &bytes, &error, 100));
  EXPECT_EQ(bytes.size(), 10u);

  EXPECT_FALSE(ReadFileBytes(dir + "/missing.bin", &bytes, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(OsErrorText(ENOENT), strerror(ENOENT));
}

TEST_F(FilesTest, ReplaceFileSwapsContentsKeepingModeAndLeavesNoTemporary) {
  std::string path = dir + "/files.ra";
  std::ofstream(path) << "old contents that are longer";
  // A mode that a new file would not get under the common mask 022 (that gives 0644), so a
  // replacement that forgot to copy the mode shows up.
  chmod(path.c_str(), 0640);
  int error = 0;
  // The new contents are shorter, so any rest of the old text would show after "new".
  ASSERT_TRUE(ReplaceFile(dir + "/FILES.RA", AsBytes("new"), &error)) << OsErrorText(error);
  EXPECT_EQ(Slurp(path), "new");
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // One name in the listing proves two things: no temporary is left, and FILES.RA was not made as
  // a second file beside files.ra.
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"files.ra"});

  // The mask can only be read by setting it, so it is set and put back at once. With 022 the fresh
  // file is expected at 0644, with 077 at 0600.
  mode_t mask = umask(022);
  umask(mask);
  ASSERT_TRUE(ReplaceFile(dir + "/fresh.dat", AsBytes(""), &error)) << OsErrorText(error);
  ASSERT_EQ(stat((dir + "/fresh.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u & ~mask);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(FilesTest, ReplaceFileThroughALinkKeepsTheLink) {
  fs::create_directories(dir + "/real");
  std::ofstream(dir + "/real/config.dat") << "old";
  // The link text is relative to the link's own directory. A rename onto the link's name would
  // leave a plain config.dat here and "old" in real/.
  fs::create_symlink("real/config.dat", dir + "/config.dat");
  int error = 0;
  ASSERT_TRUE(ReplaceFile(dir + "/config.dat", AsBytes("new"), &error)) << OsErrorText(error);
  EXPECT_TRUE(fs::is_symlink(dir + "/config.dat"));
  EXPECT_EQ(Slurp(dir + "/real/config.dat"), "new");
  EXPECT_EQ(Listing(dir + "/real"), std::vector<std::string>{"config.dat"});
}

TEST_F(FilesTest, ReplaceFileInAReadOnlyDirectoryKeepsTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  std::string path = dir + "/files.ra";
  std::ofstream(path) << "old";
  // 0555 still lets the file be found and opened but allows no new entry. files.ra itself stays
  // writable, so a replacement that wrote in place would succeed here and fail the test.
  chmod(dir.c_str(), 0555);
  int error = 0;
  EXPECT_FALSE(ReplaceFile(path, AsBytes("new"), &error));
  EXPECT_EQ(error, EACCES);
  chmod(dir.c_str(), 0700);
  EXPECT_EQ(Slurp(path), "old");
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"files.ra"});
}

TEST_F(FilesTest, ReplaceFileTailKeepsThePrefixAndNeverWritesInPlace) {
  std::string path = dir + "/a.zip";
  std::ofstream(path) << "0123456789old tail";
  // A second name of the old file: it must still show the old bytes whole.
  fs::create_hard_link(path, dir + "/second");
  chmod(path.c_str(), 0640);
  int error = 0;
  // The first 10 bytes stay and the 8 of "old tail" give way to 3, so the file shrinks from 18
  // bytes to 13.
  ASSERT_TRUE(ReplaceFileTail(path, 10, AsBytes("new"), &error)) << OsErrorText(error);
  EXPECT_EQ(Slurp(path), "0123456789new");
  EXPECT_EQ(Slurp(dir + "/second"), "0123456789old tail");
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // The file now has 13 bytes, so a prefix of 100 cannot be kept: the call must fail and leave
  // both names as they were.
  EXPECT_FALSE(ReplaceFileTail(path, 100, AsBytes("x"), &error));
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(Slurp(path), "0123456789new");
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"a.zip", "second"}));
}

TEST_F(FilesTest, WriteFileBytesTruncatesAndAppendCreates) {
  int error = 0;
  ASSERT_TRUE(WriteFileBytes(dir + "/scratch", AsBytes("long first text"), &error));
  // Without truncation the 5 bytes would land over "long " and leave "shortfirst text".
  ASSERT_TRUE(WriteFileBytes(dir + "/SCRATCH", AsBytes("short"), &error));
  EXPECT_EQ(Slurp(dir + "/scratch"), "short");
  ASSERT_TRUE(AppendFileBytes(dir + "/log", AsBytes("one\n"), &error));
  ASSERT_TRUE(AppendFileBytes(dir + "/LOG", AsBytes("two\n"), &error));
  EXPECT_EQ(Slurp(dir + "/log"), "one\ntwo\n");
  EXPECT_FALSE(WriteFileBytes(dir + "/no/such/dir", AsBytes("x"), &error));
  EXPECT_EQ(error, ENOENT);
}

// A list whose last line has no line end gets one before the appended
// lines; every other file is appended to as it is.
TEST_F(FilesTest, AppendedLinesNeverJoinALastLineWithoutLineEnd) {
  // The cases cover an empty file, which needs no line end, an open last line, which gets CR LF,
  // and the three endings CR LF, LF and CR, each accepted as complete.
  struct Case {
    std::string before, after;
  } cases[] = {
      {"", "NEW.ZIP\r\n"},
      {"OLD.ZIP  Old file", "OLD.ZIP  Old file\r\nNEW.ZIP\r\n"},
      {"OLD.ZIP  Old file\r\n", "OLD.ZIP  Old file\r\nNEW.ZIP\r\n"},
      {"OLD.ZIP  Old file\n", "OLD.ZIP  Old file\nNEW.ZIP\r\n"},
      {"OLD.ZIP  Old file\r", "OLD.ZIP  Old file\rNEW.ZIP\r\n"},
  };
  for (const Case& c : cases) {
    const std::string list = dir + "/files.bbs";
    int error = 0;
    // Writing truncates, so each case starts from its own text although all share one path.
    ASSERT_TRUE(WriteFileBytes(list, AsBytes(c.before), &error));
    ASSERT_TRUE(AppendFileLines(dir + "/FILES.BBS", AsBytes("NEW.ZIP\r\n"), &error));
    EXPECT_EQ(Slurp(list), c.after) << c.before;
  }
}

TEST_F(FilesTest, AppendsFromTwoProcessesNeverInterleave) {
  std::string log = dir + "/transfer.log";
  constexpr int kLines = 200;
  // Long lines make a torn write visible; each writer's lines differ in length.
  auto line = [](int writer, int i) {
    return "writer " + std::to_string(writer) + " line " + std::to_string(i) + " " +
           std::string(writer == 0 ? 300 : 700, writer == 0 ? 'a' : 'b') + "\n";
  };
  pid_t children[2];
  for (int writer = 0; writer < 2; ++writer) {
    children[writer] = fork();
    ASSERT_GE(children[writer], 0);
    // The child has to leave through _exit on both ways out. Returning would run the rest of the
    // test and TearDown in the child too, deleting the directory while the others still use it.
    if (children[writer] == 0) {
      for (int i = 0; i < kLines; ++i)
        if (!AppendFileBytes(log, AsBytes(line(writer, i)), nullptr)) _exit(1);
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream in(Slurp(log));
  // The number of the line expected next from each writer. The two may alternate in any order, but
  // each one's own lines must arrive complete and in sequence.
  int next[2] = {0, 0};
  for (std::string text; std::getline(in, text);) {
    // Text that starts like neither writer is taken for writer 0 and then fails the exact
    // comparison, so a torn line cannot slip through.
    int writer = text.rfind("writer 1 ", 0) == 0 ? 1 : 0;
    ASSERT_LT(next[writer], kLines);
    ASSERT_EQ(text + "\n", line(writer, next[writer])) << "after " << next[0] << "/" << next[1];
    ++next[writer];
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

// Two processes raise one counter in the same file, each reading and writing
// it back through the locked update: without the lock they lose increments.
TEST_F(FilesTest, LockedUpdatesFromTwoProcessesLoseNoChange) {
  std::string path = dir + "/counter.bin";
  constexpr int kRounds = 500;
  // The counter is stored as four bytes, lowest first: 255 is FF 00 00 00 and becomes 00 01 00 00.
  // The file does not exist at first, so an empty vector counts as 0.
  auto raise = [](std::vector<uint8_t>* bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < bytes->size() && i < 4; ++i) value |= static_cast<uint32_t>((*bytes)[i]) << (8 * i);
    ++value;
    bytes->assign(4, 0);
    for (size_t i = 0; i < 4; ++i) (*bytes)[i] = static_cast<uint8_t>(value >> (8 * i));
  };
  pid_t children[2];
  // The loop variable is a reference so that the pid lands in the array for the waits below.
  for (pid_t& child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0; i < kRounds; ++i)
        if (!UpdateFileLocked(path, raise, nullptr)) _exit(1);
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string bytes = Slurp(path);
  ASSERT_EQ(bytes.size(), 4u);
  uint32_t value = 0;
  // The cast to uint8_t comes first because char may be signed. The expected 1000 is E8 03 00 00,
  // and a sign-extended E8 would set all the higher bits.
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
  EXPECT_EQ(value, 2u * kRounds);
}

TEST_F(FilesTest, LockedUpdateCreatesWritesBackAndCuts) {
  struct Case {
    const char* before;   // nullptr: no file yet
    const char* after;
  };
  constexpr Case kCases[] = {
      {nullptr, "new"},
      {"same", "same"},
      {"abcdef", "abXdef"},
      {"abcdef", "abc"},            // shorter: cut
      {"abc", "abcdefgh"},          // longer: grown
      {"abcdef", ""},
  };
  int error = 0;
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.after);
    std::string path = dir + "/update.bin";
    // Takes away the file of the previous case, so that the nullptr case really starts without
    // one.
    fs::remove(path);
    if (test.before != nullptr) std::ofstream(path) << test.before;
    // A value no case expects: it shows that the callback ran, even where it must be handed an
    // empty vector.
    std::string seen = "unset";
    ASSERT_TRUE(UpdateFileLocked(path,
                                 [&](std::vector<uint8_t>* bytes) {
                                   seen.assign(bytes->begin(), bytes->end());
                                   std::string_view after(test.after);
                                   bytes->assign(after.begin(), after.end());
                                 },
                                 &error))
        << OsErrorText(error);
    EXPECT_EQ(seen, test.before == nullptr ? "" : test.before);
    EXPECT_EQ(Slurp(path), test.after);
  }
  // A missing file is created, but the directories above it are not.
  EXPECT_FALSE(UpdateFileLocked(dir + "/no/such/file", [](std::vector<uint8_t>*) {}, &error));
  EXPECT_EQ(error, ENOENT);
}

TEST_F(FilesTest, FileReadableNeedsOnlyReadPermission) {
  std::ofstream(dir + "/ro.txt") << "x";
  chmod((dir + "/ro.txt").c_str(), 0444);
  std::ofstream(dir + "/none.txt") << "x";
  chmod((dir + "/none.txt").c_str(), 0);
  EXPECT_TRUE(FileReadable(dir + "/RO.TXT"));
  EXPECT_FALSE(FileReadable(dir + "/missing.txt"));
  // A directory can be opened for reading, yet it must not count as a readable file.
  EXPECT_FALSE(FileReadable(dir));
  // root reads everything whatever the mode.
  if (geteuid() != 0) {
    EXPECT_FALSE(FileReadable(dir + "/none.txt"));
  }
}

TEST_F(FilesTest, DirectoriesAreMadeEnteredAndRemovedByText) {
  // The current directory belongs to the whole process. The guard saves it before the change and
  // restores it when the test body ends, also after a failed ASSERT, so that TearDown does not
  // remove the directory the process stands in.
  struct CwdGuard {
    ~CwdGuard() { fs::current_path(saved); }
    fs::path saved = fs::current_path();
  } guard;
  int error = 0;
  ASSERT_TRUE(MakeDirectory(dir + "/Upload", &error));
  // A directory already there is an error for this call, unlike CreateDirectory on host paths.
  EXPECT_FALSE(MakeDirectory(dir + "/Upload", &error));
  EXPECT_EQ(error, EEXIST);
  ASSERT_TRUE(ChangeDirectory(dir + "/UPLOAD", &error));
  // The system reports the directory with links resolved, and the temporary directory may lie
  // behind one, so the expected path is made canonical. It also has the spelling on disk, not
  // UPLOAD.
  EXPECT_EQ(fs::path(CurrentDirectory()), fs::canonical(dir + "/Upload"));

  // Relative names from here on: they land in Upload only because the change of directory took
  // effect.
  std::ofstream("temp.$$$") << "x";
  ASSERT_TRUE(RemoveFile("TEMP.$$$", &error));
  EXPECT_FALSE(fs::exists("temp.$$$"));
  EXPECT_FALSE(RemoveFile("TEMP.$$$", &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(ChangeDirectory(dir + "/nowhere", &error));
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace kvr
