// Tests of the command interpreter's archive commands and of its safety:
// the kvr_cmd program run on small archives made by independent tools (Info-ZIP
// zip, arj, and a stored RAR written here byte by byte), its results checked
// with independent readers (unzip, arj, bsdtar, the raw ZIP end record).
#include "tools/archivers.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/environment.h"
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

uint32_t U16At(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}
uint32_t U32At(const std::string& bytes, size_t at) { return U16At(bytes, at) | U16At(bytes, at + 2) << 16; }

// The basic headers of an ARJ archive's members as (offset, size): each
// after its signature and size field, before its CRC-32.
std::vector<std::pair<size_t, size_t>> ArjMemberHeaders(const std::string& bytes) {
  std::vector<std::pair<size_t, size_t>> headers;
  bool mainHeader = true;
  for (size_t at = 0; at + 4 <= bytes.size();) {
    size_t size = U16At(bytes, at + 2);
    if (size == 0) break;
    size_t header = at + 4;
    at = header + size + 4;
    while (size_t ext = U16At(bytes, at)) at += 2 + ext + 4;
    at += 2;
    if (!mainHeader) {
      headers.emplace_back(header, size);
      at += U32At(bytes, header + 12);
    }
    mainHeader = false;
  }
  return headers;
}

// Changes the basic header of member `index` in place and sets its CRC-32 again.
void PatchArjHeader(std::string* bytes, size_t index, const std::function<void(char* header)>& change) {
  auto [header, size] = ArjMemberHeaders(*bytes).at(index);
  change(bytes->data() + header);
  uint32_t crc = Crc32(std::string_view(*bytes).substr(header, size));
  for (int i = 0; i < 4; ++i) (*bytes)[header + size + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
}

// A basic header's name, which starts right after its fixed part.
char* ArjName(char* header) { return header + static_cast<uint8_t>(header[0]); }

// The place in the archive of the member stored as `name`.
size_t ArjMemberIndex(std::string bytes, const std::string& name) {
  std::vector<std::pair<size_t, size_t>> headers = ArjMemberHeaders(bytes);
  for (size_t i = 0; i < headers.size(); ++i)
    if (std::string(ArjName(bytes.data() + headers[i].first)) == name) return i;
  ADD_FAILURE() << name << " is not in the archive";
  return 0;
}

// The access mode of a basic header (UNIX bits in its low 12).
void SetArjMode(char* header, uint32_t bits) {
  uint32_t mode = (static_cast<uint8_t>(header[26]) | static_cast<uint8_t>(header[27]) << 8) & ~07777u;
  mode |= bits;
  header[26] = static_cast<char>(mode & 0xFF);
  header[27] = static_cast<char>(mode >> 8);
}

// Every entry below `dir` (files, directories, links), links not followed.
std::string Everything(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(dir, error))
    names.push_back(fs::relative(entry.path(), dir).string());
  return SortedJoined(names);
}

struct FileState {
  std::string bytes;
  mode_t mode = 0;
  nlink_t links = 0;
  time_t mtime = 0;
  bool operator==(const FileState&) const = default;
};

FileState StateOf(const std::string& path) {
  struct stat info{};
  lstat(path.c_str(), &info);
  return {Slurp(path), info.st_mode, info.st_nlink, info.st_mtime};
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
    spec.path = FindExecutableOnPath(argv[0], kvr::ProcessEnvironment().path.value_or(""));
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
    if (unpackLimit) spec.environment.emplace_back("KVR_UNPACK_LIMIT", *unpackLimit);
    for (const auto& [name, value] : environment) spec.environment.emplace_back(name, value);
    spec.input.kind = ChildStreamKind::kNullDevice;
    spec.output.kind = ChildStreamKind::kCapture;
    spec.error = {ChildStreamKind::kCreateFile, -1, root + "/errors"};
    spec.timeLimitMs = 60000;
    ChildResult result = RunChild(spec);
    errors = Slurp(root + "/errors");
    return result;
  }

  // An ARJ archive at `archive` (relative to the root) of everything below
  // `dir`, with `switches` (-a1 stores links, devices and pipes as they are).
  void ArjOf(const std::string& dir, const std::string& archive, std::vector<std::string> switches = {}) {
    std::vector<std::string> argv = {"arj", "a", "-y", "-r"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    argv.push_back(root + "/" + archive);
    argv.push_back("*");
    ASSERT_EQ(Tool(root + "/" + dir, argv).exitCode, 0);
  }

  // The scratch directory made empty.
  std::string FreshScratch() {
    std::string scratch = root + "/work/KVRTEMP.$$$";
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    return scratch;
  }

  std::string root;
  std::string interpreter;
  std::string errors;
  bool noRar = false;
  std::optional<std::string> unpackLimit;
  std::vector<std::pair<std::string, std::string>> environment;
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
