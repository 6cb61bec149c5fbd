// Files in transit; see staging.h. Every descriptor is close-on-exec and
// every call retries EINTR; a copy loops on short writes.
#include "platform/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "platform/sys.h"

namespace kvr {
namespace {

// unique_ptr skips its deleter for a null pointer, so a failed opendir never reaches closedir.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The umask can be read only by setting it, so it is put back at once. With a umask of 022 the
// result is 0666 & ~022 = 0644.
mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Copies into a file created for it; on failure nothing is left at `to`.
MoveResult CopyThenRemove(const std::string& from, const std::string& to, int* error) {
  int in = Retry([&] { return open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
  if (in < 0) {
    *error = errno;
    return MoveResult::kFailed;
  }
  // O_EXCL makes the kernel refuse an existing name in the same step as the creation, so no other
  // file can be opened or overwritten in between. The umask cuts 0666 down to the same bits
  // NewFileMode works out.
  int out = Retry([&] { return open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666); });
  if (out < 0) {
    *error = errno;
    close(in);
    return *error == EEXIST ? MoveResult::kTargetExists : MoveResult::kFailed;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    ssize_t n = Retry([&] { return read(in, buffer, sizeof buffer); });
    if (n == 0) break;
    if (n < 0 || !sys::WriteAll(out, buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  // The copy is flushed before the source is removed, so the data is never left only in memory.
  if (ok && Retry([&] { return fsync(out); }) != 0) ok = false;
  // Taken before close and unlink, either of which can overwrite errno.
  int saved = errno;
  // close can report a delayed write error. It counts as the failure only if nothing failed
  // earlier, so the first cause is the one reported.
  if (close(out) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  close(in);
  if (!ok) {
    unlink(to.c_str());
    *error = saved;
    return MoveResult::kFailed;
  }
  unlink(from.c_str());
  return MoveResult::kMoved;
}

}  // namespace

// mkdtemp fills in the six X characters inside `pattern` itself and creates the directory with
// mode 0700, so the same string is then the finished path.
std::optional<std::string> MakePrivateDirectory(const std::string& parent, std::string_view prefix, int* error) {
  std::string pattern = parent + "/" + std::string(prefix) + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = errno;
    return std::nullopt;
  }
  return pattern;
}

// A directory that cannot be opened gives an empty list, just like one without entries.
std::vector<StagedEntry> ListDirectory(const std::string& directory) {
  std::vector<StagedEntry> entries;
  DirHandle dir(opendir(directory.c_str()));
  if (!dir) return entries;
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    StagedEntry staged;
    staged.name = name;
    struct stat info {};
    // Looking the name up from the open directory avoids walking the whole path again. If it
    // fails, the entry keeps its defaults and is still listed.
    if (fstatat(dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      staged.regularFile = S_ISREG(info.st_mode);
      staged.directory = S_ISDIR(info.st_mode);
      staged.size = staged.regularFile ? static_cast<int64_t>(info.st_size) : 0;
      staged.links = static_cast<uint64_t>(info.st_nlink);
    }
    entries.push_back(std::move(staged));
  }
  return entries;
}

std::vector<StagedEntry> ListTree(const std::string& directory) {
  // Walked with a list of directories still to read rather than by
  // recursion, so that a deep tree cannot use up the stack.
  std::vector<StagedEntry> tree;
  // Paths here are relative to `directory`, and "" stands for the directory itself. Reading "a"
  // and finding "b" lists "a/b" and, if that is a directory, queues it.
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string relative = std::move(pending.back());
    pending.pop_back();
    for (StagedEntry& entry : ListDirectory(relative.empty() ? directory : directory + "/" + relative)) {
      if (!relative.empty()) entry.name = relative + "/" + entry.name;
      // The name is copied into `pending` before the entry is moved into `tree`; the other way
      // round would queue a moved-from name.
      if (entry.directory) pending.push_back(entry.name);
      tree.push_back(std::move(entry));
    }
  }
  return tree;
}

bool DirectoryHasNameIgnoringCase(const std::string& directory, std::string_view name) {
  DirHandle dir(opendir(directory.c_str()));
  if (!dir) return false;
  // strcasecmp needs a terminating NUL, which a string_view does not promise.
  std::string wanted(name);
  while (dirent* entry = readdir(dir.get()))
    if (strcasecmp(entry->d_name, wanted.c_str()) == 0) return true;
  return false;
}

bool IsDirectoryPath(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<int64_t> ReadableFileSize(const std::string& path, int* error) {
  // Non-blocking, so that opening a FIFO named in a list cannot hang us.
  int fd = Retry([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
  if (fd < 0) {
    *error = errno;
    return std::nullopt;
  }
  struct stat info {};
  std::optional<int64_t> size;
  // The check uses the open descriptor, not the path, so the kind and size belong to the very file
  // that proved readable.
  if (fstat(fd, &info) != 0) {
    *error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    *error = S_ISDIR(info.st_mode) ? EISDIR : ENODEV;
  } else {
    size = static_cast<int64_t>(info.st_size);
  }
  close(fd);
  return size;
}

// Tries the cheapest step first: a rename, then a link plus unlink, then a copy. Each of them
// refuses an existing target by itself, so no separate existence check is needed. The mode is
// changed first, and so stays changed on the source even when the target exists.
MoveResult MoveFileNoReplace(const std::string& from, const std::string& to, int* error) {
  // The sender chose the staged file's mode; a file on the board is plain data.
  if (chmod(from.c_str(), NewFileMode()) != 0) {
    *error = errno;
    return MoveResult::kFailed;
  }
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return MoveResult::kMoved;
  int renameError = errno;
  if (renameError == EEXIST) return MoveResult::kTargetExists;
  if (renameError == EINVAL || renameError == ENOSYS) {
    // A file system without the no-replace rename: a link cannot replace either.
    if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return MoveResult::kMoved;
    }
    renameError = errno;
    if (renameError == EEXIST) return MoveResult::kTargetExists;
  }
  // These errors mean that this way of moving is not possible here, such as EXDEV between two file
  // systems or EPERM where hard links are not supported. Others, such as ENOENT, are reported
  // without trying a copy.
  if (renameError == EXDEV || renameError == EPERM || renameError == EINVAL || renameError == ENOSYS ||
      renameError == EMLINK)
    return CopyThenRemove(from, to, error);
  *error = renameError;
  return MoveResult::kFailed;
}

void RemoveTree(const std::string& path) {
  // Passing an error_code selects the overload that reports file system errors there instead of
  // throwing.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace kvr
