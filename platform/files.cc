// Whole-operation file services; see files.h. Every path text goes through
// HostPath; every call retries EINTR and every write loops on short writes.
#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <functional>

#include "platform/names.h"
#include "platform/sys.h"

namespace kvr {
namespace {

// strerror_r comes in two shapes; these pick the text out of either.
[[maybe_unused]] std::string StrerrorResult(int rc, const char* buffer, int error) {
  return rc == 0 ? std::string(buffer) : "error " + std::to_string(error);
}
[[maybe_unused]] std::string StrerrorResult(const char* text, const char*, int) { return text; }

void SetError(int* error, int value) {
  if (error != nullptr) *error = value;
}

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) { return sys::Open(path.c_str(), flags, mode); }

bool SyncRetrying(int fd) { return sys::Fsync(fd) == 0; }

// Closes the descriptor and reports a late write error (NFS, quota) as failure.
bool CloseChecked(int fd) { return sys::Close(fd) == 0; }

// Writes every byte and closes; false with errno set on any failure.
bool WriteAndClose(int fd, std::span<const uint8_t> bytes, int* error) {
  if (!sys::WriteAll(fd, bytes)) {
    SetError(error, errno);
    close(fd);
    return false;
  }
  if (!CloseChecked(fd)) {
    SetError(error, errno);
    return false;
  }
  return true;
}

// Opens, writes every byte and closes; false with errno set on any failure.
bool WriteThrough(const std::string& path, int flags, std::span<const uint8_t> bytes, int* error) {
  int fd = OpenRetrying(path, flags, 0644);
  if (fd < 0) {
    SetError(error, errno);
    return false;
  }
  return WriteAndClose(fd, bytes, error);
}

// Reads the whole file from offset 0 without moving the file position.
bool ReadWhole(int fd, std::vector<uint8_t>* out) {
  out->clear();
  uint8_t chunk[65536];
  for (;;) {
    ssize_t n = sys::ReadAt(fd, chunk, sizeof chunk, static_cast<off_t>(out->size()));
    if (n < 0) return false;
    if (n == 0) return true;
    out->insert(out->end(), chunk, chunk + n);
  }
}

// Sets *error from errno when the call failed.
bool Checked(int rc, int* error) {
  if (rc != 0) SetError(error, errno);
  return rc == 0;
}

// Writes a new file beside the one the text names with `fill`, flushes it
// unless `durability` allows otherwise, and renames it over the old one.
// `fill` gets the new file's descriptor and the path of the file replaced.
bool ReplaceWith(std::string_view text, const std::function<bool(int, const std::string&)>& fill, int* error,
                 Durability durability) {
  const bool synced = durability == Durability::kSynced;
  std::string target = HostPath(text);
  // A linked file is replaced where it lives, keeping the link.
  struct stat st{};
  bool existed = lstat(target.c_str(), &st) == 0;
  if (existed && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(target.c_str(), nullptr)) {
      target = real;
      free(real);
    }
    existed = stat(target.c_str(), &st) == 0;
  }

  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.size() > 200) base.resize(200);

  // A hidden name beside the target, unique to this process and attempt; a
  // leftover of an earlier process with the same id only costs a retry.
  static std::atomic<unsigned> serial{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = dir + "." + base + ".kvr" + std::to_string(getpid()) + "-" +
                std::to_string(serial.fetch_add(1));
    fd = OpenRetrying(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, existed ? 0600 : 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    SetError(error, errno);
    return false;
  }

  bool ok = (!existed || fchmod(fd, st.st_mode & 07777) == 0) && fill(fd, target) &&
            (!synced || SyncRetrying(fd));
  int failure = errno;
  if (!CloseChecked(fd) && ok) {
    ok = false;
    failure = errno;
  }
  if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    SetError(error, failure);
    return false;
  }
  if (!synced) return true;
  // The rename itself survives a crash only once the directory is flushed.
  int dirFd = OpenRetrying(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    SyncRetrying(dirFd);
    close(dirFd);
  }
  return true;
}

// Copies the first `count` bytes of the file at `path` to `out`; a shorter
// file is an error (EIO).
bool CopyPrefix(const std::string& path, uint64_t count, int out) {
  int in = OpenRetrying(path, O_RDONLY | O_NOCTTY);
  if (in < 0) return false;
  uint8_t chunk[65536];
  bool ok = true;
  while (ok && count > 0) {
    ssize_t n = sys::Read(in, chunk, static_cast<size_t>(std::min<uint64_t>(sizeof chunk, count)));
    if (n <= 0) {
      if (n == 0) errno = EIO;
      ok = false;
      break;
    }
    ok = sys::WriteAll(out, std::span<const uint8_t>(chunk, static_cast<size_t>(n)));
    count -= static_cast<uint64_t>(n);
  }
  int saved = errno;
  close(in);
  errno = saved;
  return ok;
}

}  // namespace

