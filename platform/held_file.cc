// A file held open by the program that was given it; see held_file.h.
#include "platform/held_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/sys.h"

namespace kvr {
namespace {

void SetError(int* error, int value) {
  if (error != nullptr) *error = value;
}

PathKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return PathKind::kRegular;
  if (S_ISDIR(mode)) return PathKind::kDirectory;
  if (S_ISLNK(mode)) return PathKind::kLink;
  return PathKind::kOther;
}

}  // namespace

PathKind KindOfPath(const std::string& hostPath, int* error) {
  struct stat info {};
  if (Retry([&] { return lstat(hostPath.c_str(), &info); }) != 0) {
    SetError(error, errno);
    return PathKind::kMissing;
  }
  return KindOfMode(info.st_mode);
}

std::optional<std::string> LinkText(const std::string& hostPath, int* error) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = Retry([&] { return readlink(hostPath.c_str(), buffer.data(), buffer.size()); });
    if (n < 0) {
      SetError(error, errno);
      return std::nullopt;
    }
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);  // the text may have been cut: read it again with room to spare
  }
}

HeldFile::~HeldFile() {
  if (fd >= 0) close(fd);
}

bool HoldRegularFile(const std::string& hostPath, HeldFile* file, PathKind* kind, int* error) {
  struct stat named {};
  if (Retry([&] { return lstat(hostPath.c_str(), &named); }) != 0) {
    SetError(error, errno);
    *kind = PathKind::kMissing;
    return false;
  }
  *kind = KindOfMode(named.st_mode);
  if (*kind != PathKind::kRegular) return false;
  // O_NOFOLLOW and O_NONBLOCK: should the name be replaced between the look
  // and the open, a link fails with ELOOP and a pipe or device neither waits
  // nor stays open.
  int fd = Retry(
      [&] { return open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) {
    SetError(error, errno);
    if (errno == ELOOP) *kind = PathKind::kLink;
    return false;
  }
  // The file opened must be the one looked at: a name replaced meanwhile by
  // anything else is refused as not the file given.
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino) {
    *kind = PathKind::kOther;
    close(fd);
    return false;
  }
  int flags = Retry([&] { return fcntl(fd, F_GETFL); });
  if (flags >= 0) Retry([&] { return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); });
  if (file->fd >= 0) close(file->fd);
  file->fd = fd;
  file->size = static_cast<int64_t>(opened.st_size);
  file->mtime = static_cast<int64_t>(opened.st_mtime);
  return true;
}

int64_t ReadHeldFile(const HeldFile& file, int64_t offset, std::span<uint8_t> out, int* error) {
  ssize_t n = Retry([&] { return pread(file.fd, out.data(), out.size(), static_cast<off_t>(offset)); });
  if (n < 0) {
    SetError(error, errno);
    return -1;
  }
  return static_cast<int64_t>(n);
}

std::string HeldFileChildPath(const HeldFile& file) { return "/dev/fd/" + std::to_string(file.fd); }

}  // namespace kvr
