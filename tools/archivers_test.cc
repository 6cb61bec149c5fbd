// Tests of the command interpreter's archive commands that every archiver
// shares, and of its safety: the kvr_cmd program run on small archives made
// by independent tools (Info-ZIP zip, arj, and a stored RAR written here byte
// by byte), its results checked with independent readers (unzip, arj,
// bsdtar, the raw ZIP end record).
#include <gtest/gtest.h>

#include "tools/archive_test_support.h"
#include "tools/archivers.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

using namespace archive_test;

TEST_F(ArchiveFixture, ExtractsFileIdDizWhateverTheCaseOfItsName) {
  constexpr const char* kCommands[] = {
      "PKUNZIP @/src.zip FILE_ID.DIZ > NUL",
      "ARJ E @/src.arj FILE_ID.DIZ > NUL",
      "RAR E @/src.rar FILE_ID.DIZ > NUL",
  };
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    fs::remove_all(root + "/out");
    Write(root + "/out/FILE_ID.DIZ", "left over from an earlier upload");
    ChildResult result = Interpret("out", command);
    EXPECT_EQ(result.end, ChildEnd::kExited);
    EXPECT_EQ(result.exitCode, 0) << errors;
    EXPECT_EQ(result.captured, "");
    // One file, the old one overwritten whatever the spelling of either.
    std::string tree = Tree(root + "/out");
    std::transform(tree.begin(), tree.end(), tree.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    EXPECT_EQ(tree, "FILE_ID.DIZ");
    EXPECT_EQ(Slurp(HostPath(root + "/out/FILE_ID.DIZ")), kDiz);
  }
}

TEST_F(ArchiveFixture, SetsTheBannerAsCommentByteForByte) {
  fs::copy_file(root + "/src.zip", root + "/c.zip");
  ChildResult zip = Interpret("out", "PKZIP -z @/C.ZIP < @\\BANNER.TXT > NUL");
  EXPECT_EQ(zip.exitCode, 0) << errors;
  EXPECT_EQ(RawZipComment(Slurp(root + "/c.zip")), kBanner);
  EXPECT_EQ(Tool(root, {"unzip", "-tq", root + "/c.zip"}).exitCode, 0);

  fs::copy_file(root + "/src.arj", root + "/c.arj");
  ChildResult arj = Interpret("out", "ARJ C @/C.ARJ -z@\\BANNER.TXT > NUL");
  EXPECT_EQ(arj.exitCode, 0) << errors;
  ChildResult listing = Tool(root, {"arj", "l", root + "/c.arj"});
  EXPECT_NE(listing.captured.find(kBanner), std::string::npos) << listing.captured;
}

TEST_F(ArchiveFixture, AddsAFileUnderItsBareName) {
  fs::copy_file(root + "/src.zip", root + "/c.zip");
  EXPECT_EQ(Interpret("out", "PKZIP -r @/c.zip @\\EXTRA\\AD.TXT > NUL").exitCode, 0) << errors;
  EXPECT_EQ(ListedNames(Tool(root, {"unzip", "-Z1", root + "/c.zip"}).captured),
            "AD.TXT,Top.TXT,file_id.diz,sub/,sub/deep.txt");

  fs::copy_file(root + "/src.arj", root + "/c.arj");
  EXPECT_EQ(Interpret("out", "ARJ A -e @/c.arj @\\EXTRA\\AD.TXT > NUL").exitCode, 0) << errors;
  EXPECT_EQ(ArjNames(Tool(root, {"arj", "v", root + "/c.arj"}).captured), "AD.TXT,Top.TXT,file_id.diz,sub/deep.txt");
}

