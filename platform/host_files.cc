// File services on host paths; see host_files.h.
#include "platform/host_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/sys.h"

namespace kvr {
namespace {

// Wraps system calls and std::filesystem operations as calls that return a bool and, where they
// take one, fill an optional errno value. This helper returns false so that it can end an `||` or
// a return, and it has to run straight after the failing call, before anything else changes errno.
// Checked does the same for the library's error codes. ReadableFile and NewFile each own one
// descriptor, which is opened first, used by the reads or writes, and closed by the destructor if
// still held.
bool Failed(int* error) {
  if (error != nullptr) *error = errno;
  return false;
}

bool Checked(const std::error_code& code, int* error) {
  if (!code) return true;
  if (error != nullptr) *error = code.value();
  return false;
}

}  // namespace

bool PathExists(const std::string& path) {
  struct stat info{};
  // Following links means that a link whose target is missing counts as not there.
  return sys::Stat(path.c_str(), &info) == 0;
}

bool IsDirectoryNoFollow(const std::string& path) {
  struct stat info{};
  return sys::Lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreateDirectory(const std::string& path, int* error) {
  if (sys::Mkdir(path.c_str()) == 0) return true;
  struct stat info{};
  // EEXIST says only that the name is taken, so a second look accepts a directory, or a link to
  // one, and refuses a plain file.
  if (errno == EEXIST && sys::Stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
  errno = EEXIST;
  return Failed(error);
}

bool CreateDirectories(const std::string& path, int* error) {
  std::error_code code;
  // The library's own result is false when nothing had to be made, so only the error code decides.
  std::filesystem::create_directories(path, code);
  return Checked(code, error);
}

bool RemovePath(const std::string& path, int* error) {
  if (sys::Unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  // unlink refuses a directory with EISDIR on Linux and EPERM elsewhere; only then is rmdir tried,
  // which fails if the directory is not empty.
  if (errno != EISDIR && errno != EPERM) return Failed(error);
  if (sys::Rmdir(path.c_str()) == 0 || errno == ENOENT) return true;
  return Failed(error);
}

bool RemoveTree(const std::string& path, int* error) {
  std::error_code code;
  std::filesystem::remove_all(path, code);
  return Checked(code, error);
}

bool RenamePath(const std::string& from, const std::string& to, int* error) {
  return sys::Rename(from.c_str(), to.c_str()) == 0 || Failed(error);
}

bool SetMode(const std::string& path, unsigned mode) {
  return Retry([&] { return chmod(path.c_str(), static_cast<mode_t>(mode)); }) == 0;
}

bool SetModifiedTime(const std::string& path, int64_t seconds) {
  // The access time stays as it is.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  return Retry([&] { return utimensat(AT_FDCWD, path.c_str(), times, 0); }) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first{}, second{};
  // Inode numbers are unique only within one device, so both must match. Two hard links to one
  // file count as the same.
  return sys::Stat(a.c_str(), &first) == 0 && sys::Stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string current = CurrentDirectory();
  // In the root directory the text already ends in a slash; another would give "//name".
  return current + (current.ends_with('/') ? "" : "/") + path;
}

std::string ParentDirectory(const std::string& path) {
  size_t end = path.size();
  // A trailing separator ends an empty last part: only the separators go.
  if (end > 0 && path[end - 1] != '/') {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "a/b" the end is 2, just after the slash, and the loop below trims it to 1, giving "a".
    // For "/a" it is 1 and stays, so the root keeps its slash.
    end = slash + 1;
  }
  while (end > 1 && path[end - 1] == '/') --end;
  return end == 0 ? "." : path.substr(0, end);
}

ReadableFile::~ReadableFile() { sys::CloseIfOpen(fd_); }

bool ReadableFile::Open(const std::string& path, int* error) {
  fd_ = sys::Open(path.c_str(), O_RDONLY | O_NOCTTY);
  if (fd_ < 0) return Failed(error);
  struct stat info{};
  if (sys::Fstat(fd_, &info) != 0) return Failed(error);
  if (S_ISDIR(info.st_mode)) {
    // Opening a directory for reading succeeds, and so did fstat, so the errno has to be set by
    // hand.
    errno = EISDIR;
    return Failed(error);
  }
  size_ = static_cast<uint64_t>(info.st_size);
  return true;
}

size_t ReadableFile::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  // One read may return fewer bytes than asked for, so it goes on until the span is full, the file
  // ends or a read fails. Bytes read before a failure still count.
  while (done < out.size()) {
    ssize_t n = sys::ReadAt(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

NewFile::~NewFile() { sys::CloseIfOpen(fd_); }

bool NewFile::Create(const std::string& path, int* error) {
  // O_EXCL makes the check and the creation one step, and a link at the name fails too, even one
  // that points nowhere.
  fd_ = sys::Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
  return fd_ >= 0 || Failed(error);
}

bool NewFile::Write(std::span<const uint8_t> bytes, int* error) { return sys::WriteAll(fd_, bytes) || Failed(error); }

bool NewFile::Close(int* error) {
  int fd = fd_;
  // Forgotten before closing, whatever the outcome: the number may soon belong to another file,
  // which the destructor would then close.
  fd_ = -1;
  return sys::Close(fd) == 0 || Failed(error);
}

}  // namespace kvr
