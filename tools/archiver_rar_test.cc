// Tests of RAR as the command interpreter carries it out: extraction of a
// RAR written here byte by byte, creation only with a rar program.
#include <gtest/gtest.h>

#include "tools/archive_test_support.h"
#include "tools/archivers.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

using namespace archive_test;

TEST_F(ArchiveFixture, TheHandMadeRarIsReadByBsdtar) {
  EXPECT_EQ(ListedNames(Tool(root, {"bsdtar", "-tf", root + "/src.rar"}).captured), "Top.TXT,file_id.diz,sub/deep.txt");
}

TEST_F(ArchiveFixture, WritingARarWithoutRarFailsWithAMessage) {
  noRar = true;
  fs::copy_file(root + "/src.rar", root + "/c.rar");
  constexpr const char* kCommands[] = {
      "RAR C @/c.rar -z@/banner.txt",
      "RAR A -ep @/c.rar @/extra/AD.TXT > NUL",
      "RAR A -r -y @/new.rar *.*",
      "RAR A @/new.rar *.* -r -y",
  };
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    ChildResult result = Interpret("src", command);
    EXPECT_EQ(result.end, ChildEnd::kExited);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(errors.find("needs the rar program"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(root + "/new.rar"));
    EXPECT_EQ(Slurp(root + "/c.rar"), Slurp(root + "/src.rar"));
  }
}

// Each command and switch RAR takes, as a rar program is given it (a
// stand-in here), the command lines it refuses before anything runs, and
// extraction, which never runs rar.
TEST_F(ArchiveFixture, RarCommandLinesAndTheArgumentsRarIsGiven) {
  const CommandLineCase kCases[] = {
      {"out", "RAR A -ep @/c.rar @/extra/AD.TXT > NUL", 0, "[a][-y][-ep][@/c.rar][@/extra/AD.TXT]\n", ""},
      {"src", "RAR a -r -y @/new.rar *.*", 0, "[a][-y][-r][@/new.rar][*]\n", ""},
      {"src", "RAR A @/new.rar *.* -R -Y", 0, "[a][-y][-r][@/new.rar][*]\n", ""},
      {"out", "RAR C @/c.rar -z@/banner.txt", 0, "[c][-y][-z@/banner.txt][@/c.rar]\n", ""},
      {"out", "RAR E -y @/src.rar \\KVRTEMP.$$$", 0, "", ""},
      {"out", "RAR x @/src.rar \\KVRTEMP.$$$ > NUL", 0, "", ""},
      {"out", "RAR", kArchiveUsage, "", "RAR: a command is needed"},
      {"out", "RAR AB @/c.rar", kArchiveUsage, "", "RAR: a command is needed"},
      {"out", "RAR V @/src.rar", kArchiveUsage, "", "RAR: command V is not carried out here"},
      {"out", "RAR E -ep @/src.rar", kArchiveUsage, "", "RAR: switch -ep is not carried out here"},
      {"out", "RAR X -o+ @/src.rar \\KVRTEMP.$$$", kArchiveUsage, "", "RAR: switch -o+ is not carried out here"},
      {"src", "RAR A -x @/new.rar *.*", kArchiveUsage, "", "RAR: switch -x is not carried out here"},
      {"out", "RAR A -z @/c.rar", kArchiveUsage, "", "RAR: switch -z is not carried out here"},
      {"out", "RAR A", kArchiveUsage, "", "RAR: an archive is needed"},
      {"out", "RAR X -y", kArchiveUsage, "", "RAR: an archive is needed"},
  };
  CheckCommandLines(kCases);
}

}  // namespace
}  // namespace kvr
