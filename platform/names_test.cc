// Tests of path texts to host paths and of the DOS directory search, run
// over a real temporary tree with the drive and work directory pointed into it.
#include "platform/names.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/file_test_support.h"
#include "platform/platform_test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

using testing::ScopedNameMap;

// A fresh directory under the system's temporary place, removed afterwards.
struct ScopedTempDir {
  ScopedTempDir() {
    // mkdtemp writes the chosen letters over the six X's in place, so it needs the string's own
    // writable buffer.
    std::string pattern = (fs::temp_directory_path() / "kvr-names-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~ScopedTempDir() {
    std::error_code ignored;
    // A directory that a test left without permissions cannot be listed or emptied. Each one is
    // opened up when the walk meets it, before the walk steps into it, and only then is the tree
    // removed.
    for (const auto& entry : fs::recursive_directory_iterator(path, ignored))
      if (entry.is_directory(ignored)) chmod(entry.path().c_str(), 0700);
    fs::remove_all(path, ignored);
  }
  std::string path;
};

// Returns to the directory the test started in.
struct ScopedCwd {
  // Declare it after the ScopedTempDir: destructors run in reverse order, so the process leaves
  // the temporary tree before that tree is removed.
  ScopedCwd() : saved(fs::current_path()) {}
  ~ScopedCwd() { fs::current_path(saved); }
  fs::path saved;
};

// Makes missing parent directories first, so a test can name a deep path at once. An existing file
// is truncated, and without content the file is empty.
void Touch(const std::string& path, const std::string& content = "") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << content;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: it would match at every position and the loop would
// not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(HostPath, MapsDrivesRootsScratchPlacesAndCase) {
  ScopedTempDir tmp;
  const std::string& t = tmp.path;
  Touch(t + "/c/ra/files.ra");
  Touch(t + "/c/both/FOO");
  Touch(t + "/c/both/foo");
  Touch(t + "/c/multi/aBC");
  Touch(t + "/c/multi/Abc");
  Touch(t + "/srv/ra/dorinfo1.def");
  Environment env;
  // The root is given with a trailing slash, while the expected paths show a single one after "c".
  env.driveRoots['C' - 'A'] = t + "/c/";
  env.workDir = t + "/work";
  ScopedNameMap names;
  // Has to run before the first HostPath below, which maps by the installed map and not by `env`.
  MakeWorkDir(env);
  ScopedCwd cwd;
  fs::current_path(t + "/c");