TEST_F(ArchiveFixture, UnpacksIntoTheScratchDirectory) {
  struct Case {
    const char* command;
    const char* tree;
  };
  constexpr const char* kFlat = "Top.TXT,deep.txt,file_id.diz";
  constexpr const char* kPaths = "Top.TXT,file_id.diz,sub/deep.txt";
  const Case kCases[] = {
      {"PKUNZIP -o @/src.zip \\KVRTEMP.$$$", kFlat},
      {"PKUNZIP -d -o @/src.zip \\KVRTEMP.$$$", kPaths},
      {"ARJ E -y @/src.arj \\KVRTEMP.$$$", kFlat},
      {"ARJ X -y @/src.arj \\KVRTEMP.$$$", kPaths},
      {"ARJ X @/src.arj \\KVRTEMP.$$$", kPaths},
      {"RAR E -y @/src.rar \\KVRTEMP.$$$", kFlat},
      {"RAR X -y @/src.rar \\KVRTEMP.$$$ > NUL", kPaths},
  };
  std::string scratch = root + "/work/KVRTEMP.$$$";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    EXPECT_EQ(Interpret("out", c.command).exitCode, 0) << errors;
    EXPECT_EQ(Tree(scratch), c.tree);
    EXPECT_EQ(Slurp(scratch + "/file_id.diz"), kDiz);
    EXPECT_EQ(Tree(root + "/out"), "");
  }
}

TEST_F(ArchiveFixture, PacksTheCurrentDirectory) {
  Write(root + "/pack/a/b.txt", "b");
  Write(root + "/pack/c.txt", "c");
  Write(root + "/pack/noext", "n");
  Write(root + "/pack/.hidden", "h");
  EXPECT_EQ(Interpret("pack", "PKZIP -r -p @/NEW.ZIP *.* > NUL").exitCode, 0) << errors;
  EXPECT_EQ(ListedNames(Tool(root, {"unzip", "-Z1", root + "/NEW.ZIP"}).captured), "a/b.txt,c.txt,noext");
  EXPECT_EQ(Tool(root, {"unzip", "-tq", root + "/NEW.ZIP"}).exitCode, 0);

  // ARJ A without -r packs the top level only, as the DOS command does.
  EXPECT_EQ(Interpret("pack", "ARJ A -x @/NEW.ARJ *.* > NUL").exitCode, 0) << errors;
  EXPECT_EQ(ArjNames(Tool(root, {"arj", "v", root + "/NEW.ARJ"}).captured), "c.txt,noext");
  EXPECT_EQ(Tool(root, {"arj", "t", root + "/NEW.ARJ"}).exitCode, 0);
}

TEST_F(ArchiveFixture, DamagedArchivesFailWithoutHangOrCrash) {
  for (const char* name : {"src.zip", "src.arj", "src.rar"}) {
    std::string bytes = Slurp(root + "/" + name);
    Write(root + "/cut-" + std::string(name), bytes.substr(0, bytes.size() * 2 / 3));
    Write(root + "/junk-" + std::string(name), std::string(200, '\x5A'));
  }
  constexpr const char* kCommands[] = {
      "PKUNZIP -d -o @/cut-src.zip \\KVRTEMP.$$$", "PKUNZIP @/junk-src.zip FILE_ID.DIZ",
      "PKZIP -r @/cut-src.zip @/banner.txt",       "ARJ X -y @/cut-src.arj \\KVRTEMP.$$$",
      "ARJ E @/junk-src.arj FILE_ID.DIZ",          "ARJ A -e @/cut-src.arj @/banner.txt",
      "RAR X -y @/cut-src.rar \\KVRTEMP.$$$",      "RAR E @/junk-src.rar FILE_ID.DIZ",
  };
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    ChildResult result = Interpret("out", command);
    EXPECT_EQ(result.end, ChildEnd::kExited) << result.signal;
    EXPECT_NE(result.exitCode, 0);
    EXPECT_FALSE(result.timedOut);
  }
  for (const auto& entry : fs::directory_iterator(root))
    EXPECT_EQ(entry.path().filename().string().find("ARJTEMP"), std::string::npos);
}

