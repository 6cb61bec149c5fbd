// Tests of ARJ as the command interpreter carries it out: the real arj run on
// archives it made, their headers patched into what a hostile upload holds.
#include <gtest/gtest.h>

#include "tools/archive_test_support.h"
#include "tools/archivers.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

using namespace archive_test;

// Hard links resolved from arj's current directory, their modes applied to
// the files they name, links and pipes created as stored: each archive is
// refused before arj runs, and neither the scratch directory nor the
// board's own files change.
TEST_F(ArchiveFixture, ArjLinksAndPipesAreRefusedWithNothingWritten) {
  Write(root + "/board/prog/KVR.CFG", "the board's settings");
  Write(root + "/board/prog/kvr_up", "the upload door");
  fs::permissions(root + "/board/prog/kvr_up", static_cast<fs::perms>(0755));
  // Hard links whose first name is then deleted from the archive, so that
  // only the link member naming prog/... is left.
  for (const char* target : {"KVR.CFG", "kvr_up"}) {
    std::string dir = root + "/links/" + target;
    Write(dir + "/prog/" + target, "member data");
    fs::create_hard_link(dir + "/prog/" + target, dir + "/LINK.TXT");
    ArjOf("links/" + std::string(target), std::string("hard-") + target + ".arj");
    ASSERT_EQ(Tool(root, {"arj", "d", "-y", root + "/hard-" + target + ".arj", std::string("prog/") + target}).exitCode,
              0);
  }
  std::string bytes = Slurp(root + "/hard-kvr_up.arj");
  PatchArjHeader(&bytes, 0, [](char* header) { SetArjMode(header, 04777); });
  Write(root + "/hard-kvr_up.arj", bytes);
  fs::create_directories(root + "/special/dir");
  fs::create_directory_symlink("dir", root + "/special/DIRLINK");
  fs::create_symlink("/etc/passwd", root + "/special/PASSWD");
  ASSERT_EQ(mkfifo((root + "/special/PIPE").c_str(), 0644), 0);
  Write(root + "/special/FILE_ID.DIZ", "a description");
  ArjOf("special", "special.arj", {"-a1"});

  const FileState config = StateOf(root + "/board/prog/KVR.CFG");
  const FileState door = StateOf(root + "/board/prog/kvr_up");
  for (const char* archive : {"hard-KVR.CFG.arj", "hard-kvr_up.arj", "special.arj"}) {
    for (const char* command : {"ARJ E -y @/%s \\KVRTEMP.$$$", "ARJ X -y @/%s \\KVRTEMP.$$$",
                                "ARJ X @/%s \\KVRTEMP.$$$", "ARJ E @/%s FILE_ID.DIZ > NUL"}) {
      std::string text = command;
      text.replace(text.find("%s"), 2, archive);
      SCOPED_TRACE(text);
      std::string scratch = FreshScratch();
      fs::remove_all(root + "/work/FILE_ID.DIZ");
      ChildResult result = Interpret("board", text);
      EXPECT_EQ(result.exitCode, kArchiveRefused) << errors;
      EXPECT_NE(errors.find("is a link, device or pipe"), std::string::npos) << errors;
      EXPECT_EQ(Everything(scratch), "");
      EXPECT_EQ(Everything(root + "/work"), "KVRTEMP.$$$");
      EXPECT_EQ(Everything(root + "/board"), "prog,prog/KVR.CFG,prog/kvr_up");
      EXPECT_TRUE(StateOf(root + "/board/prog/KVR.CFG") == config);
      EXPECT_TRUE(StateOf(root + "/board/prog/kvr_up") == door);
    }
  }
}

