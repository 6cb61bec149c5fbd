// Tests of PKZIP and PKUNZIP as the command interpreter carries them out
// with libzip, on archives made by Info-ZIP zip.
#include <gtest/gtest.h>

#include "tools/archive_test_support.h"
#include "tools/archivers.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

using namespace archive_test;

// ZIP and RAR members are written by the interpreter itself, only ever as
// files: a link member is left out, saying so, and the rest unpacked.
TEST_F(ArchiveFixture, ZipLinkMembersAreSkippedSayingSo) {
  Write(root + "/zlinks/REAL.TXT", "real");
  fs::create_symlink("/etc/passwd", root + "/zlinks/PASSWD");
  fs::create_directory_symlink("/etc", root + "/zlinks/ETC");
  ASSERT_EQ(Tool(root + "/zlinks", {"zip", "-qry", root + "/zlinks.zip", "."}).exitCode, 0);
  std::string scratch = FreshScratch();
  EXPECT_EQ(Interpret("out", "PKUNZIP -d -o @/zlinks.zip \\KVRTEMP.$$$").exitCode, 0) << errors;
  EXPECT_EQ(Everything(scratch), "REAL.TXT");
  EXPECT_NE(errors.find("skipped PASSWD: a link or device, not a file"), std::string::npos) << errors;
}

// The banner comment goes into a new file renamed over the archive: a
// second name of the old file (as a reader holding it open sees it) keeps
// the old archive whole.
TEST_F(ArchiveFixture, TheBannerIsNeverWrittenIntoTheOldFile) {
  fs::copy_file(root + "/src.zip", root + "/c.zip");
  fs::create_hard_link(root + "/c.zip", root + "/second.zip");
  EXPECT_EQ(Interpret("out", "PKZIP -z @/C.ZIP < @\\BANNER.TXT > NUL").exitCode, 0) << errors;
  EXPECT_EQ(RawZipComment(Slurp(root + "/c.zip")), kBanner);
  EXPECT_EQ(Slurp(root + "/second.zip"), Slurp(root + "/src.zip"));
  EXPECT_EQ(Tool(root, {"unzip", "-tq", root + "/c.zip"}).exitCode, 0);
}

}  // namespace
}  // namespace kvr
