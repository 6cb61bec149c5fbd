// The DOS program search over a real current directory and two PATH
// directories: the order of the DOS extensions, the current directory
// first, and the names that are refused or not found.
#include "platform/program_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file_test_support.h"
#include "platform/names.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::ScopedNameMap;
using testing::TempDir;

// "@" in a text stands for the test's directory.
std::string Expand(std::string_view text, const std::string& root) {
  std::string out;
  for (char c : text) c == '@' ? out += root : out += c;
  return out;
}

// A current directory "cwd" and the PATH directories "bin1" and "bin2".
struct SearchFixture {
  TempDir tmp;
  std::string root = fs::canonical(tmp.path()).string();
  std::string oldDirectory = fs::current_path().string();
  std::string path = root + "/bin1:" + root + "/bin2:/usr/bin:/bin";
  ScopedNameMap names;

  SearchFixture() {
    NameMap map;
    map.driveRoots['C' - 'A'] = root;
    InstallNameMap(map);
    for (const char* dir : {"cwd", "bin1", "bin2"}) fs::create_directories(root + "/" + dir);
    fs::current_path(root + "/cwd");
  }
  ~SearchFixture() { fs::current_path(oldDirectory); }
};

TEST(FindProgram, ExtensionsDirectoriesAndRefusedNames) {
  struct Case {
    const char* name;
    const char* files[3];
    const char* program;
    uint16_t result;
    const char* found;   // the host path of what was found (relative: in the current directory)
    ProgramKind kind;
  };
  const Case kCases[] = {
      {"within a PATH directory .COM, .EXE, .BAT in that order, first directory first",
       {"bin1/KVRPROG.EXE", "bin1/kvrprog.bat", "bin2/kvrprog.com"}, "kvrprog", 0, "@/bin1/KVRPROG.EXE",
       ProgramKind::kProgram},
      {"the current directory before PATH", {"cwd/kvrprog.bat", "bin1/kvrprog.com"}, "KVRPROG", 0,
       "kvrprog.bat", ProgramKind::kBatch},
      {".COM before .EXE within a directory", {"bin2/kvry.exe", "bin2/kvry.com"}, "kvry", 0, "@/bin2/kvry.com",
       ProgramKind::kProgram},
      {"a name without extension is tried as written first", {"bin1/kvrx", "bin1/kvrx.com"}, "kvrx", 0,
       "@/bin1/kvrx", ProgramKind::kProgram},
      {".COM is also tried without the extension", {"bin2/kvrtool"}, "KVRTOOL.COM", 0, "@/bin2/kvrtool",
       ProgramKind::kProgram},
      {"a wildcard in the name", {}, "kvr*", kRunBadName, "", ProgramKind::kProgram},
      {"no file name", {}, "C:\\BIN\\", kRunBadName, "", ProgramKind::kProgram},
      {"a missing program", {}, "kvrnothing", kRunNotFound, "", ProgramKind::kProgram},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SearchFixture fixture;
    for (const char* file : c.files)
      if (file != nullptr) std::ofstream(fixture.root + "/" + file) << "program\n";
    FoundProgram found;
    EXPECT_EQ(FindProgram(c.program, fixture.path, &found), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(HostPath(found.name), Expand(c.found, fixture.root)) << found.name;
    EXPECT_EQ(found.kind, c.kind);
  }
}

}  // namespace
}  // namespace kvr
