// Path texts to host paths and the DOS directory services; see names.h.
// Host paths come back absolute when the text names a root (host, drive or
// work directory) and relative to the current directory otherwise.
#include "platform/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/files.h"
#include "platform/sys.h"
#include "platform/text.h"

namespace kvr {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EntryExists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

// `dir` is "" for the current directory, "/" or a path without a trailing slash.
std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// The smallest name in `dir` equal to `name` ignoring ASCII case, if any.
std::optional<std::string> FindIgnoringCase(const std::string& dir, std::string_view name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* e = readdir(d)) {
    std::string_view entry(e->d_name);
    if (EqualIgnoringCase(entry, name) && (!best || entry < *best)) best = std::string(entry);
  }
  closedir(d);
  return best;
}

// The scratch names that live in the root of the current drive on DOS.
bool IsScratchName(std::string_view component) {
  return EqualIgnoringCase(component, "KVRTMP.DUH") || EqualIgnoringCase(component, "FILE_ID.DIZ") ||
         EqualIgnoringCase(component, "KVRTEMP.$$$") || EqualIgnoringCase(component, "KVRCHECK.$$$");
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// mkdir -p: creates every missing directory of `path` with `mode`.
bool MakeDirectories(const std::string& path, mode_t mode) {
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string prefix = path.substr(0, i);
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Splits the text after its root into components, dropping empty ones.
std::vector<std::string_view> Components(std::string_view rest) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && !IsSeparator(rest[i])) continue;
    if (i > start) parts.push_back(rest.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

// `writable` false sets kAttrReadOnly.
uint8_t AttributesOf(std::string_view name, const struct stat& st, bool writable) {
  uint8_t attr = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  if (!name.empty() && name[0] == '.') attr |= kAttrHidden;
  if (!writable) attr |= kAttrReadOnly;
  return attr;
}

// The DOS search filter: every special bit of the entry must have been asked.
bool PassesFilter(uint8_t entryAttr, uint8_t asked) {
  constexpr uint8_t kSpecial = kAttrHidden | kAttrSystem | kAttrDirectory | kAttrVolume;
  return (entryAttr & kSpecial & ~asked) == 0;
}

// What the kernel says of one entry: its status, and whether this process
// may write it (true unless that was asked and denied).
struct EntryStatus {
  struct stat st{};
  bool found = false;
  bool writable = true;
};

bool IsDosEntry(const struct stat& st) { return S_ISDIR(st.st_mode) || S_ISREG(st.st_mode); }

// The status of an entry, and its write access when `checkAccess` asks. With
// `dirFd` open on the entry's directory and `at` its name, the entry is
// looked up there, which spares the kernel walking the whole path again for
// every entry; with AT_FDCWD `at` is the whole path.
EntryStatus StatusOf(int dirFd, const char* at, bool checkAccess) {
  EntryStatus status;
  status.found = fstatat(dirFd, at, &status.st, 0) == 0;
  if (status.found && checkAccess && IsDosEntry(status.st))
    status.writable = faccessat(dirFd, at, W_OK, AT_EACCESS) == 0;
  return status;
}

// Fills `entry` from an entry's status; false for what DOS has no word for
// (sockets, fifos, devices, dangling links).
// `upperName` is `name` raised.
bool EntryFromStatus(const EntryStatus& status, std::string upperName, std::string hostPath, std::string_view name,
                     DirEntry* entry) {
  if (!status.found || !IsDosEntry(status.st)) return false;
  const struct stat& st = status.st;
  entry->name = std::move(upperName);
  entry->hostPath = std::move(hostPath);
  entry->attr = AttributesOf(name, st, status.writable);
  entry->size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
  entry->mtime = static_cast<int64_t>(st.st_mtime);
  return true;
}

bool DescribeEntry(int dirFd, const char* at, const std::string& hostPath, std::string_view name,
                   DirEntry* entry, bool checkAccess = true) {
  return EntryFromStatus(StatusOf(dirFd, at, checkAccess), UpperCase(name), hostPath, name, entry);
}

// A directory of at least this many entries per thread has their status
// taken by several threads at once: most of a large directory's search is
// waiting for the kernel's status calls, which run side by side.
constexpr size_t kEntriesPerStatusThread = 256;
constexpr size_t kMostStatusThreads = 4;

// The status of every name of the open directory `dirFd`, in their order.
std::vector<EntryStatus> StatusesOf(int dirFd, const std::vector<std::string>& names, bool checkAccess) {
  std::vector<EntryStatus> statuses(names.size());
  auto take = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) statuses[i] = StatusOf(dirFd, names[i].c_str(), checkAccess);
  };
  static const size_t cpus = std::max(1u, std::thread::hardware_concurrency());   // asked once: it reads /sys
  size_t threads = std::min({kMostStatusThreads, names.size() / kEntriesPerStatusThread, cpus});
  if (threads <= 1) {
    take(0, names.size());
    return statuses;
  }
  size_t share = (names.size() + threads - 1) / threads;
  // The helpers take no signals: the program's signal handling stays with
  // this thread. A helper that cannot be started leaves its share here.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  std::vector<std::thread> helpers;
  helpers.reserve(threads);
  size_t helped = names.size();
  for (size_t begin = share; begin < names.size(); begin += share) {
    try {
      helpers.emplace_back(take, begin, std::min(names.size(), begin + share));
    } catch (const std::system_error&) {
      helped = begin;
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  take(0, share);
  take(helped, names.size());
  for (std::thread& helper : helpers) helper.join();
  return statuses;
}

}  // namespace

namespace {

NameMap& Installed() {
  static NameMap map;
  return map;
}

}  // namespace

NameMap NameMapFrom(const Environment& env) {
  NameMap map;
  for (size_t drive = 0; drive < map.driveRoots.size(); ++drive)
    if (!env.driveRoots[drive].empty()) map.driveRoots[drive] = WithoutTrailingSlashes(env.driveRoots[drive]);
  if (!env.workDir.empty()) map.workDir = WithoutTrailingSlashes(env.workDir);
  return map;
}

void InstallNameMap(NameMap map) { Installed() = std::move(map); }

const NameMap& InstalledNameMap() { return Installed(); }

std::string MakeWorkDir(const Environment& env) {
  NameMap map = NameMapFrom(env);
  if (!map.workDir.empty()) {
    MakeDirectories(map.workDir, 0700);
  } else {
    for (const std::string& base : {env.tmpDir.empty() ? std::string("/tmp") : env.tmpDir, std::string("/tmp")}) {
      std::string pattern = Join(WithoutTrailingSlashes(base), "kvr-node-XXXXXX");
      if (mkdtemp(pattern.data()) != nullptr) {
        map.workDir = pattern;
        map.madeWorkDir = true;
        break;
      }
    }
  }
  InstallNameMap(std::move(map));
  return WorkDir();
}

std::string WorkDir() {
  const std::string& dir = Installed().workDir;
  // Without one, the current directory, never the host root.
  return dir.empty() ? "." : dir;
}

EnvironmentChanges WorkDirForChild() {
  if (!Installed().madeWorkDir) return {};
  return {{"KVR_WORK", Installed().workDir}};
}

void RemoveMadeWorkDir() {
  NameMap& map = Installed();
  if (!map.madeWorkDir) return;
  std::error_code ignored;
  std::filesystem::remove_all(map.workDir, ignored);
  map.workDir.clear();
  map.madeWorkDir = false;
}

std::string HostPath(std::string_view text) {
  std::string root;  // "" for the current directory
  std::string_view rest = text;
  if (!text.empty() && text[0] == '/') {
    root = "/";
  } else if (text.size() >= 2 && text[1] == ':' && AsciiUpper(text[0]) >= 'A' && AsciiUpper(text[0]) <= 'Z') {
    const std::string& drive = Installed().driveRoots[static_cast<size_t>(AsciiUpper(text[0]) - 'A')];
    root = drive.empty() ? "/" : drive;
    rest = text.substr(2);
  } else if (!text.empty() && text[0] == '\\') {
    std::vector<std::string_view> parts = Components(text);
    root = parts.empty() || IsScratchName(parts[0]) ? WorkDir() : "/";
  }

  bool trailing = !rest.empty() && IsSeparator(rest.back());
  std::vector<std::string_view> parts = Components(rest);

  std::string asWritten = root;
  for (std::string_view part : parts) asWritten = Join(asWritten, part);
  std::string path;
  if (parts.empty() || EntryExists(asWritten)) {
    path = asWritten;
  } else {
    path = root;
    bool resolving = true;
    for (std::string_view part : parts) {
      std::string exact = Join(path, part);
      if (resolving && !EntryExists(exact)) {
        std::optional<std::string> found = FindIgnoringCase(path, part);
        if (found) {
          path = Join(path, *found);
          continue;
        }
        resolving = false;
      }
      path = exact;
    }
  }
  if (path.empty()) path = ".";
  if (trailing && path.back() != '/') path += '/';
  return path;
}

std::string AbsoluteHostPath(std::string_view text, RelativeJoin join) {
  std::string host = HostPath(text);
  if (join == RelativeJoin::kTidied)
    while (host.starts_with("./")) host.erase(0, 2);
  if (!host.empty() && host[0] == '/') return host;
  std::string current = CurrentDirectory();
  if (join == RelativeJoin::kAsMapped) return current + "/" + host;
  if (host.empty()) return current;
  return current + (current.ends_with('/') ? "" : "/") + host;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true;   // every name, as the parts below also find
  auto split = [](std::string_view s) {
    size_t dot = s.rfind('.');
    if (dot == std::string_view::npos) return std::pair(s, std::string_view());
    return std::pair(s.substr(0, dot), s.substr(dot + 1));
  };
  // `*` any run, `?` one character or nothing once the name part is used up.
  auto matchPart = [](std::string_view pat, std::string_view str) {
    size_t p = 0, s = 0, starP = std::string_view::npos, starS = 0;
    while (s < str.size()) {
      if (p < pat.size() && pat[p] == '*') {
        starP = p++;
        starS = s;
      } else if (p < pat.size() && (pat[p] == '?' || AsciiLower(pat[p]) == AsciiLower(str[s]))) {
        ++p;
        ++s;
      } else if (starP != std::string_view::npos) {
        p = starP + 1;
        s = ++starS;
      } else {
        return false;
      }
    }
    while (p < pat.size() && (pat[p] == '*' || pat[p] == '?')) ++p;
    return p == pat.size();
  };
  auto [patternBase, patternExt] = split(pattern);
  auto [nameBase, nameExt] = split(name);
  return matchPart(patternBase, nameBase) && matchPart(patternExt, nameExt);
}

namespace {

// A search pattern's directory as a host path ("" for the current directory)
// and its name part.
std::pair<std::string, std::string_view> SplitSearchPattern(std::string_view pattern) {
  size_t cut = pattern.find_last_of("\\/");
  if (cut == std::string_view::npos && pattern.size() >= 2 && pattern[1] == ':') cut = 1;
  std::string_view dirText = cut == std::string_view::npos ? std::string_view() : pattern.substr(0, cut + 1);
  std::string dir = dirText.empty() ? std::string() : HostPath(dirText);
  if (dir == ".") dir.clear();
  return {std::move(dir), pattern.substr(dirText.size())};
}

}  // namespace

SearchDirectory::SearchDirectory(SearchDirectory&& other) noexcept
    : fd(std::exchange(other.fd, -1)), hostDir(std::move(other.hostDir)) {}

SearchDirectory& SearchDirectory::operator=(SearchDirectory&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) close(fd);
    fd = std::exchange(other.fd, -1);
    hostDir = std::move(other.hostDir);
  }
  return *this;
}

