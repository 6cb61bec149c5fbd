// One file held open by the program that was given it: opened only when it
// is a regular file, never through a symbolic link in its last component,
// so that what the program reads, lists or hands to a child is that file and
// no other, whatever happens to its name meanwhile. Host paths; offsets and
// sizes in bytes; times in seconds since the epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kvr {

// What a host path names itself (a link in its last component not followed).
enum class PathKind { kMissing, kRegular, kDirectory, kLink, kOther };

// The kind of what the path names; kMissing, with the errno in `*error`,
// also when it cannot be examined.
PathKind KindOfPath(const std::string& hostPath, int* error);

// The text of the symbolic link at the path; nullopt with the errno in
// `*error` when it is none or cannot be read.
std::optional<std::string> LinkText(const std::string& hostPath, int* error);

// An open regular file, closed with the record.
struct HeldFile {
  int fd = -1;
  int64_t size = 0;
  int64_t mtime = 0;
  HeldFile() = default;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();
};

// Opens the regular file at the path for reading (close-on-exec). Nothing
// else is ever opened, not even for a moment (a device could act on its
// opening, a pipe would wait): false with what the path names in `*kind`,
// which stays kRegular, with the errno in `*error`, when the file itself
// could not be opened.
bool HoldRegularFile(const std::string& hostPath, HeldFile* file, PathKind* kind, int* error);

// Reads up to out.size() bytes from `offset`: the count read (0 at the end),
// or -1 with the errno in `*error`.
int64_t ReadHeldFile(const HeldFile& file, int64_t offset, std::span<uint8_t> out, int* error);

// The path under which a child program that inherits the descriptor opens
// this same file ("/dev/fd/N").
std::string HeldFileChildPath(const HeldFile& file);

}  // namespace kvr
