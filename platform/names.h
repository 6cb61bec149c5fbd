// Path texts of the program (DOS style: drives, backslashes, 8.3 names in any
// case) mapped to host paths, and the DOS directory services over them.
// This is the one place that knows how a path text becomes a Linux path:
//   "/srv/bbs\FILES.BBS"  host absolute, either separator
//   "C:\RA\FILES.RA"      drive C rooted at its root in the name map (KVR_DRIVE_C; unset: "/")
//   "\SRV\BBS\X.ZIP"      root of the current drive, the host root "/"
//   "\KVRTMP.DUH", "\FILE_ID.DIZ", "\KVRTEMP.$$$\...", "\KVRCHECK.$$$\..." and "\" itself
//                         the node's private work directory (the name map's; KVR_WORK)
//   anything else         relative to the current directory
// Every component that does not exist as written resolves to the entry of its
// directory that matches ignoring case (the exact spelling wins); components
// that match nothing stay as written, so new files get the name as written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"

namespace kvr {

// DOS file attribute bits, as the directory search reports and filters them.
enum : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrAnyFile = 0x3F,
};

// What path texts are mapped with: the drives' roots and the node's work
// directory. A program installs its map once at its start, before any path
// text is mapped, and the map then stays as it is (a test installs one of its
// own); no mapping looks at the environment.
struct NameMap {
  std::array<std::string, 26> driveRoots{};  // A: to Z:, host directories; "" for "/"
  std::string workDir;                       // no trailing slash; "" for the current directory "."
  bool madeWorkDir = false;                  // made by MakeWorkDir for this process
};

// The map the environment gives: KVR_DRIVE_X, and KVR_WORK as named
// (nothing made; see MakeWorkDir).
NameMap NameMapFrom(const Environment& env);

// Installs `map` for every mapping that follows.
void InstallNameMap(NameMap map);

// The map installed (at first, every drive at "/" and no work directory).
const NameMap& InstalledNameMap();

// For a program with a work directory: installs NameMapFrom(env) with the
// directory settled once. The one KVR_WORK names is made when missing;
// without one, a directory is made under TMPDIR (or /tmp) for this process,
// to be removed by RemoveMadeWorkDir. Nowhere to make one leaves the
// current directory. The work directory installed.
std::string MakeWorkDir(const Environment& env);

// The host path for a path text, resolved case-insensitively. Relative texts
// give relative host paths; a trailing separator stays as a trailing '/'.
std::string HostPath(std::string_view text);

// How AbsoluteHostPath puts a relative host path after the current directory.
enum class RelativeJoin {
  kAsMapped,   // the directory, "/", and the host path as HostPath gives it
  kTidied,     // leading "./" dropped, no second "/" after the root, the
               // bare directory for nothing left
};

// The host path of a path text made absolute against the current directory,
// so that it stays right after a change of directory.
std::string AbsoluteHostPath(std::string_view text, RelativeJoin join);

// The node's private work directory of the installed map ("." when it has
// none). No trailing slash.
std::string WorkDir();

// The change a child program's environment needs to share the work
// directory: KVR_WORK when this process made it, else none (the child then
// inherits the KVR_WORK that named it).
EnvironmentChanges WorkDirForChild();

// The name, before any extension, of the link in the work directory through
// which the lister hands its viewer a file whose path the viewer's command
// line cannot carry (a blank, "<" or ">" in it); a viewer follows a link of
// that name in the work directory and no other.
constexpr std::string_view kViewerLinkStem = "KVRVIEW";

// Removes the work directory MakeWorkDir made for this process, with
// everything in it; a directory named by the environment is never removed.
void RemoveMadeWorkDir();

// True when `name` matches the DOS wildcard `pattern` ignoring case: `*` and
// `?` within the name part and within the extension part (split at the last
// dot); "*.*" matches every name, also one without an extension; a pattern
// without a dot matches only names without an extension.
bool WildcardMatch(std::string_view pattern, std::string_view name);

