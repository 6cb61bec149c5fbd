// Archiver programs run for the archive commands; see archiver_program.h.
#include "tools/archiver_program.h"

#include <algorithm>
#include <functional>

#include "platform/host_files.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/staging.h"
#include "tools/archiver_command_line.h"

namespace kvr {
namespace {

bool IsArjTemp(const std::string& name) { return WildcardMatch("ARJTEMP.$*", name); }

std::vector<std::string> ArjTempFiles(const std::vector<std::string>& dirs) {
  std::vector<std::string> found;
  for (const std::string& dir : dirs) {
    for (const StagedEntry& entry : ListDirectory(dir))
      if (IsArjTemp(entry.name)) found.push_back(dir + (dir.ends_with('/') ? "" : "/") + entry.name);
  }
  return found;
}

}  // namespace

int RunArchiverProgram(const std::string& tool, const std::string& path, std::vector<std::string> argv,
                       const std::vector<std::string>& tempDirs, const std::string& directory) {
  std::vector<std::string> before = ArjTempFiles(tempDirs);
  ChildSpec spec;
  spec.path = path;
  spec.argv = std::move(argv);
  spec.directory = directory;
  spec.input.kind = ChildStreamKind::kNullDevice;
  spec.timeLimitMs = kArchiverTimeLimitMs;
  spec.cpuLimitSeconds = kArchiverTimeLimitMs / 1000;   // holds even if we are killed
  spec.ownProcessGroup = true;
  spec.passEndSignals = true;
  spec.environment = WorkDirForChild();
  ChildResult result = RunChild(spec);
  if (result.end != ChildEnd::kExited) {
    for (const std::string& file : ArjTempFiles(tempDirs)) {
      int ignored = 0;
      if (std::find(before.begin(), before.end(), file) == before.end()) RemovePath(file, &ignored);
    }
  }
  switch (result.end) {
    case ChildEnd::kExited:
      return result.exitCode;
    case ChildEnd::kSignaled:
      if (result.timedOut) {
        ArchiverComplain(tool, "stopped after " + std::to_string(kArchiverTimeLimitMs / 1000) + " seconds");
        return kArchiveTimedOut;
      }
      // arj dies of SIGABRT on a truncated archive.
      ArchiverComplain(tool, "ended by signal " + std::to_string(result.signal) + ": the archive is damaged");
      return kArchiveDamaged;
    case ChildEnd::kNotStarted:
    case ChildEnd::kStreamFailed:
      break;
  }
  ArchiverComplain(tool, "cannot run " + path);
  return kArchiveToolMissing;
}

std::string PlainArgument(const std::string& path, std::string_view signs) {
  return !path.empty() && signs.find(path[0]) != std::string_view::npos ? "./" + path : path;
}

std::optional<std::string> LinkInTree(const std::vector<std::string>& files, bool recurse) {
  std::function<std::optional<std::string>(const std::string&, bool)> walk =
      [&](const std::string& dir, bool deeper) -> std::optional<std::string> {
    for (const StagedEntry& entry : ListDirectory(dir)) {
      std::string path = (dir == "." ? "" : dir + "/") + entry.name;
      if (!entry.regularFile && !entry.directory) return path;
      if (entry.directory && deeper)
        if (std::optional<std::string> found = walk(path, deeper)) return found;
    }
    return std::nullopt;
  };
  for (const std::string& file : files) {
    if (file.find_first_of("*?") != std::string::npos) {
      if (std::optional<std::string> found = walk(ParentDirectory(file), recurse)) return found;
    } else if (IsDirectoryNoFollow(file)) {
      if (std::optional<std::string> found = walk(file, true)) return found;
    }
  }
  return std::nullopt;
}

int RefuseLinkInTree(std::string_view tool, const std::string& link) {
  ArchiverComplain(tool, link + " is a link or device: a tree holding one is not packed");
  return kArchiveRefused;
}

}  // namespace kvr
