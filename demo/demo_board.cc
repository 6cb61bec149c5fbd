// kvr_demo_board DIR: writes the demo board into DIR (see board_builder.h)
// and prints DIR's absolute path; what had to be left out (ARJ files without
// the arj program) is said on standard error.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "demo/board_builder.h"
#include "platform/environment.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kvr_demo_board DIR\n");
    return 2;
  }
  kvr::demo::BuildOptions options;
  options.now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  options.arjProgram = kvr::FindExecutableOnPath("arj", kvr::ProcessEnvironment().path.value_or(""));
  std::vector<std::string> notes;
  std::string error;
  bool built = kvr::demo::BuildDemoBoard(argv[1], options, &notes, &error);
  for (const std::string& note : notes) std::fprintf(stderr, "kvr_demo_board: %s\n", note.c_str());
  if (!built) {
    std::fprintf(stderr, "kvr_demo_board: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", std::filesystem::absolute(argv[1]).lexically_normal().c_str());
  return 0;
}
