// What every unpack of the archive commands shares, whichever archiver reads
// the archive: the limit on the bytes it may write, the cap on a description
// member, the target directory with its names found ignoring case (each
// directory read once per run), and the check of what an archiver program
// left in a private staging directory before anything of it is moved into
// the target. Paths are host paths; sizes are bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kvr {

// The setting that bounds an unpack: bytes, or with a K, M or G suffix.
constexpr const char* kUnpackLimitVariable = "KVR_UNPACK_LIMIT";

// The door reads no more of a description file than this, so no more of a
// description member named on the command line is written.
constexpr uint64_t kDescriptionMemberCap = 64 * 1024;

// True for FILE_ID.DIZ and DESC.SDI in any case: the description members a
// door asks for by name.
bool IsDescriptionName(std::string_view name);

// "123", "64K", "10M", "2G" (any case; K = 1024) as bytes; nullopt for
// anything else, or for 2^63 bytes or more.
std::optional<uint64_t> ParseByteSize(std::string_view text);

// The most bytes an unpack into `target` may write: `setting` (the
// program's KVR_UNPACK_LIMIT) when it is set, otherwise half the free space
// of the file system holding `target` (no bound when that is unknown). False
// with a message when the setting is not a size.
bool UnpackLimit(const std::optional<std::string>& setting, const std::string& target, uint64_t* limit,
                 std::string* message);

// A member name's parts that begin with a dot ("." and ".." included): arj
// loops for ever on some of them, and none belongs in a DOS archive.
bool HasDotPart(std::string_view stored);

enum class EntryKind { kFile, kDirectory, kOther };

struct KnownEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;
  bool placed = false;   // a member of this unpack was written there
};

// The target of one unpack: its directories' entries by upper-case name,
// each directory read once when first needed and kept up to date as members
// are placed, so a member's place is found without reading its directory
// again (a directory of many members is no longer read once per member).
struct UnpackTree {
  std::string root;
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<KnownEntry>>> directories;
};

// The host directory for a member's directory parts below the root: each
// part an existing directory of that name ignoring case (the exact spelling
// first), or made. nullopt with a message when something else is in the way.
std::optional<std::string> MemberDirectory(UnpackTree* tree, std::span<const std::string> parts, std::string* message);

// The host path for a member file `name` in `directory` (from MemberDirectory),
// free to be created exclusively: an existing file of that name ignoring case
// is removed first so the member takes its place under the old spelling, and
// so is a link or other entry there (removed, never followed). nullopt with a
// message when a directory is in the way, or when an earlier member of the
// same unpack was written there (`SETUP.EXE` and `setup.exe`, `../X` and
// `X`): the later one would hide it from the check that follows.
std::optional<std::string> MemberFile(UnpackTree* tree, const std::string& directory, std::string_view name,
                                      std::string* message);

// What an archiver program left in a staging directory, relative paths with
// "/" (directories before what they hold).
struct StagedTree {
  std::vector<std::string> directories;
  std::vector<std::string> files;
  uint64_t bytes = 0;   // the files' sizes added up
};

// Walks the staging directory without following links: directories get
// rwxr-xr-x and files rw-r--r-- (never a member's own bits: no set-user-ID,
// no execute), and anything else, or a file with a second name (a hard link
// to a file elsewhere), is removed. False with the removed names in
// `*problem` when anything was removed.
bool CheckStagedTree(const std::string& staging, StagedTree* tree, std::string* problem);

// Moves the checked files into the target's tree under their parts, each
// taking the place of an entry of that name ignoring case; the count moved.
// Messages for members that could not be moved go to `*failures`.
int MoveStagedTree(const std::string& staging, const StagedTree& staged, UnpackTree* tree,
                   std::vector<std::string>* failures);

}  // namespace kvr
