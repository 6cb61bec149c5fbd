// Tests of the command interpreter's archive commands and of its safety:
// the kvr_cmd program run on small archives made by independent tools (Info-ZIP
// zip, arj, and a stored RAR written here byte by byte), its results checked
// with independent readers (unzip, arj, bsdtar, the raw ZIP end record).
#include "tools/archivers.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/file_test_support.h"
#include "platform/names.h"
#include "platform/process.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

using testing::Slurp;

void Write(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// "@" in a text stands for the test's directory.
std::string Expand(std::string_view text, const std::string& root) {
  std::string out;
  for (char c : text) c == '@' ? out += root : out += c;
  return out;
}

// Every file below `dir`, as relative paths with "/", sorted and joined by ",".
std::string Tree(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir).string());
  std::sort(files.begin(), files.end());
  std::string out;
  for (const std::string& file : files) out += (out.empty() ? "" : ",") + file;
  return out;
}

uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

void Put16(std::string* out, uint32_t value) {
  for (int i = 0; i < 2; ++i) *out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
void Put32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) *out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A RAR 4 block: CRC16 (the low half of the CRC32 from the type on), type,
// flags, size, then the rest of the header.
std::string RarBlock(uint8_t type, uint16_t flags, std::string_view rest) {
  std::string header(1, static_cast<char>(type));
  Put16(&header, flags);
  Put16(&header, static_cast<uint32_t>(7 + rest.size()));
  header += rest;
  std::string block;
  Put16(&block, Crc32(header) & 0xFFFF);
  return block + header;
}

struct Member {
  std::string name;
  std::string data;
};

// A RAR 4.x archive of stored (uncompressed) files, as DOS RAR 2 wrote them:
// marker block, archive header, one file header with its data per file,
// end block. Names use DOS backslashes.
std::string StoredRar(const std::vector<Member>& members) {
  std::string out("Rar!\x1A\x07\x00", 7);
  out += RarBlock(0x73, 0, std::string(6, '\0'));
  for (const Member& member : members) {
    std::string rest;
    Put32(&rest, static_cast<uint32_t>(member.data.size()));  // packed size
    Put32(&rest, static_cast<uint32_t>(member.data.size()));  // unpacked size
    rest += '\0';                                             // host: MS-DOS
    Put32(&rest, Crc32(member.data));
    Put32(&rest, 0x582F6000);                                 // 15-01-2024 12:00:00
    rest += static_cast<char>(20);                            // version 2.0 to extract
    rest += static_cast<char>(0x30);                          // method: store
    Put16(&rest, static_cast<uint32_t>(member.name.size()));
    Put32(&rest, 0x20);                                       // archive attribute
    rest += member.name;
    out += RarBlock(0x74, 0x8000, rest) + member.data;
  }
  return out + RarBlock(0x7B, 0x4000, "");
}

std::string SortedJoined(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ",") + name;
  return out;
}

// The member names that `arj v` lists ("001) name"), sorted.
std::string ArjNames(const std::string& listing) {
  std::vector<std::string> names;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    size_t close = line.find(") ");
    if (close != std::string::npos && close >= 3 &&
        std::all_of(line.begin(), line.begin() + static_cast<long>(close), [](char c) { return c >= '0' && c <= '9'; }))
      names.push_back(line.substr(close + 2));
  }
  return SortedJoined(names);
}

// The names a lister prints one a line (unzip -Z1, bsdtar -t), sorted.
std::string ListedNames(const std::string& listing) {
  std::vector<std::string> names;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return SortedJoined(names);
}

// The comment bytes of a ZIP file's end record, read by hand.
std::string RawZipComment(const std::string& bytes) {
  size_t record = bytes.rfind("PK\x05\x06");
  if (record == std::string::npos || record + 22 > bytes.size()) return "<no end record>";
  size_t length = static_cast<uint8_t>(bytes[record + 20]) | static_cast<uint8_t>(bytes[record + 21]) << 8;
  return bytes.substr(record + 22, length);
}

constexpr std::string_view kBanner = "\x1B[1;33mKestrova BBS\r\n\xB0\xB1\xB2\xDB line two\r\n.\r\n\x1B[0m\r\n";
constexpr std::string_view kDiz = "A fine file\r\n\xC4\xC4 second line\r\n";

// A scratch board: a source tree packed by Info-ZIP zip and by arj, the same
// files in a hand-made RAR, and the interpreter to run command lines with.
struct ArchiveFixture : ::testing::Test {
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kvr-archive-XXXXXX").string();
    root = fs::canonical(mkdtemp(pattern.data())).string();
    const char* bin = getenv("KVR_BIN_DIR");
    interpreter = std::string(bin != nullptr ? bin : ".") + "/kvr_cmd";
    Write(root + "/src/file_id.diz", kDiz);
    Write(root + "/src/sub/deep.txt", "deep\r\n");
    Write(root + "/src/Top.TXT", "top\r\n");
    Write(root + "/banner.txt", kBanner);
    Write(root + "/extra/AD.TXT", "advert\r\n");
    ASSERT_EQ(Tool(root + "/src", {"zip", "-qr", root + "/src.zip", "."}).exitCode, 0);
    ASSERT_EQ(Tool(root + "/src", {"arj", "a", "-y", "-r", root + "/src.arj", "*"}).exitCode, 0);
    Write(root + "/src.rar",
          StoredRar({{"file_id.diz", std::string(kDiz)}, {"sub\\deep.txt", "deep\r\n"}, {"Top.TXT", "top\r\n"}}));
    fs::create_directories(root + "/work/KVRTEMP.$$$");
    fs::create_directories(root + "/out");
    fs::create_directories(root + "/nobin");
  }
  void TearDown() override { fs::remove_all(root); }

  // Runs a program found on PATH in `dir`, without input, its output captured.
  ChildResult Tool(const std::string& dir, std::vector<std::string> argv) {
    ChildSpec spec;
    spec.path = FindExecutableOnPath(argv[0]);
    spec.argv = std::move(argv);
    spec.directory = dir;
    spec.input.kind = ChildStreamKind::kNullDevice;
    spec.output.kind = ChildStreamKind::kCapture;
    spec.error.kind = ChildStreamKind::kNullDevice;
    spec.timeLimitMs = 60000;
    return RunChild(spec);
  }

  // Runs "kvr_cmd /C <text>" in `dir` (relative to the root) as the doors
  // do; standard output captured, standard error in `errors`.
  ChildResult Interpret(const std::string& dir, std::string_view text) {
    ChildSpec spec;
    spec.path = interpreter;
    spec.argv = {"kvr_cmd", "/C", Expand(text, root)};
    spec.directory = root + "/" + dir;
    spec.environment = {{"KVR_WORK", root + "/work"}};
    if (noRar) spec.environment.emplace_back("PATH", root + "/nobin");
    spec.input.kind = ChildStreamKind::kNullDevice;
    spec.output.kind = ChildStreamKind::kCapture;
    spec.error = {ChildStreamKind::kCreateFile, -1, root + "/errors"};
    spec.timeLimitMs = 60000;
    ChildResult result = RunChild(spec);
    errors = Slurp(root + "/errors");
    return result;
  }

  std::string root;
  std::string interpreter;
  std::string errors;
  bool noRar = false;
};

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

}  // namespace
}  // namespace kvr
