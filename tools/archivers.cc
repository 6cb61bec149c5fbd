// The archive commands by name; see archivers.h.
#include "tools/archivers.h"

#include "tools/archiver_arj.h"
#include "tools/archiver_rar.h"
#include "tools/archiver_zip.h"

namespace kvr {
namespace {

struct Archiver {
  std::string_view name;
  int (*run)(const std::vector<std::string>& arguments, const Environment& env);
};

// All entries share one signature. RunPkZip takes no environment, so a lambda without captures,
// which converts to a function pointer, drops it.
constexpr Archiver kArchivers[] = {
    {"PKZIP", [](const std::vector<std::string>& arguments, const Environment&) { return RunPkZip(arguments); }},
    {"PKUNZIP", RunPkUnzip},
    {"ARJ", RunArj},
    {"RAR", RunRar},
};

const Archiver* FindArchiver(std::string_view upperName) {
  // The comparison is exact, so the caller must pass upper case: "pkzip" finds nothing.
  for (const Archiver& archiver : kArchivers)
    if (archiver.name == upperName) return &archiver;
  return nullptr;
}

}  // namespace

bool IsArchiverName(std::string_view upperName) { return FindArchiver(upperName) != nullptr; }

int RunArchiver(std::string_view upperName, const std::vector<std::string>& arguments, const Environment& env) {
  const Archiver* archiver = FindArchiver(upperName);
  // An unknown name gives kArchiveUsage without a message; IsArchiverName tells beforehand.
  return archiver != nullptr ? archiver->run(arguments, env) : kArchiveUsage;
}

}  // namespace kvr
