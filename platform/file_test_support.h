// Test support shared by the unit tests: a file's whole contents.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kvr::testing {

// The whole file as bytes; empty when it cannot be read.
inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace kvr::testing
