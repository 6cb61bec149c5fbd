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

// The options PKZIP and PKUNZIP take, one letter each, alone or together,
// and the command lines they refuse. No archiver program runs for a ZIP.
TEST_F(ArchiveFixture, ZipCommandLinesAndTheirOptions) {
  const CommandLineCase kCases[] = {
      {"out", "PKZIP -A -r @/n.zip @\\BANNER.TXT > NUL", 0, "", ""},
      {"src", "PKZIP -RP @/n.zip *.* > NUL", 0, "", ""},
      {"out", "PKZIP -z @/c.zip < @/banner.txt", 0, "", ""},
      {"out", "PKUNZIP -DO @/c.zip \\KVRTEMP.$$$", 0, "", ""},
      {"out", "PKUNZIP -d -o @/c.zip \\KVRTEMP.$$$", 0, "", ""},
      {"out", "PKZIP -rpx @/n.zip *.*", kArchiveUsage, "", "PKZIP: option -rpx is not carried out here"},
      {"out", "PKZIP -u @/c.zip @/banner.txt", kArchiveUsage, "", "PKZIP: option -u is not carried out here"},
      {"out", "PKZIP @/n.zip", kArchiveUsage, "", "PKZIP: an archive and the files to add are needed"},
      {"out", "PKZIP -z", kArchiveUsage, "", "PKZIP: an archive and the files to add are needed"},
      {"out", "PKUNZIP -dx @/c.zip", kArchiveUsage, "", "PKUNZIP: option -dx is not carried out here"},
      {"out", "PKUNZIP -r @/c.zip", kArchiveUsage, "", "PKUNZIP: option -r is not carried out here"},
      {"out", "PKUNZIP", kArchiveUsage, "", "PKUNZIP: an archive is needed"},
  };
  CheckCommandLines(kCases);
}

}  // namespace
}  // namespace kvr
