// File services on host paths for the helper programs (the command
// interpreter's own commands and archivers): existence, directories made and
// removed, renames, modes and times, and files read at an offset or created
// new. Every call takes a host path (already mapped from a path text); the
// errors come back as errno values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kvr {

// True when something exists at the path (links followed).
bool PathExists(const std::string& path);

// True when the path itself is a directory (a link to one is not).
bool IsDirectoryNoFollow(const std::string& path);

// Makes the directory; one that is there already counts as made.
bool CreateDirectory(const std::string& path, int* error);

// Makes the directory and every missing one above it.
bool CreateDirectories(const std::string& path, int* error);

// Removes a file, a link or an empty directory; a missing path is no error.
bool RemovePath(const std::string& path, int* error);

// Removes the path and everything below it, links removed and never
// followed; a missing path is no error.
bool RemoveTree(const std::string& path, int* error);

bool RenamePath(const std::string& from, const std::string& to, int* error);

// Sets the permission bits (links followed); false when that failed.
bool SetMode(const std::string& path, unsigned mode);

// Sets the modification time to `seconds` since 1970 (links followed).
bool SetModifiedTime(const std::string& path, int64_t seconds);

// True when both paths reach the same file (links followed).
bool SameFile(const std::string& a, const std::string& b);

// The path made absolute against the current directory (not normalized).
std::string AbsolutePath(const std::string& path);

// The path without its last part, separators before it dropped ("a/b" is
// "a", "/a" is "/"); "." when nothing is left.
std::string ParentDirectory(const std::string& path);

// A file opened for reading at any offset.
class ReadableFile {
 public:
  ReadableFile() = default;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  // Opens the path (links followed) when it is not a directory; its size
  // is then known.
  bool Open(const std::string& path, int* error);
  uint64_t size() const { return size_; }
  // Reads up to out.size() bytes at `offset`: the count read, 0 at the end
  // or on a failure.
  size_t ReadAt(uint64_t offset, std::span<uint8_t> out) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// A file created new: never through a link and never over a file there.
class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  bool Create(const std::string& path, int* error);
  // Writes every byte; false with the errno.
  bool Write(std::span<const uint8_t> bytes, int* error);
  // Closes it, a late write error (NFS, quota) reported as failure.
  bool Close(int* error);

 private:
  int fd_ = -1;
};

}  // namespace kvr
