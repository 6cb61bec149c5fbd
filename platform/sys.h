// The system calls themselves, one wrapper each: a call interrupted by a
// signal is made again, a write loops until every byte is out, and every
// failure comes back as -1 (or false) with errno set, as the call gives it.
// The other platform modules make their system calls through these.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kvr {

// Makes `call` again while it returns -1 with EINTR; any other result is
// returned as it is. For the calls that have no wrapper below.
template <typename Call>
auto Retry(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

namespace sys {

// open/openat; O_CLOEXEC is added to every descriptor.
int Open(const char* path, int flags, mode_t mode = 0);
int OpenAt(int dirFd, const char* path, int flags, mode_t mode = 0);

// read/pread: the byte count, 0 at the end, -1 on failure.
ssize_t Read(int fd, void* buffer, size_t size);
ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset);

// write/pwrite of every byte, short writes continued; false with errno set
// (EIO when the call wrote nothing without an error).
bool WriteAll(int fd, const void* bytes, size_t size);
bool WriteAll(int fd, std::span<const uint8_t> bytes);
bool WriteAll(int fd, std::string_view bytes);
bool WriteAllAt(int fd, std::span<const uint8_t> bytes, off_t offset);

// close: 0, or -1 with errno for a late write error (NFS, quota). EINTR
// counts as closed, since Linux frees the descriptor before it.
int Close(int fd);
// Closes a descriptor that may be -1, keeping errno.
void CloseIfOpen(int fd);

int Fsync(int fd);
int Ftruncate(int fd, off_t size);
int Flock(int fd, int operation);
int Fcntl(int fd, int command);
int Fcntl(int fd, int command, int argument);
int Dup2(int from, int to);
int Dup3(int from, int to, int flags);

int Stat(const char* path, struct stat* info);
int Lstat(const char* path, struct stat* info);
int Fstat(int fd, struct stat* info);
int FstatAt(int dirFd, const char* path, struct stat* info, int flags);

int Rename(const char* from, const char* to);
// renameat2 with RENAME_NOREPLACE: EEXIST when `to` exists, never replaced.
int RenameNoReplace(const char* from, const char* to);
int Link(const char* from, const char* to);
int Symlink(const char* target, const char* path);
ssize_t Readlink(const char* path, char* buffer, size_t size);
int Unlink(const char* path);
int UnlinkAt(int dirFd, const char* path, int flags);
int Mkdir(const char* path, mode_t mode = 0777);
int Rmdir(const char* path);
int Chdir(const char* path);

int Poll(pollfd* fds, nfds_t count, int timeoutMs);

}  // namespace sys
}  // namespace kvr