  // "@T" is the temporary tree, "@B" the same in backslashes without its
  // leading one, "@W" the work directory; relative results are taken from
  // the current directory, the drive C tree.
  struct Case {
    const char* text;
    const char* expected;
  };
  // When no spelling is exact, the first match in byte order is expected: "Foo" gives FOO over
  // foo, and "abc" gives Abc over aBC, as capitals sort before small letters. Once NOPE matches
  // nothing, the rest stays as written, although C has an ra directory. Q has no root set and so
  // starts at "/". FILE_ID.DIZ goes to the work directory only behind a single backslash; with a
  // forward slash it is a host path.
  constexpr Case kCases[] = {
      {"C:\\RA\\FILES.RA", "@T/c/ra/files.ra"},
      {"c:\\ra\\files.ra", "@T/c/ra/files.ra"},
      {"C:\\RA\\\\FILES.RA", "@T/c/ra/files.ra"},
      {"C:RA\\FILES.RA", "@T/c/ra/files.ra"},
      {"C:/Ra/", "@T/c/ra/"},
      {"C:\\", "@T/c/"},
      {"C:\\RA\\NEW.DAT", "@T/c/ra/NEW.DAT"},
      {"C:\\NOPE\\RA\\FILES.RA", "@T/c/NOPE/RA/FILES.RA"},
      {"C:\\RA\\..\\RA\\.\\FILES.RA", "@T/c/ra/../ra/./files.ra"},
      {"C:\\BOTH\\FOO", "@T/c/both/FOO"},
      {"C:\\BOTH\\foo", "@T/c/both/foo"},
      {"C:\\BOTH\\Foo", "@T/c/both/FOO"},
      {"C:\\MULTI\\abc", "@T/c/multi/Abc"},
      {"Q:\\ETC", "/etc"},
      {"@T/SRV/ra\\DORINFO1.DEF", "@T/srv/ra/dorinfo1.def"},
      {"\\@B\\SRV\\RA\\DORINFO1.DEF", "@T/srv/ra/dorinfo1.def"},
      {"\\FILE_ID.DIZ", "@W/FILE_ID.DIZ"},
      {"\\file_id.diz", "@W/file_id.diz"},
      {"\\KVRTMP.DUH", "@W/KVRTMP.DUH"},
      {"\\KVRTEMP.$$$\\X\\Y", "@W/KVRTEMP.$$$/X/Y"},
      {"\\kvrtemp.$$$\\", "@W/kvrtemp.$$$/"},
      {"\\KVRCHECK.$$$\\X", "@W/KVRCHECK.$$$/X"},
      {"\\", "@W/"},
      {"/FILE_ID.DIZ", "/FILE_ID.DIZ"},
      {"RA\\FILES.RA", "@T/c/ra/files.ra"},
      {"ra/New", "@T/c/ra/New"},
  };
  // The leading slash is cut because the table row writes its own backslash before "@B": "/tmp/x"
  // becomes "tmp\x" and the row reads "\tmp\x\SRV\...".
  std::string backslashed = Replace(t.substr(1), "/", "\\");
  for (const Case& c : kCases) {
    std::string text = Replace(Replace(c.text, "@T", t), "@B", backslashed);
    std::string expected = Replace(Replace(c.expected, "@T", t), "@W", t + "/work");
    std::string got = HostPath(text);
    // A relative result is completed by hand, so "ra/New" is compared as the tree's "/c/ra/New"
    // and one table serves both kinds of result.
    if (got.empty() || got[0] != '/') got = t + "/c/" + got;
    EXPECT_EQ(got, expected) << c.text;
  }
  EXPECT_TRUE(fs::is_directory(t + "/work"));
}

// The doors start a found program under the path as mapped; the protocol
// front end writes its host paths into the transfer log tidied.
TEST(AbsoluteHostPath, JoinsTheCurrentDirectoryAsMappedOrTidied) {
  struct Case {
    const char* directory;   // "@" the scratch directory
    const char* text;
    const char* asMapped;
    const char* tidied;
  };
  // As mapped, a slash is put in even after the root, hence "//tmp". Tidied, "./" leaves nothing
  // behind, so the directory stands without a trailing slash, while "up/" keeps the one it was
  // given.
  constexpr Case kCases[] = {
      {"@", "KVR_CMD", "@/KVR_CMD", "@/KVR_CMD"},
      {"@", "./KVR_CMD", "@/./KVR_CMD", "@/KVR_CMD"},
      {"@", "././up/", "@/././up/", "@/up/"},
      {"@", "./", "@/./", "@"},
      {"@", "/usr/bin/sz", "/usr/bin/sz", "/usr/bin/sz"},
      {"/", "tmp", "//tmp", "/tmp"},
  };
  ScopedTempDir dir;
  ScopedCwd cwd;
  // The system reports the current directory with symbolic links resolved. The expected paths must
  // be built from the same form, or the test would fail where the temporary place is reached
  // through a link.
  const std::string root = fs::canonical(dir.path).string();
  auto expand = [&](std::string_view text) {
    std::string out;
    for (char c : text) c == '@' ? out += root : out += c;
    return out;
  };
  for (const Case& c : kCases) {
    // Set anew for each row, since the last one runs from "/" and the others from the scratch
    // directory.
    fs::current_path(expand(c.directory));
    EXPECT_EQ(AbsoluteHostPath(c.text, RelativeJoin::kAsMapped), expand(c.asMapped)) << c.text;
    EXPECT_EQ(AbsoluteHostPath(c.text, RelativeJoin::kTidied), expand(c.tidied)) << c.text;
  }
}

