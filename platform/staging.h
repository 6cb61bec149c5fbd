// Files in transit for the protocol front end: a private directory that a
// receiving protocol writes into, its listing, and the move of a finished
// file into its target directory that never replaces an existing file.
// Everything here takes host paths (already mapped from path texts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// Makes a new directory only this user can enter, named `prefix` plus a
// unique suffix, inside `parent`; its host path, or nullopt with the errno.
std::optional<std::string> MakePrivateDirectory(const std::string& parent, std::string_view prefix, int* error);

// One entry of a directory, links not followed.
struct StagedEntry {
  std::string name;
  bool regularFile = false;   // a plain file (not a directory, link, device...)
  bool directory = false;     // a directory (not a link to one)
  int64_t size = 0;
  uint64_t links = 0;         // names the entry has (more than 1: a hard link to another file)
};

// The entries of the directory except "." and "..", in no particular order.
std::vector<StagedEntry> ListDirectory(const std::string& directory);

// Every entry below the directory, directories entered (links never
// followed), in no particular order; `name` is the path relative to it,
// its parts joined by "/". An entry whose status cannot be read is listed
// as neither a file nor a directory.
std::vector<StagedEntry> ListTree(const std::string& directory);

// True when the directory holds an entry named `name` ignoring case (as the
// doors' DOS view of the directory would see the two as one name).
bool DirectoryHasNameIgnoringCase(const std::string& directory, std::string_view name);

// True when the path is an existing directory (links followed).
bool IsDirectoryPath(const std::string& path);

// The size of a regular file that this process can open for reading, or
// nullopt with the errno (EISDIR for a directory, ENODEV for other kinds).
std::optional<int64_t> ReadableFileSize(const std::string& path, int* error);

enum class MoveResult { kMoved, kTargetExists, kFailed };

// Moves the file `from` to `to`, which must not exist: a rename on the same
// file system, otherwise a copy into a newly created file (flushed) followed
// by the removal of `from`. The moved file gets the permission bits of a new
// data file (0666 less the umask). kFailed leaves no file at `to`; the errno
// is in `*error`.
MoveResult MoveFileNoReplace(const std::string& from, const std::string& to, int* error);

// Removes the path and, for a directory, everything below it; links are
// removed, never followed. Errors are ignored.
void RemoveTree(const std::string& path);

}  // namespace kvr