SearchDirectory::~SearchDirectory() {
  if (fd >= 0) close(fd);
}

namespace {

// Opens the host directory `dir` ("" for the current one) into `*directory`.
bool OpenHostDirectory(std::string dir, SearchDirectory* directory) {
  int fd = sys::Open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (fd < 0) return false;
  *directory = SearchDirectory();
  directory->fd = fd;
  directory->hostDir = std::move(dir);
  return true;
}

}  // namespace

bool OpenSearchDirectory(std::string_view pattern, SearchDirectory* directory) {
  return OpenHostDirectory(SplitSearchPattern(pattern).first, directory);
}

std::optional<std::vector<std::string>> ReadSearchNames(const SearchDirectory& directory,
                                                        std::string_view namePattern) {
  // A descriptor of its own, so that every reading starts at the first entry.
  int fd = sys::OpenAt(directory.fd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == ".." || !WildcardMatch(namePattern, name)) continue;
    names.emplace_back(name);
  }
  closedir(d);
  return names;
}

std::optional<std::vector<std::string>> FindNames(std::string_view pattern, std::string* hostDir) {
  auto [dir, namePattern] = SplitSearchPattern(pattern);
  SearchDirectory directory;
  if (!OpenHostDirectory(std::move(dir), &directory)) return std::nullopt;
  std::optional<std::vector<std::string>> names = ReadSearchNames(directory, namePattern);
  if (names) *hostDir = std::move(directory.hostDir);
  return names;
}

