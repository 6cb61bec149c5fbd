// The --help and --version answers; see about.h. KVR_VERSION comes from the
// project's version in the build.
#include "platform/about.h"

#include <cstdio>
#include <string>

#ifndef KVR_VERSION
#error "KVR_VERSION is set by the build from the project's version"
#endif

namespace kvr {
namespace {

// The flush is part of the test: a short text may only reach stdio's buffer at first, so a full
// disk can show up in fflush rather than in fwrite.
bool WriteToStandardOutput(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

}  // namespace

std::string_view KestrovaVersion() { return KVR_VERSION; }

std::optional<int> AnswerHelpOrVersion(int argc, char** argv, const ProgramAbout& about) {
  // The program's own name counts too, so 2 means exactly one argument: kvr --help x has argc 3
  // and gets no answer. argv[1] is read only after this check.
  if (argc != 2) return std::nullopt;
  std::string_view word = argv[1];
  std::string name(about.name);
  std::string text;
  if (word == "--version") {
    text = name + " (Kestrova) " + std::string(KestrovaVersion()) + "\n";
  } else if (word == "--help") {
    text = name + " - " + std::string(about.summary) + "\n" + std::string(about.usage) +
           "  --help, --version  this text, or the version, given alone\nSee man " + name + ".\n";
  } else {
    return std::nullopt;
  }
  return WriteToStandardOutput(text) ? 0 : 1;
}

}  // namespace kvr