std::string OsErrorText(int error) {
  char buffer[256] = {};
  return StrerrorResult(strerror_r(error, buffer, sizeof buffer), buffer, error);
}

bool ReadFileBytes(std::string_view text, std::vector<uint8_t>* out, int* error, size_t limit) {
  out->clear();
  int fd = OpenRetrying(HostPath(text), O_RDONLY | O_NOCTTY);
  if (fd < 0) {
    SetError(error, errno);
    return false;
  }
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out->reserve(std::min(limit, static_cast<size_t>(st.st_size)));
  uint8_t chunk[65536];
  while (out->size() < limit) {
    ssize_t n = sys::Read(fd, chunk, std::min(sizeof chunk, limit - out->size()));
    if (n < 0) {
      SetError(error, errno);
      close(fd);
      out->clear();
      return false;
    }
    if (n == 0) break;
    out->insert(out->end(), chunk, chunk + n);
  }
  close(fd);
  return true;
}

bool ReplaceFile(std::string_view text, std::span<const uint8_t> bytes, int* error, Durability durability) {
  return ReplaceWith(text, [&](int fd, const std::string&) { return sys::WriteAll(fd, bytes); }, error, durability);
}

bool ReplaceFileTail(std::string_view text, uint64_t keep, std::span<const uint8_t> tail, int* error,
                     Durability durability) {
  return ReplaceWith(
      text, [&](int fd, const std::string& old) { return CopyPrefix(old, keep, fd) && sys::WriteAll(fd, tail); }, error,
      durability);
}

bool WriteFileBytes(std::string_view text, std::span<const uint8_t> bytes, int* error) {
  return WriteThrough(HostPath(text), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, bytes, error);
}

bool AppendFileBytes(std::string_view text, std::span<const uint8_t> bytes, int* error) {
  // O_APPEND makes each write land whole at the end, whoever else appends.
  return WriteThrough(HostPath(text), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY, bytes, error);
}

bool AppendFileLines(std::string_view text, std::span<const uint8_t> bytes, int* error) {
  if (bytes.empty()) return AppendFileBytes(text, bytes, error);
  const std::string path = HostPath(text);
  int fd = OpenRetrying(path, O_RDWR | O_APPEND | O_CREAT | O_NOCTTY, 0644);
  if (fd < 0) {
    SetError(error, errno);
    return false;
  }
  struct stat info;
  uint8_t last = '\n';
  bool ok = fstat(fd, &info) == 0;
  if (ok && info.st_size > 0) {
    ok = sys::ReadAt(fd, &last, 1, info.st_size - 1) == 1;
  }
  if (!ok) {
    SetError(error, errno);
    close(fd);
    return false;
  }
  std::vector<uint8_t> out;
  if (last != '\n' && last != '\r') {
    out = {'\r', '\n'};
    out.insert(out.end(), bytes.begin(), bytes.end());
    bytes = out;
  }
  return WriteAndClose(fd, bytes, error);
}

namespace {

enum class Creation { kCreated, kTaken, kFailed };

// Creates the missing file `path` holding the update of no bytes, so that
// it appears with its first contents or not at all: the bytes go to an
// unnamed file in its directory, flushed, which then gets the name in one
// step. Where the file system has no unnamed files (or /proc, to name one,
// is missing) a hidden temporary name stands in, removed after the link.
// kTaken: another process created the file meanwhile; these bytes are
// dropped and that file is the one to update.
Creation CreateFilled(const std::string& path, const std::function<void(std::vector<uint8_t>*)>& update,
                      int* error) {
  std::vector<uint8_t> bytes;
  update(&bytes);
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  static std::atomic<unsigned> serial{0};
  for (bool unnamed : {true, false}) {
    std::string temporary;
    int fd;
    if (unnamed) {
      fd = OpenRetrying(dir, O_RDWR | O_TMPFILE | O_NOCTTY, 0644);
      if (fd < 0 && errno != ENOENT && errno != EACCES) continue;
    } else {
      temporary = dir + "." + base.substr(0, 200) + ".kvr" + std::to_string(getpid()) + "-" +
                  std::to_string(serial.fetch_add(1));
      fd = OpenRetrying(temporary, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY, 0644);
    }
    if (fd < 0) {
      SetError(error, errno);
      return Creation::kFailed;
    }
    const bool written = sys::WriteAll(fd, bytes) && SyncRetrying(fd);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int rc = !written ? -1
                   : unnamed ? linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW)
                             : link(temporary.c_str(), path.c_str());
    const int failure = errno;
    if (!temporary.empty()) unlink(temporary.c_str());
    close(fd);
    if (rc == 0) return Creation::kCreated;
    if (written && failure == EEXIST) return Creation::kTaken;
    if (!written || !unnamed) {
      SetError(error, failure);
      return Creation::kFailed;
    }
  }
  return Creation::kFailed;   // not reached: the named try always returns
}

}  // namespace

