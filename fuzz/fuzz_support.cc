// The fuzz targets' shared pieces; see fuzz_support.h.
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "platform/files.h"
#include "platform/names.h"

namespace kvr::fuzz {
namespace {

// The directory is made once per process and named by a pointer, so no
// object with a constructor lives at namespace scope.
std::string* bbsDir = nullptr;

void RemoveBbsDir() {
  std::error_code ignored;
  if (bbsDir != nullptr) std::filesystem::remove_all(*bbsDir, ignored);
}

}  // namespace

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

const std::string& BbsDir() {
  if (bbsDir != nullptr) return *bbsDir;
  // Memory-backed when there is such a place: the readers sync what they
  // replace, which on a disk would take most of each run.
  const std::string tmp = ProcessEnvironment().tmpDir;
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : !tmp.empty() ? tmp : "/tmp";
  std::string pattern = base + "/kvr-fuzz-XXXXXX";
  Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp for the BBS directory");
  bbsDir = new std::string(pattern);
  InstallNameMap(NameMapFrom(BoardEnvironment()));
  std::atexit(RemoveBbsDir);
  return *bbsDir;
}

Environment BoardEnvironment() {
  Environment env;
  env.bbsDir = BbsDir();
  env.workDir = BbsDir();
  return env;
}

void WriteBbsFile(std::string_view name, std::span<const uint8_t> bytes) {
  int error = 0;
  Check(WriteFileBytes(BbsDir() + "/" + std::string(name), bytes, &error), "writing a file of the BBS directory");
}

void RemoveBbsFile(std::string_view name) {
  std::error_code ignored;
  std::filesystem::remove(BbsDir() + "/" + std::string(name), ignored);
}

}  // namespace kvr::fuzz