// A member's stored mode never reaches the unpacked file: no set-user-ID,
// no execute, nothing shut for the user.
TEST_F(ArchiveFixture, ArjMembersGetPlainModes) {
  Write(root + "/modes/sub/RUN.EXE", "program");
  Write(root + "/modes/SHUT.TXT", "text");
  ArjOf("modes", "modes.arj");
  std::string bytes = Slurp(root + "/modes.arj");
  PatchArjHeader(&bytes, 0, [](char* header) { SetArjMode(header, 06777); });
  PatchArjHeader(&bytes, 1, [](char* header) { SetArjMode(header, 0); });
  Write(root + "/modes.arj", bytes);
  for (const char* command : {"ARJ X -y @/modes.arj \\KVRTEMP.$$$", "ARJ E -y @/modes.arj \\KVRTEMP.$$$"}) {
    SCOPED_TRACE(command);
    std::string scratch = FreshScratch();
    EXPECT_EQ(Interpret("out", command).exitCode, 0) << errors;
    for (const auto& entry : fs::recursive_directory_iterator(scratch)) {
      SCOPED_TRACE(entry.path().string());
      EXPECT_EQ(static_cast<unsigned>(entry.status().permissions()), entry.is_directory() ? 0755u : 0644u);
    }
    EXPECT_EQ(Tree(scratch), std::string(command).starts_with("ARJ X") ? "SHUT.TXT,sub/RUN.EXE" : "RUN.EXE,SHUT.TXT");
  }
}

// arj loops for ever on some names with a part beginning with a dot (even
// with -x.*); every such name is refused from the headers, before arj runs.
TEST_F(ArchiveFixture, ArjNamesWithADotPartAreRefusedBeforeArjRuns) {
  constexpr const char* kNames[] = {".a/b", "..a/b", ".hidden/../A", ".top", "a/../b", "a/./b", "sub/.b"};
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    // arj cannot pack such a name either: it is packed as a placeholder of
    // the same length, every dot an X, and renamed in its header.
    std::string placeholder = name;
    std::replace(placeholder.begin(), placeholder.end(), '.', 'X');
    fs::remove_all(root + "/dots");
    Write(root + "/dots/" + placeholder, "member");
    Write(root + "/dots/GOOD.TXT", "good");
    fs::remove(root + "/dots.arj");
    ArjOf("dots", "dots.arj");
    std::string bytes = Slurp(root + "/dots.arj");
    PatchArjHeader(&bytes, ArjMemberIndex(bytes, placeholder),
                   [&](char* header) { std::memcpy(ArjName(header), name, std::strlen(name)); });
    Write(root + "/dots.arj", bytes);
    for (const char* command : {"ARJ X -y @/dots.arj \\KVRTEMP.$$$", "ARJ E -y @/dots.arj \\KVRTEMP.$$$",
                                "ARJ E @/dots.arj FILE_ID.DIZ > NUL"}) {
      SCOPED_TRACE(command);
      std::string scratch = FreshScratch();
      ChildResult result = Interpret("out", command);
      EXPECT_FALSE(result.timedOut);
      EXPECT_EQ(result.exitCode, kArchiveRefused) << errors;
      EXPECT_NE(errors.find(std::string(name) + " is a name with a part beginning with a dot"), std::string::npos)
          << errors;
      EXPECT_EQ(Everything(scratch), "");
    }
  }
}

// Members named on arj's command line never act as switches ("-jw<file>"
// sends the output to that file) or list files ("!<file>" reads names from
// that file), and ARJ_SW in the environment is not read.
TEST_F(ArchiveFixture, ArjMemberNamesNeverActAsSwitchesOrListFiles) {
  Write(root + "/list/FILE_ID.DIZ", "SECRET.TXT\r\n");
  struct Case {
    char first;
    const char* tail;
    int exitCode;
    const char* out;
  };
  const Case kCases[] = {
      {'-', "/escaped/FILE_ID.DIZ", kArchiveOk, "FILE_ID.DIZ"},
      {'!', "/list/FILE_ID.DIZ", kArchiveFailed, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.first);
    // Packed as "Xjw<root>/..." and its first byte changed.
    std::string name = std::string("Xjw") + root + c.tail;
    fs::remove_all(root + "/named");
    Write(root + "/named/" + name, "member");
    Write(root + "/named/SECRET.TXT", "not asked for");
    fs::remove(root + "/named.arj");
    ArjOf("named", "named.arj");
    std::string bytes = Slurp(root + "/named.arj");
    PatchArjHeader(&bytes, ArjMemberIndex(bytes, name), [&](char* header) { ArjName(header)[0] = c.first; });
    Write(root + "/named.arj", bytes);
    fs::remove_all(root + "/out");
    fs::create_directories(root + "/out");
    EXPECT_EQ(Interpret("out", "ARJ E @/named.arj FILE_ID.DIZ > NUL").exitCode, c.exitCode) << errors;
    EXPECT_EQ(Tree(root + "/out"), c.out);
    EXPECT_FALSE(fs::exists(root + "/escaped"));
    EXPECT_EQ(Slurp(root + "/list/FILE_ID.DIZ"), "SECRET.TXT\r\n");
  }
  // A file to add whose name begins with "!" is a file, not a list of files.
  Write(root + "/extra/!AD.TXT", "advert");
  fs::copy_file(root + "/src.arj", root + "/c.arj");
  EXPECT_EQ(Interpret("extra", "ARJ A -e @/c.arj !AD.TXT > NUL").exitCode, 0) << errors;
  EXPECT_EQ(ArjNames(Tool(root, {"arj", "v", root + "/c.arj"}).captured), "!AD.TXT,Top.TXT,file_id.diz,sub/deep.txt");

  environment.emplace_back("ARJ_SW", "-jw" + root + "/escaped");
  EXPECT_EQ(Interpret("out", "ARJ X -y @/src.arj \\KVRTEMP.$$$").exitCode, 0) << errors;
  EXPECT_FALSE(fs::exists(root + "/escaped"));
}

