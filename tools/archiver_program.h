// How an archive command's work is run and bounded: the arj and rar programs
// run without input under a time limit, what is named to them so that it is
// taken for nothing but a path, and the check that a tree to be packed by
// them holds no link; and the watchdog of the work done in this process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/archivers.h"

namespace kvr {

// A last guard for the work done in this process (libzip, libarchive; the
// arj and rar programs have their own limit). Nothing waits for input there,
// so only a fault could ever reach it.
constexpr unsigned kWatchdogSeconds = 2 * kArchiverTimeLimitMs / 1000;

// Runs an archiver program without input, under the time limit, in a
// process group of its own, in `directory` (empty: ours); its output goes
// where ours goes. Leftover ARJTEMP.$* files of a run that did not end by
// itself are removed from `tempDirs`. The program's exit code, or an
// archive command's code for a run stopped, killed or not started.
int RunArchiverProgram(const std::string& tool, const std::string& path, std::vector<std::string> argv,
                       const std::vector<std::string>& tempDirs, const std::string& directory = {});

// A path for an archiver's command line that it cannot take for anything
// but a path: one beginning with a switch or list-file sign (`signs`: "-"
// and "!" for arj, "-" and "@" for rar) gets "./" before it.
std::string PlainArgument(const std::string& path, std::string_view signs);

// The first entry that is neither a file nor a directory (a link, a device)
// among the files an arj or rar file argument takes: the entries a wildcard
// matches in its directory, or a directory's, and with `recurse` those of
// their subdirectories. Both programs follow links when packing, so a tree
// holding one is not packed. A file named as it is (the commercial file)
// is the sysop's choice and not looked at.
std::optional<std::string> LinkInTree(const std::vector<std::string>& files, bool recurse);

// The refusal of a tree holding `link`, with its message; kArchiveRefused.
int RefuseLinkInTree(std::string_view tool, const std::string& link);

}  // namespace kvr