bool UpdateFileLocked(std::string_view text, const std::function<void(std::vector<uint8_t>*)>& update,
                      int* error) {
  const std::string path = HostPath(text);
  int fd = -1;
  // A missing file is created whole; one that another process created in
  // the meantime is opened and updated after all.
  for (int attempt = 0;; ++attempt) {
    fd = OpenRetrying(path, O_RDWR | O_NOCTTY);
    if (fd >= 0) break;
    if (errno != ENOENT || attempt == 2) {
      SetError(error, errno);
      return false;
    }
    switch (CreateFilled(path, update, error)) {
      case Creation::kCreated:
        return true;
      case Creation::kFailed:
        return false;
      case Creation::kTaken:
        break;
    }
  }
  // The lock belongs to this open file description and goes with its close.
  bool ok = Checked(sys::Flock(fd, LOCK_EX), error);
  std::vector<uint8_t> before;
  if (ok && !ReadWhole(fd, &before)) {
    SetError(error, errno);
    ok = false;
  }
  if (ok) {
    std::vector<uint8_t> after = before;
    update(&after);
    size_t same = 0;
    while (same < before.size() && same < after.size() && before[same] == after[same]) ++same;
    if (!sys::WriteAllAt(fd, std::span<const uint8_t>(after).subspan(same), static_cast<off_t>(same)) ||
        (after.size() < before.size() &&
         !Checked(sys::Ftruncate(fd, static_cast<off_t>(after.size())), nullptr))) {
      SetError(error, errno);
      ok = false;
    }
  }
  if (!CloseChecked(fd) && ok) {
    SetError(error, errno);
    ok = false;
  }
  return ok;
}

bool FileReadable(std::string_view text) {
  int fd = OpenRetrying(HostPath(text), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st{};
  bool file = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  close(fd);
  return file;
}

FileLock::~FileLock() { ReleaseLock(this); }

bool LockExclusive(std::string_view text, FileLock* lock, int* error) {
  ReleaseLock(lock);
  int fd = OpenRetrying(HostPath(text), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    SetError(error, errno);
    return false;
  }
  if (!Checked(sys::Flock(fd, LOCK_EX), error)) {
    close(fd);
    return false;
  }
  lock->fd = fd;
  return true;
}

void ReleaseLock(FileLock* lock) {
  if (lock->fd < 0) return;
  // Closing the only descriptor of the open file gives the lock up.
  close(lock->fd);
  lock->fd = -1;
}

bool RemoveFile(std::string_view text, int* error) {
  std::string path = HostPath(text);
  return Checked(sys::Unlink(path.c_str()), error);
}

bool RenameWithoutReplacing(std::string_view from, std::string_view to, int* error) {
  std::string fromPath = HostPath(from);
  std::string toPath = HostPath(to);
  return Checked(sys::RenameNoReplace(fromPath.c_str(), toPath.c_str()), error);
}

bool ReplaceWithSymbolicLink(const std::string& linkHostPath, const std::string& targetHostPath, int* error) {
  std::string target = !targetHostPath.empty() && targetHostPath[0] == '/'
                           ? targetHostPath
                           : CurrentDirectory() + "/" + targetHostPath;
  sys::Unlink(linkHostPath.c_str());
  return Checked(sys::Symlink(target.c_str(), linkHostPath.c_str()), error);
}

bool RemoveHostPath(const std::string& hostPath, int* error) {
  return Checked(sys::Unlink(hostPath.c_str()), error);
}

bool MakeDirectory(std::string_view text, int* error) {
  std::string path = HostPath(text);
  return Checked(sys::Mkdir(path.c_str()), error);
}

bool ChangeDirectory(std::string_view text, int* error) {
  std::string path = HostPath(text);
  return Checked(sys::Chdir(path.c_str()), error);
}

std::string CurrentDirectory() {
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(strlen(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace kvr