// Each command and switch ARJ takes, as the arj program is given it, and
// the command lines it refuses before arj runs. -+ keeps ARJ_SW out, -y
// answers arj's questions and -x.* keeps it off dot files, always.
TEST_F(ArchiveFixture, ArjCommandLinesAndTheArgumentsArjIsGiven) {
  Write(root + "/extra/!AD.TXT", "advert");
  const CommandLineCase kCases[] = {
      {"out", "ARJ A -e @/c.arj @\\EXTRA\\AD.TXT > NUL", 0,
       "[a][-+][-y][-x.*][-e][@/c.arj][@/extra/AD.TXT]\n", ""},
      {"src", "ARJ a -R -xnoext @/NEW.ARJ *.* > NUL", 0, "[a][-+][-y][-x.*][-r][-xnoext][@/NEW.ARJ][*]\n", ""},
      {"extra", "ARJ A -e @/c.arj !AD.TXT > NUL", 0, "[a][-+][-y][-x.*][-e][@/c.arj][./!AD.TXT]\n", ""},
      {"out", "ARJ C @/c.arj -z@\\BANNER.TXT > NUL", 0, "[c][-+][-y][-x.*][-z@/banner.txt][@/c.arj]\n", ""},
      {"out", "ARJ X -y @/src.arj \\KVRTEMP.$$$ > NUL", 0, "[x][-+][-y][-x.*][@/src.arj][./]\n", ""},
      {"out", "ARJ E @/src.arj FILE_ID.DIZ > NUL", 0, "[e][-+][-y][-x.*][@/src.arj][./][--][file_id.diz]\n", ""},
      {"out", "ARJ e -X -Y -e @/src.arj \\KVRTEMP.$$$ TOP.TXT > NUL", 0,
       "[e][-+][-y][-x.*][-e][@/src.arj][./][--][Top.TXT]\n", ""},
      {"out", "ARJ x -r -xsub/* @/src.arj \\KVRTEMP.$$$ > NUL", 0, "[x][-+][-y][-x.*][-r][-xsub/*][@/src.arj][./]\n", ""},
      {"out", "ARJ", kArchiveUsage, "", "ARJ: a command is needed"},
      {"out", "ARJ V @/src.arj", kArchiveUsage, "", "ARJ: command V is not carried out here"},
      {"out", "ARJ EX @/src.arj", kArchiveUsage, "", "ARJ: command EX is not carried out here"},
      {"out", "ARJ E -jw@/escaped @/src.arj", kArchiveUsage, "", "ARJ: switch -jw@/escaped is not carried out here"},
      {"out", "ARJ E -z @/src.arj", kArchiveUsage, "", "ARJ: switch -z is not carried out here"},
      {"out", "ARJ A -o @/c.arj @/banner.txt", kArchiveUsage, "", "ARJ: switch -o is not carried out here"},
      {"out", "ARJ X -y", kArchiveUsage, "", "ARJ: an archive is needed"},
      {"out", "ARJ A @/c.arj", kArchiveUsage, "", "ARJ: the files to add are needed"},
      {"out", "ARJ C @/c.arj", kArchiveUsage, "", "ARJ: the comment must come from a file (-z<file>)"},
  };
  CheckCommandLines(kCases);
}

}  // namespace
}  // namespace kvr