std::optional<DirEntry> DescribeFoundName(const std::string& hostDir, std::string_view name, uint8_t attr) {
  std::string hostPath = Join(hostDir, name);
  DirEntry entry;
  if (!DescribeEntry(AT_FDCWD, hostPath.c_str(), hostPath, name, &entry) || !PassesFilter(entry.attr, attr))
    return std::nullopt;
  return entry;
}

std::optional<DirEntry> DescribeNameIn(const SearchDirectory& directory, std::string_view name, uint8_t attr,
                                       bool checkAccess) {
  // Only a name of the directory itself: no path through it, and not what
  // the directory search leaves out.
  constexpr std::string_view kNotInName("/\0", 2);
  if (name.empty() || name == "." || name == ".." || name.find_first_of(kNotInName) != std::string_view::npos)
    return std::nullopt;
  std::string at(name);
  DirEntry entry;
  if (!DescribeEntry(directory.fd, at.c_str(), Join(directory.hostDir, name), name, &entry, checkAccess) ||
      !PassesFilter(entry.attr, attr))
    return std::nullopt;
  return entry;
}

namespace {

std::vector<DirEntry> SearchEntries(std::string_view pattern, uint8_t attr, bool checkAccess) {
  auto [dir, namePattern] = SplitSearchPattern(pattern);

  std::vector<DirEntry> found;
  if (namePattern.find_first_of("*?") == std::string_view::npos && !namePattern.empty() &&
      namePattern.back() != '.') {
    // One name: the entry HostPath opens, without reading a large directory.
    std::string hostPath = HostPath(pattern);
    std::string_view name = hostPath;
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    DirEntry entry;
    if (name != "." && name != ".." && EqualIgnoringCase(name, namePattern) &&
        DescribeEntry(AT_FDCWD, hostPath.c_str(), hostPath, name, &entry, checkAccess) &&
        PassesFilter(entry.attr, attr))
      found.push_back(std::move(entry));
    return found;
  }

  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return found;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == ".." || !WildcardMatch(namePattern, name)) continue;
    names.emplace_back(name);
  }
  std::vector<EntryStatus> statuses = StatusesOf(dirfd(d), names, checkAccess);
  closedir(d);
  // The entries are made in their sorted order: by upper-case name, then
  // by host path, which in one directory orders as the names do.
  std::vector<std::string> upperNames(names.size());
  std::vector<uint32_t> order;
  order.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const EntryStatus& status = statuses[i];
    if (!status.found || !IsDosEntry(status.st) ||
        !PassesFilter(AttributesOf(names[i], status.st, status.writable), attr))
      continue;
    upperNames[i] = UpperCase(names[i]);
    order.push_back(static_cast<uint32_t>(i));
  }
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    int byUpper = upperNames[a].compare(upperNames[b]);
    return byUpper != 0 ? byUpper < 0 : names[a] < names[b];
  });
  found.reserve(order.size());
  for (uint32_t i : order) {
    DirEntry& entry = found.emplace_back();
    EntryFromStatus(statuses[i], std::move(upperNames[i]), Join(dir, names[i]), names[i], &entry);
  }
  return found;
}

}  // namespace