struct DirEntry {
  std::string name;      // upper case, as DOS reports it
  std::string hostPath;  // the entry's real path on the host
  uint8_t attr = 0;      // kAttr* bits
  int64_t size = 0;      // bytes; 0 for directories
  int64_t mtime = 0;     // modification time, seconds since the epoch
};

// The entries matching the path text `pattern` (a directory part and a
// wildcard name) whose attributes the DOS rules let through `attr`: normal
// files always, hidden, system and directory entries only when asked. Sorted
// by name. "." and ".." are not reported. An unreadable directory yields none.
std::vector<DirEntry> FindFiles(std::string_view pattern, uint8_t attr);

// FindFiles without asking the kernel about write access (one system call
// less for each entry): kAttrReadOnly is never set. For callers that neither
// show nor test that bit.
std::vector<DirEntry> FindFilesWithoutAccess(std::string_view pattern, uint8_t attr);

// The names FindFiles would look at for the same wildcard `pattern`, without
// taking the status of any ("." and ".." left out; unsorted, in the
// directory's order), and in `*hostDir` the host directory they are in ("" for
// the current one). nullopt when the directory cannot be read. For finding a
// few names in a large directory: DescribeFoundName then describes each one.
std::optional<std::vector<std::string>> FindNames(std::string_view pattern, std::string* hostDir);

// The entry `name` (as FindNames gave it) of `hostDir` exactly as FindFiles
// reports it, when it is one FindFiles reports and `attr` lets it through.
std::optional<DirEntry> DescribeFoundName(const std::string& hostDir, std::string_view name, uint8_t attr);

// The directory of a wildcard pattern held open, for describing several of
// its entries and reading its names without the kernel walking the whole
// path again for each. Closed with the record; it can be moved, not copied.
struct SearchDirectory {
  int fd = -1;
  std::string hostDir;   // as FindNames reports it ("" for the current directory)
  SearchDirectory() = default;
  SearchDirectory(SearchDirectory&& other) noexcept;
  SearchDirectory& operator=(SearchDirectory&& other) noexcept;
  ~SearchDirectory();
};

// Opens the directory part of `pattern` for reading, as FindNames would read
// it; false (nothing held) when it cannot be read.
bool OpenSearchDirectory(std::string_view pattern, SearchDirectory* directory);

// The names FindNames gives for `namePattern` in the open directory, read from
// its start; nullopt when it cannot be read.
std::optional<std::vector<std::string>> ReadSearchNames(const SearchDirectory& directory,
                                                        std::string_view namePattern);

// DescribeFoundName relative to the open directory: the entry `name` exactly
// as FindFiles reports it (without kAttrReadOnly when `checkAccess` is
// false), when `name` is one name of it (no "/" or NUL in it) and `attr` lets
// it through.
std::optional<DirEntry> DescribeNameIn(const SearchDirectory& directory, std::string_view name, uint8_t attr,
                                       bool checkAccess);

// True when the file opens for reading and writing (a read-only file, as on a
// CD-ROM, counts as missing).
bool FileExists(std::string_view text);

// True when the path text names a regular file (a link followed to one),
// whatever its permissions.
bool IsPlainFile(std::string_view text);

// True when the text names a regular file itself (not a link to one) that
// has no other name: no file elsewhere reached through a symbolic or hard link.
bool IsLonePlainFile(std::string_view text);

// A file or directory by device and inode, so that two path texts naming
// the same one (through links, ".." or another spelling) compare equal.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of what the text names, links followed; none when it is missing.
std::optional<FileIdentity> IdentityOf(std::string_view text);

// Modification time of a file or directory in local time.
std::optional<LocalDateTime> FileTime(std::string_view text);

// Bytes free to this process on the file system holding `text`.
std::optional<int64_t> DiskFree(std::string_view text);

}  // namespace kvr