TEST(WorkDir, UsesKvrWorkOrMakesOneThatChildrenAreToldOf) {
  ScopedTempDir tmp;
  ScopedNameMap names;
  // Reads the real process environment, not an Environment record. "(unset)" keeps a missing
  // variable apart from an empty one.
  auto processWork = [] {
    const char* now = getenv("KVR_WORK");
    return std::string(now != nullptr ? now : "(unset)");
  };
  const std::string before = processWork();
  {
    Environment env;
    // Neither "a" nor "b" exists yet, so the parent has to be made too, and the trailing slash
    // must be gone from the result.
    env.workDir = tmp.path + "/a/b/";
    EXPECT_EQ(MakeWorkDir(env), tmp.path + "/a/b");
    EXPECT_EQ(WorkDir(), tmp.path + "/a/b");
    struct stat st{};
    ASSERT_EQ(stat((tmp.path + "/a/b").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Access for the owner alone, as the directory is private to the node.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Named by the environment: a child inherits the same KVR_WORK.
    EXPECT_TRUE(WorkDirForChild().empty());
    // Made once: mapping a scratch name makes nothing again.
    fs::remove(tmp.path + "/a/b");
    EXPECT_EQ(HostPath("\\FILE_ID.DIZ"), tmp.path + "/a/b/FILE_ID.DIZ");
    EXPECT_FALSE(fs::exists(tmp.path + "/a/b"));
    // Put back so that RemoveMadeWorkDir has something to spare: with the directory absent, the
    // next check could not tell sparing from removing.
    fs::create_directories(tmp.path + "/a/b");
    RemoveMadeWorkDir();
    EXPECT_TRUE(fs::is_directory(tmp.path + "/a/b"));
  }
  Environment env;
  // No work directory is named this time, only the place to make one in, so MakeWorkDir has to
  // create its own.
  env.tmpDir = tmp.path;
  std::string made = MakeWorkDir(env);
  EXPECT_EQ(fs::path(made).parent_path().string(), tmp.path);
  // rfind with position 0 looks at the start only, so a result of 0 means the name begins with the
  // prefix; the rest of the name is left open.
  EXPECT_EQ(fs::path(made).filename().string().rfind("kvr-node-", 0), 0u) << made;
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_EQ(WorkDir(), made);
  EXPECT_EQ(WorkDirForChild(), (EnvironmentChanges{{"KVR_WORK", made}}));
  // The process's own environment stays as it was started.
  EXPECT_EQ(processWork(), before);
  // A file inside makes the removal prove that it takes the contents along, since a plain rmdir
  // would fail here.
  std::ofstream(made + "/FILE_ID.DIZ") << "scratch";
  RemoveMadeWorkDir();
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(WorkDirForChild().empty());
}

TEST(WildcardMatch, FollowsDosRulesIgnoringCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  constexpr Case kCases[] = {
      {"*.*", "FILES.BBS", true},
      {"*.*", "README", true},
      {"*.*", ".profile", true},
      {"*", "README", true},
      {"*", "FILES.BBS", false},
      {"*.", "README", true},
      {"*.", "A.B", false},
      {"README", "README.TXT", false},
      {"FILES.BBS", "files.bbs", true},
      {"files.bbs", "FILES.BBX", false},
      {"*.ZIP", "foo.zip", true},
      {"*.ZIP", "foo.zipx", false},
      {"*.ZIP", "foo.tar.zip", true},
      {"*.TAR.GZ", "x.tar.gz", true},
      {"*.TAR.GZ", "x.gz", false},
      {"FILE?.TXT", "FILE1.TXT", true},
      {"FILE?.TXT", "FILE.TXT", true},
      {"FILE?.TXT", "FILE12.TXT", false},
      {"F?LE.TXT", "FLE.TXT", false},
      {"???.*", "AB.X", true},
      {"???.*", "ABCD.X", false},
      {"*.?", "A", true},
      {"*.?", "A.BC", false},
      {"A*B.*", "AXXB.C", true},
      {"A*B.*", "AXXBC.C", false},
      {"*B*.*", "ABBA.C", true},
      {"LONGERNAME*.*", "longername_of_a_file.tar", true},
      {"", "X", false},
      {"*.*", "", true},
  };
  for (const Case& c : kCases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// An area holding every kind of entry the search reports or skips.
struct FindFilesTest : ::testing::Test {
  void SetUp() override {
    area = tmp.path + "/area";
    // The three bytes are what the size check expects later.
    Touch(area + "/b.zip", "bee");
    Touch(area + "/A.ZIP", "a");
    Touch(area + "/.hidden.zip");
    Touch(area + "/notes.txt");
    Touch(area + "/ro.zip");
    chmod((area + "/ro.zip").c_str(), 0444);
    fs::create_directories(area + "/docs");
    fs::create_directories(area + "/.git");
    // A pipe is neither a regular file nor a directory, and the link below points at nothing; the
    // search must leave out both, even though their names fit "*.zip".
    mkfifo((area + "/pipe.zip").c_str(), 0644);
    symlink("missing", (area + "/dead.zip").c_str());
    // Access and modification time are both fixed. This must follow the writing of b.zip, which
    // would set the time to now.
    timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimes((area + "/b.zip").c_str(), times);
  }
  std::vector<std::string> NamesOf(const std::string& pattern, uint8_t attr) {
    std::vector<std::string> names;
    for (const DirEntry& e : FindFiles(pattern, attr)) names.push_back(e.name);
    return names;
  }
  ScopedTempDir tmp;
  std::string area;
};

TEST_F(FindFilesTest, FiltersByDosAttributeRulesSortedUpperCase) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* pattern;
    uint8_t attr;
    Names expected;
  };
  // A leading dot makes an entry hidden, and it also counts as the dot that splits the name:
  // ".git" is an empty name with extension "git", so ".*" finds it, while ".hidden.zip" splits
  // into ".hidden" and "zip" and does not fit. "*" has no dot and so finds only DOCS. Dot names
  // sort first, as "." comes before the letters.
  const Case kCases[] = {
      {"/AREA\\*.ZIP", 0, {"A.ZIP", "B.ZIP", "RO.ZIP"}},
      {"/area/*.zip", kAttrHidden, {".HIDDEN.ZIP", "A.ZIP", "B.ZIP", "RO.ZIP"}},
      {"/area/*.*", kAttrDirectory, {"A.ZIP", "B.ZIP", "DOCS", "NOTES.TXT", "RO.ZIP"}},
      {"/area/*.*", kAttrAnyFile, {".GIT", ".HIDDEN.ZIP", "A.ZIP", "B.ZIP", "DOCS", "NOTES.TXT", "RO.ZIP"}},
      {"/area/*", kAttrDirectory, {"DOCS"}},
      {"/area/.*", kAttrDirectory | kAttrHidden, {".GIT"}},
      {"/Area/B.ZIP", 0, {"B.ZIP"}},
      {"/area/DOCS", 0, {}},
      {"/area/DOCS", kAttrDirectory, {"DOCS"}},
      {"/area/PIPE.ZIP", kAttrAnyFile, {}},
      {"/area/.", kAttrAnyFile, {}},
      {"/area/", kAttrAnyFile, {}},
      {"/nothing/*.*", kAttrAnyFile, {}},
  };
  for (const Case& c : kCases) EXPECT_EQ(NamesOf(tmp.path + c.pattern, c.attr), c.expected) << c.pattern;
}

TEST_F(FindFilesTest, ReportsAttributesSizeAndTime) {
  std::vector<DirEntry> all = FindFiles(area + "/*.*", kAttrAnyFile);
  auto find = [&](const std::string& name) {
    for (const DirEntry& e : all)
      if (e.name == name) return e;
    // A name that was not found gives a blank entry, so the checks below fail one by one instead
    // of reading past the list.
    return DirEntry{};
  };
  DirEntry b = find("B.ZIP");
  EXPECT_EQ(b.hostPath, area + "/b.zip");
  EXPECT_EQ(b.attr, kAttrArchive);
  EXPECT_EQ(b.size, 3);
  EXPECT_EQ(b.mtime, 1000000000);
  EXPECT_EQ(find("DOCS").attr, kAttrDirectory);
  // The size alone proves little, because a blank entry also has 0; the attribute check above
  // shows that DOCS was found.
  EXPECT_EQ(find("DOCS").size, 0);
  EXPECT_EQ(find(".HIDDEN.ZIP").attr, kAttrArchive | kAttrHidden);
  EXPECT_EQ(find(".GIT").attr, kAttrDirectory | kAttrHidden);
  // Root writes anyway, so the bit only shows for an ordinary user.
  if (geteuid() != 0) {
    EXPECT_EQ(find("RO.ZIP").attr, kAttrArchive | kAttrReadOnly);
  }

  // Asked for in capitals while the file is b.zip, so the lookup ignoring case is covered as well.
  std::optional<LocalDateTime> time = FileTime(area + "/B.ZIP");
  ASSERT_TRUE(time.has_value());
  // Converted by the program's own clock code instead of written out, so the test holds in any
  // time zone.
  LocalDateTime expected = LocalFromEpoch(1000000000);
  EXPECT_EQ(std::tie(time->year, time->month, time->day, time->hour, time->minute, time->second),
            std::tie(expected.year, expected.month, expected.day, expected.hour, expected.minute,
                     expected.second));
  EXPECT_FALSE(FileTime(area + "/none.zip").has_value());
}

// A directory large enough to have its entries' status taken by several
// threads: every entry comes back once, in order, with its own size.
TEST_F(FindFilesTest, ALargeDirectoryIsFoundWholeInOrderWithEachEntrysStatus) {
  std::string big = tmp.path + "/big";
  std::vector<std::pair<std::string, int64_t>> expected;   // upper-case name, size
  for (int i = 0; i < 1500; ++i) {
    char name[16];
    // Four digits make the order by name the order of creation, whatever the case: f0000.zip,
    // F0001.ZIP, F0002.ZIP, f0003.zip.
    std::snprintf(name, sizeof name, i % 3 == 0 ? "f%04d.zip" : "F%04d.ZIP", i);
    if (i % 250 == 7) {
      // The directory exists by now, since Touch made it for file 0 and the first pipe falls on 7.
      mkfifo((big + "/" + name).c_str(), 0644);   // left out wherever it falls
      continue;
    }
    // Sizes run from 0 to 96 and differ between neighbours, so a status stored with the wrong
    // entry shows up.
    Touch(big + "/" + name, std::string(static_cast<size_t>(i % 97), 'x'));
    expected.emplace_back(name, i % 97);
    for (char& ch : expected.back().first) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  Touch(big + "/F0003.ZIP", "both");   // beside f0003.zip: the upper-case host path sorts first
  // Entries 0 to 2 stand before it and the first pipe comes later, so index 3 is where f0003.zip
  // stood; it moves to 4. Both report the same name but differ in size, 4 and 3 bytes.
  expected.insert(expected.begin() + 3, {"F0003.ZIP", 4});
  std::vector<DirEntry> found = FindFiles(big + "/*.*", kAttrAnyFile);
  // Stops the test on a wrong count, as the loop indexes `expected` by the positions of `found`.
  ASSERT_EQ(found.size(), expected.size());
  for (size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(found[i].hostPath);
    EXPECT_EQ(found[i].name, expected[i].first);
    EXPECT_EQ(found[i].size, expected[i].second);
  }
  EXPECT_EQ(found[3].hostPath, big + "/F0003.ZIP");
  EXPECT_EQ(found[4].hostPath, big + "/f0003.zip");
}

// An open directory describes its own entries as FindFiles reports them,
// and nothing reached through it or left out by the search.
TEST_F(FindFilesTest, AnOpenDirectoryDescribesOnlyItsOwnEntries) {
  SearchDirectory directory;
  ASSERT_TRUE(OpenSearchDirectory(tmp.path + "/AREA\\*.*", &directory));
  // The trailing slash stays, so that a name can be appended directly to form the entry's host
  // path.
  EXPECT_EQ(directory.hostDir, area + "/");
  std::optional<DirEntry> b = DescribeNameIn(directory, "b.zip", kAttrAnyFile, true);
  ASSERT_TRUE(b.has_value());
  std::vector<DirEntry> listed = FindFiles(area + "/b.zip", kAttrAnyFile);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(std::tie(b->name, b->hostPath, b->attr, b->size, b->mtime),
            std::tie(listed[0].name, listed[0].hostPath, listed[0].attr, listed[0].size, listed[0].mtime));
  EXPECT_TRUE(DescribeNameIn(directory, "docs", kAttrDirectory, false).has_value());
  // Attribute 0 asks for no directories, which rules out "docs". "B.ZIP" fails because names are
  // taken exactly here, without the case matching of path texts.
  for (std::string_view name : {"docs", "B.ZIP", "pipe.zip", "dead.zip", "docs/../b.zip", ".", "..", ""})
    EXPECT_FALSE(DescribeNameIn(directory, name, 0, false).has_value()) << name;
  // The length is given so that the view keeps the NUL and the "x". A system call would stop at
  // the NUL and find b.zip, so the name has to be refused before that.
  EXPECT_FALSE(DescribeNameIn(directory, std::string_view("b.zip\0x", 7), 0, false).has_value());

  std::optional<std::vector<std::string>> first = ReadSearchNames(directory, "*.ZIP");
  // Reading moves the position of an open directory, so without a return to the start this second
  // call would come back empty.
  std::optional<std::vector<std::string>> again = ReadSearchNames(directory, "*.ZIP");
  ASSERT_TRUE(first.has_value() && again.has_value());
  std::sort(first->begin(), first->end());
  std::sort(again->begin(), again->end());
  // Only names are read, no status, so the hidden file, the dead link and the pipe are all listed,
  // in their host spelling.
  EXPECT_EQ(*first, (std::vector<std::string>{".hidden.zip", "A.ZIP", "b.zip", "dead.zip", "pipe.zip", "ro.zip"}));
  EXPECT_EQ(*again, *first);

  SearchDirectory missing;
  EXPECT_FALSE(OpenSearchDirectory(tmp.path + "/nothing/*.*", &missing));
  EXPECT_EQ(missing.fd, -1);
}

TEST_F(FindFilesTest, AnEmptyDirectoryPartIsTheCurrentDirectory) {
  ScopedCwd cwd;
  fs::current_path(area);
  std::vector<DirEntry> found = FindFiles("B*.ZIP", 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "B.ZIP");
  // The host path may be relative here, so both sides are made canonical while the current
  // directory is still the area.
  EXPECT_EQ(fs::canonical(found[0].hostPath), fs::canonical(area + "/b.zip"));
}

TEST_F(FindFilesTest, FileExistsOnlyForFilesOpenForWriting) {
  EXPECT_TRUE(FileExists(area + "/B.ZIP"));
  EXPECT_FALSE(FileExists(area + "/docs"));
  EXPECT_FALSE(FileExists(area + "/none.zip"));
  // The link's target is missing, and testing for it must not create it.
  EXPECT_FALSE(FileExists(area + "/dead.zip"));
  if (geteuid() != 0) {
    EXPECT_FALSE(FileExists(area + "/ro.zip"));
  }
}

TEST_F(FindFilesTest, LonePlainFileIsNoLinkAndHasOneName) {
  symlink("b.zip", (area + "/link.zip").c_str());
  // A hard link raises the link count of the one file to 2, so neither notes.txt nor twin.txt is
  // its only name.
  link((area + "/notes.txt").c_str(), (area + "/twin.txt").c_str());
  struct Case {
    const char* name;
    bool lone;
  };
  constexpr Case kCases[] = {{"B.ZIP", true},    {"ro.zip", true},  {"link.zip", false}, {"notes.txt", false},
                             {"twin.txt", false}, {"docs", false},   {"pipe.zip", false}, {"dead.zip", false},
                             {"none.zip", false}};
  for (const Case& c : kCases) EXPECT_EQ(IsLonePlainFile(area + "/" + c.name), c.lone) << c.name;
}

TEST_F(FindFilesTest, DiskFreeLooksUpTheNearestExistingDirectory) {
  std::optional<int64_t> here = DiskFree(area);
  ASSERT_TRUE(here.has_value());
  EXPECT_GT(*here, 0);
  // Neither NEW nor DEEPER exists, so the answer has to come from the area above them.
  EXPECT_TRUE(DiskFree(area + "/NEW\\DEEPER\\FILE.ZIP").has_value());
  // A bare name has no directory part to climb, which leaves the current directory.
  EXPECT_TRUE(DiskFree("not-made-yet.zip").has_value());
}

}  // namespace
}  // namespace kvr
