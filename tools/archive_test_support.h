// The scratch board of the archive command tests: a source tree packed by
// Info-ZIP zip and by arj, the same files in a RAR written here byte by byte,
// the interpreter kvr_cmd to run command lines with, and the independent
// readers and byte patches the tests check and change archives with.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/file_test_support.h"
#include "platform/names.h"
#include "platform/process.h"
#include "tools/arj_test_support.h"

namespace kvr::archive_test {

namespace fs = std::filesystem;

using testing::Slurp;

inline void Write(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// "@" in a text stands for the test's directory.
inline std::string Expand(std::string_view text, const std::string& root) {
  std::string out;
  for (char c : text) c == '@' ? out += root : out += c;
  return out;
}

// Every file below `dir`, as relative paths with "/", sorted and joined by ",".
inline std::string Tree(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir).string());
  std::sort(files.begin(), files.end());
  std::string out;
  for (const std::string& file : files) out += (out.empty() ? "" : ",") + file;
  return out;
}

inline void Put16(std::string* out, uint32_t value) {
  for (int i = 0; i < 2; ++i) *out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
inline void Put32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) *out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A RAR 4 block: CRC16 (the low half of the CRC32 from the type on), type,
// flags, size, then the rest of the header.
inline std::string RarBlock(uint8_t type, uint16_t flags, std::string_view rest) {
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
inline std::string StoredRar(const std::vector<Member>& members) {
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

inline std::string SortedJoined(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ",") + name;
  return out;
}

// The member names that `arj v` lists ("001) name"), sorted.
inline std::string ArjNames(const std::string& listing) {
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
inline std::string ListedNames(const std::string& listing) {
  std::vector<std::string> names;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return SortedJoined(names);
}

// The comment bytes of a ZIP file's end record, read by hand.
inline std::string RawZipComment(const std::string& bytes) {
  size_t record = bytes.rfind("PK\x05\x06");
  if (record == std::string::npos || record + 22 > bytes.size()) return "<no end record>";
  size_t length = static_cast<uint8_t>(bytes[record + 20]) | static_cast<uint8_t>(bytes[record + 21]) << 8;
  return bytes.substr(record + 22, length);
}

// Every entry below `dir` (files, directories, links), links not followed.
inline std::string Everything(const std::string& dir) {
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

inline FileState StateOf(const std::string& path) {
  struct stat info{};
  lstat(path.c_str(), &info);
  return {Slurp(path), info.st_mode, info.st_nlink, info.st_mtime};
}

inline constexpr std::string_view kBanner = "\x1B[1;33mKestrova BBS\r\n\xB0\xB1\xB2\xDB line two\r\n.\r\n\x1B[0m\r\n";
inline constexpr std::string_view kDiz = "A fine file\r\n\xC4\xC4 second line\r\n";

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
    spec.path = FindExecutableOnPath(argv[0], ProcessEnvironment().path.value_or(""));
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

  // Puts a logging arj (which goes on to run the real one) and a stand-in
  // rar (which writes nothing: Debian has no rar) alone on PATH. Each run
  // appends its arguments, each in brackets, as a line to runs.log.
  void LogArchiverRuns() {
    const std::string log = "'" + root + "/runs.log'";
    const std::string record = "printf '[%s]' \"$@\" >> " + log + "\necho >> " + log + "\n";
    Write(root + "/logbin/arj", "#!/bin/sh\n" + record + "exec '" + FindExecutableOnPath("arj", ProcessEnvironment().path.value_or("")) + "' \"$@\"\n");
    Write(root + "/logbin/rar", "#!/bin/sh\n" + record + "exit 0\n");
    for (const char* program : {"arj", "rar"})
      fs::permissions(root + "/logbin/" + program, static_cast<fs::perms>(0755));
    environment.emplace_back("PATH", root + "/logbin");
  }

  // The runs logged since the last call, with "@" for the root.
  std::string TakeLoggedRuns() {
    std::string runs = Slurp(root + "/runs.log");
    fs::remove(root + "/runs.log");
    for (size_t at = 0; (at = runs.find(root, at)) != std::string::npos;) runs.replace(at, root.size(), "@");
    return runs;
  }

  // A command line run in a directory below the root, its exit code, and
  // the arguments the archiver program is given (`runs` as logged, "" when
  // none runs) or the message of a refusal on standard error ("" when none
  // is looked for). "@" stands for the root in each text. Every case starts
  // from copies of the source archives (c.arj, c.rar, c.zip), no new
  // archive and an empty scratch directory.
  struct CommandLineCase {
    const char* dir;
    const char* command;
    int exitCode;
    const char* runs;
    const char* message;
  };

  void CheckCommandLines(std::span<const CommandLineCase> cases) {
    LogArchiverRuns();
    for (const CommandLineCase& c : cases) {
      SCOPED_TRACE(c.command);
      for (const char* kind : {"arj", "rar", "zip"})
        fs::copy_file(root + "/src." + kind, root + "/c." + kind, fs::copy_options::overwrite_existing);
      for (const char* made : {"NEW.ARJ", "new.rar", "n.zip"}) fs::remove(root + "/" + made);
      FreshScratch();
      EXPECT_EQ(Interpret(c.dir, c.command).exitCode, c.exitCode) << errors;
      EXPECT_EQ(TakeLoggedRuns(), c.runs) << errors;
      EXPECT_NE(errors.find(Expand(c.message, root)), std::string::npos) << errors;
    }
  }

  std::string root;
  std::string interpreter;
  std::string errors;
  bool noRar = false;
  std::optional<std::string> unpackLimit;
  std::vector<std::pair<std::string, std::string>> environment;
};

}  // namespace kvr::archive_test