TEST_F(ArchiveFixture, ShellCharactersInNamesStayOrdinary) {
  constexpr const char* kNames[] = {"a;b", "a|b", "a&b", "a`b`", "a$(b)"};
  for (const char* name : kNames) Write(root + "/out/" + name, "x");
  Write(root + "/out/b", "must stay");
  EXPECT_EQ(Interpret("out", "PKZIP -r @/m.zip a;b").exitCode, 0) << errors;
  EXPECT_EQ(Tool(root, {"unzip", "-Z1", root + "/m.zip"}).captured, "a;b\n");
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Interpret("out", std::string("DEL ") + name).exitCode, 0) << errors;
    EXPECT_FALSE(fs::exists(root + "/out/" + name));
  }
  constexpr const char* kTouches[] = {"t;touch${IFS}pwned", "t|touch${IFS}pwned", "t&touch${IFS}pwned",
                                      "t`touch${IFS}pwned`", "t$(touch${IFS}pwned)"};
  for (const char* name : kTouches) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Interpret("out", std::string("touch ") + name).exitCode, 0) << errors;
    EXPECT_TRUE(fs::exists(root + "/out/" + name));
  }
  EXPECT_EQ(Tree(root + "/out"),
            "b,t$(touch${IFS}pwned),t&touch${IFS}pwned,t;touch${IFS}pwned,t`touch${IFS}pwned`,t|touch${IFS}pwned");
}

// The declared sizes of the chosen members are added up before anything is
// written; over the limit nothing is unpacked.
TEST_F(ArchiveFixture, AnUnpackOverTheLimitWritesNothing) {
  std::string big(4096, 'b');
  Write(root + "/big/BIG.DAT", big);
  Write(root + "/big/small.txt", "small");
  ASSERT_EQ(Tool(root + "/big", {"zip", "-qr", root + "/big.zip", "."}).exitCode, 0);
  ArjOf("big", "big.arj");
  Write(root + "/big.rar", StoredRar({{"small.txt", "small"}, {"BIG.DAT", big}}));
  constexpr const char* kCommands[] = {
      "PKUNZIP -d -o @/big.zip \\KVRTEMP.$$$", "PKUNZIP -o @/big.zip \\KVRTEMP.$$$",
      "ARJ X -y @/big.arj \\KVRTEMP.$$$",      "ARJ E -y @/big.arj \\KVRTEMP.$$$",
      "RAR X -y @/big.rar \\KVRTEMP.$$$",      "RAR E -y @/big.rar \\KVRTEMP.$$$",
  };
  struct Case {
    const char* limit;
    int exitCode;
    const char* tree;
  };
  // The files hold 4101 bytes.
  const Case kCases[] = {{"4K", kArchiveTooLarge, ""},
                         {"4100", kArchiveTooLarge, ""},
                         {"4101", kArchiveOk, "BIG.DAT,small.txt"},
                         {"1m", kArchiveOk, "BIG.DAT,small.txt"},
                         {"lots", kArchiveUsage, ""},
                         {"-5", kArchiveUsage, ""}};
  for (const Case& c : kCases) {
    unpackLimit = c.limit;
    for (const char* command : kCommands) {
      SCOPED_TRACE(std::string(c.limit) + ": " + command);
      std::string scratch = FreshScratch();
      EXPECT_EQ(Interpret("out", command).exitCode, c.exitCode) << errors;
      EXPECT_EQ(Tree(scratch), c.tree);
      if (c.exitCode == kArchiveTooLarge) {
        EXPECT_NE(errors.find("KVR_UNPACK_LIMIT"), std::string::npos) << errors;
      }
      if (c.exitCode == kArchiveUsage) {
        EXPECT_NE(errors.find("is not a size"), std::string::npos) << errors;
      }
    }
  }
}

