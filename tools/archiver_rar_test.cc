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

}  // namespace
}  // namespace kvr
