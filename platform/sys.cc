// The system call wrappers; see sys.h.
#include "platform/sys.h"

#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

namespace kvr::sys {

// O_CLOEXEC is added for every caller, so a descriptor opened here does not leak into a program
// started later. `mode` matters only when the flags create a file.
int Open(const char* path, int flags, mode_t mode) {
  return Retry([&] { return open(path, flags | O_CLOEXEC, mode); });
}

int OpenAt(int dirFd, const char* path, int flags, mode_t mode) {
  return Retry([&] { return openat(dirFd, path, flags | O_CLOEXEC, mode); });
}

// May return fewer bytes than asked for, and 0 at the end of the file; unlike WriteAll it does not
// loop to fill the buffer.
ssize_t Read(int fd, void* buffer, size_t size) { return Retry([&] { return read(fd, buffer, size); }); }

// pread leaves the descriptor's file position alone, so positioned and sequential reads can be
// mixed.
ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset) {
  return Retry([&] { return pread(fd, buffer, size, offset); });
}

// Of 10 bytes of which write takes 4, the next round offers the remaining 6. On false, part of the
// data may already have been written. A size of 0 succeeds without a system call.
bool WriteAll(int fd, const void* bytes, size_t size) {
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t n = Retry([&] { return write(fd, next, size); });
    if (n <= 0) {
      // A write that returns 0 sets no errno, so one is supplied for callers that report it.
      if (n == 0) errno = EIO;
      return false;
    }
    next += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }

bool WriteAll(int fd, std::string_view bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }

bool WriteAllAt(int fd, std::span<const uint8_t> bytes, off_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = Retry([&] {
      // Both the source and the file offset advance by `done`: starting at offset 100, a first
      // write of 4 bytes makes the next one go to 104.
      return pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    });
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Not retried, unlike the other calls: Linux has released the descriptor even when close reports
// EINTR, and a second close could hit one that another thread has just opened under the same
// number.
int Close(int fd) { return close(fd) == 0 || errno == EINTR ? 0 : -1; }

void CloseIfOpen(int fd) {
  if (fd < 0) return;
  // Keeps errno for clean-up paths, where the caller still has to report the error that led there.
  int saved = errno;
  close(fd);
  errno = saved;
}

int Fsync(int fd) { return Retry([&] { return fsync(fd); }); }
int Ftruncate(int fd, off_t size) { return Retry([&] { return ftruncate(fd, size); }); }
int Flock(int fd, int operation) { return Retry([&] { return flock(fd, operation); }); }
int Fcntl(int fd, int command) { return Retry([&] { return fcntl(fd, command); }); }
int Fcntl(int fd, int command, int argument) { return Retry([&] { return fcntl(fd, command, argument); }); }
// The copy made by dup2 does not inherit close-on-exec; Dup3 can set it through `flags`, but fails
// with EINVAL when both numbers are equal.
int Dup2(int from, int to) { return Retry([&] { return dup2(from, to); }); }
int Dup3(int from, int to, int flags) { return Retry([&] { return dup3(from, to, flags); }); }

int Stat(const char* path, struct stat* info) { return Retry([&] { return stat(path, info); }); }
int Lstat(const char* path, struct stat* info) { return Retry([&] { return lstat(path, info); }); }
int Fstat(int fd, struct stat* info) { return Retry([&] { return fstat(fd, info); }); }
int FstatAt(int dirFd, const char* path, struct stat* info, int flags) {
  return Retry([&] { return fstatat(dirFd, path, info, flags); });
}

int Rename(const char* from, const char* to) { return Retry([&] { return rename(from, to); }); }
// The check for an existing target and the rename are one step in the kernel; a taken name gives
// EEXIST.
int RenameNoReplace(const char* from, const char* to) {
  return Retry([&] { return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); });
}
int Link(const char* from, const char* to) { return Retry([&] { return link(from, to); }); }
int Symlink(const char* target, const char* path) { return Retry([&] { return symlink(target, path); }); }
// readlink adds no terminating NUL and cuts a long target to `size` without an error, so the
// returned length is what bounds the text.
ssize_t Readlink(const char* path, char* buffer, size_t size) {
  return Retry([&] { return readlink(path, buffer, size); });
}
int Unlink(const char* path) { return Retry([&] { return unlink(path); }); }
int UnlinkAt(int dirFd, const char* path, int flags) { return Retry([&] { return unlinkat(dirFd, path, flags); }); }
int Mkdir(const char* path, mode_t mode) { return Retry([&] { return mkdir(path, mode); }); }
int Rmdir(const char* path) { return Retry([&] { return rmdir(path); }); }
int Chdir(const char* path) { return Retry([&] { return chdir(path); }); }

// A signal does not end this wait: each retry begins again with the full `timeoutMs`.
// WaitForConnection calls poll directly because there a signal must end it.
int Poll(pollfd* fds, nfds_t count, int timeoutMs) { return Retry([&] { return poll(fds, count, timeoutMs); }); }

}  // namespace kvr::sys
