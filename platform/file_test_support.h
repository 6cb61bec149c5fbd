// Test support shared by the unit tests: a scratch directory, a file written
// with given bytes, a file's whole contents, and a name map installed for a
// test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/names.h"

namespace kvr::testing {

// A scratch directory, removed with everything in it at the end of its life.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvr-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Creates or replaces the file with exactly these bytes.
inline void Spit(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Installs a name map for one scope, the one before coming back after it.
class ScopedNameMap {
 public:
  ScopedNameMap() : saved_(InstalledNameMap()) {}
  explicit ScopedNameMap(NameMap map) : ScopedNameMap() { InstallNameMap(std::move(map)); }
  ~ScopedNameMap() { InstallNameMap(std::move(saved_)); }
  ScopedNameMap(const ScopedNameMap&) = delete;
  ScopedNameMap& operator=(const ScopedNameMap&) = delete;

 private:
  NameMap saved_;
};

// The whole file as bytes; empty when it cannot be read.
inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace kvr::testing