// A member whose data runs past the size its header declares is damaged:
// its file is removed, not written on to the end of the data.
TEST_F(ArchiveFixture, AMemberLongerThanItDeclaresIsDamaged) {
  std::string data(100000, 'd');
  Write(root + "/long/LONG.DAT", data);
  ASSERT_EQ(Tool(root + "/long", {"zip", "-q0", root + "/long.zip", "LONG.DAT"}).exitCode, 0);
  // The uncompressed size in the local header (offset 22) and the central
  // directory entry (offset 24) both say 1000 bytes.
  std::string zip = Slurp(root + "/long.zip");
  for (size_t at : {size_t{22}, zip.find("PK\x01\x02") + 24}) {
    zip[at] = static_cast<char>(1000 & 0xFF);
    zip[at + 1] = static_cast<char>(1000 >> 8);
    zip[at + 2] = zip[at + 3] = 0;
  }
  Write(root + "/long.zip", zip);
  std::string rar = StoredRar({{"LONG.DAT", data}});
  // The unpacked size follows the 7-byte marker, 13-byte archive header, 7-byte block head and packed size.
  std::string patched = rar;
  const size_t unpacked = 7 + 13 + 7 + 4;
  patched[unpacked] = static_cast<char>(1000 & 0xFF);
  patched[unpacked + 1] = static_cast<char>(1000 >> 8);
  patched[unpacked + 2] = patched[unpacked + 3] = 0;
  std::string header = patched.substr(7 + 13 + 2, 5 + 25 + 8);
  uint32_t crc = Crc32(header) & 0xFFFF;
  patched[7 + 13] = static_cast<char>(crc & 0xFF);
  patched[7 + 13 + 1] = static_cast<char>(crc >> 8);
  Write(root + "/long.rar", patched);
  for (const char* command : {"PKUNZIP -o @/long.zip \\KVRTEMP.$$$", "RAR E -y @/long.rar \\KVRTEMP.$$$"}) {
    SCOPED_TRACE(command);
    std::string scratch = FreshScratch();
    EXPECT_EQ(Interpret("out", command).exitCode, kArchiveDamaged) << errors;
    EXPECT_EQ(Everything(scratch), "");
  }
}