std::vector<DirEntry> FindFiles(std::string_view pattern, uint8_t attr) { return SearchEntries(pattern, attr, true); }

std::vector<DirEntry> FindFilesWithoutAccess(std::string_view pattern, uint8_t attr) {
  return SearchEntries(pattern, attr, false);
}

bool FileExists(std::string_view text) {
  std::string path = HostPath(text);
  int fd = sys::Open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool IsPlainFile(std::string_view text) {
  struct stat st{};
  return stat(HostPath(text).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsLonePlainFile(std::string_view text) {
  struct stat st{};
  return lstat(HostPath(text).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

std::optional<FileIdentity> IdentityOf(std::string_view text) {
  struct stat st{};
  if (stat(HostPath(text).c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<LocalDateTime> FileTime(std::string_view text) {
  struct stat st{};
  if (stat(HostPath(text).c_str(), &st) != 0) return std::nullopt;
  return LocalFromEpoch(static_cast<int64_t>(st.st_mtime));
}

std::optional<int64_t> DiskFree(std::string_view text) {
  std::string path = WithoutTrailingSlashes(HostPath(text));
  for (;;) {
    struct statvfs fs{};
    int rc = Retry([&] { return statvfs(path.empty() ? "." : path.c_str(), &fs); });
    if (rc == 0) {
      unsigned long long bytes = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
      return static_cast<int64_t>(std::min<unsigned long long>(bytes, INT64_MAX));
    }
    // A file not made yet: its nearest existing parent holds it.
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    if (path.empty() || path == "/" || path == ".") return std::nullopt;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) path.clear();
    else path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

}  // namespace kvr