// The door reads at most 64 KB of a description: no more of a description
// member named on the command line is inflated and written, however large
// it claims or turns out to be. arj cannot be stopped part way, so an ARJ
// description member over the cap is not unpacked at all.
TEST_F(ArchiveFixture, DescriptionMembersStopAtWhatTheDoorReads) {
  std::string diz;
  for (int line = 0; diz.size() < 8 * 1024 * 1024; ++line) diz += "line " + std::to_string(line) + "\r\n";
  Write(root + "/huge/FILE_ID.DIZ", diz);
  Write(root + "/huge/desc.sdi", diz.substr(0, 200000));
  Write(root + "/huge/OTHER.TXT", "other");
  ASSERT_EQ(Tool(root + "/huge", {"zip", "-q", root + "/huge.zip", "FILE_ID.DIZ", "desc.sdi", "OTHER.TXT"}).exitCode,
            0);
  ArjOf("huge", "huge.arj");
  Write(root + "/huge.rar", StoredRar({{"DESC.SDI", diz.substr(0, 200000)}, {"OTHER.TXT", "other"}}));
  struct Case {
    const char* command;
    int exitCode;
    const char* file;
    size_t size;
  };
  const Case kCases[] = {
      {"PKUNZIP @/huge.zip FILE_ID.DIZ > NUL", kArchiveOk, "FILE_ID.DIZ", 65536},
      {"PKUNZIP @/huge.zip DESC.SDI > NUL", kArchiveOk, "desc.sdi", 65536},
      {"RAR E @/huge.rar DESC.SDI > NUL", kArchiveOk, "DESC.SDI", 65536},
      {"ARJ E @/huge.arj FILE_ID.DIZ > NUL", kArchiveTooLarge, "FILE_ID.DIZ", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    fs::remove_all(root + "/out");
    fs::create_directories(root + "/out");
    EXPECT_EQ(Interpret("out", c.command).exitCode, c.exitCode) << errors;
    EXPECT_EQ(Tree(root + "/out"), c.size > 0 ? c.file : "");
    if (c.size > 0) {
      // Sizes first: a diff of megabytes would take the test's time.
      std::string written = Slurp(HostPath(root + "/out/" + c.file));
      EXPECT_EQ(written.size(), c.size);
      EXPECT_TRUE(written == diz.substr(0, c.size));
    }
  }
  // Unpacking everything is not asking for a description: the whole file.
  std::string scratch = FreshScratch();
  EXPECT_EQ(Interpret("out", "PKUNZIP -o @/huge.zip \\KVRTEMP.$$$").exitCode, 0) << errors;
  EXPECT_TRUE(Slurp(scratch + "/FILE_ID.DIZ") == diz);
}

// Two members of one archive that land on the same file ignoring case: the
// later one is not written over the earlier (a clean copy would otherwise
// hide an infected one from the virus check), and the unpack fails.
TEST_F(ArchiveFixture, MembersOfTheSameNameIgnoringCaseNeverOverwriteEachOther) {
  Write(root + "/twins/SETUP.EXE", "first");
  Write(root + "/twins/setup.exe", "second");
  ASSERT_EQ(Tool(root + "/twins", {"zip", "-q", root + "/twins.zip", "SETUP.EXE", "setup.exe"}).exitCode, 0);
  ArjOf("twins", "twins.arj");
  Write(root + "/twins.rar", StoredRar({{"SETUP.EXE", "first"}, {"setup.exe", "second"}}));
  struct Case {
    const char* command;
    const char* kept;   // the earlier member's bytes ("": arj's own order)
  };
  const Case kCases[] = {
      {"PKUNZIP -d -o @/twins.zip \\KVRTEMP.$$$", "first"},
      {"ARJ X -y @/twins.arj \\KVRTEMP.$$$", ""},
      {"RAR X -y @/twins.rar \\KVRTEMP.$$$", "first"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    std::string scratch = FreshScratch();
    EXPECT_NE(Interpret("out", c.command).exitCode, kArchiveOk) << errors;
    EXPECT_NE(errors.find("two members are both"), std::string::npos) << errors;
    const std::string tree = Everything(scratch);
    EXPECT_TRUE(tree == "SETUP.EXE" || tree == "setup.exe") << tree;
    if (*c.kept != '\0') {
      EXPECT_EQ(Slurp(scratch + "/" + tree), c.kept);
    }
  }
}

// Packing takes what is in the tree, never what a link in it points at.
TEST_F(ArchiveFixture, PackingNeverFollowsALink) {
  Write(root + "/secret/KVR.CFG", "the board's settings");
  Write(root + "/pack/FILE.TXT", "file");
  fs::create_directory_symlink(root + "/secret", root + "/pack/DIRLINK");
  fs::create_symlink(root + "/secret/KVR.CFG", root + "/pack/CFG.TXT");
  EXPECT_EQ(Interpret("pack", "PKZIP -r -p @/NEW.ZIP *.* > NUL").exitCode, 0) << errors;
  EXPECT_EQ(ListedNames(Tool(root, {"unzip", "-Z1", root + "/NEW.ZIP"}).captured), "FILE.TXT");
  for (const char* command : {"ARJ A -x @/NEW.ARJ *.* > NUL", "ARJ A -r @/NEW.ARJ *.* > NUL"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Interpret("pack", command).exitCode, kArchiveRefused) << errors;
    EXPECT_NE(errors.find("is a link or device"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(root + "/NEW.ARJ"));
  }
}

// Members find the directories and files already there ignoring case, as
// the door's names do: one entry of each name, overwritten in place.
TEST_F(ArchiveFixture, UnpackingOverAnotherSpellingReplacesIt) {
  constexpr const char* kCommands[] = {
      "PKUNZIP -d -o @/src.zip \\KVRTEMP.$$$",
      "ARJ X -y @/src.arj \\KVRTEMP.$$$",
      "RAR X -y @/src.rar \\KVRTEMP.$$$",
  };
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    std::string scratch = FreshScratch();
    Write(scratch + "/SUB/DEEP.TXT", "old");
    Write(scratch + "/top.txt", "old");
    EXPECT_EQ(Interpret("out", command).exitCode, 0) << errors;
    EXPECT_EQ(Tree(scratch), "SUB/DEEP.TXT,file_id.diz,top.txt");
    EXPECT_EQ(Slurp(scratch + "/SUB/DEEP.TXT"), "deep\r\n");
    EXPECT_EQ(Slurp(scratch + "/top.txt"), "top\r\n");
  }
}

}  // namespace
}  // namespace kvr
