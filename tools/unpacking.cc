// What every unpack shares; see unpacking.h.
#include "tools/unpacking.h"

#include <algorithm>
#include <functional>

#include "platform/files.h"
#include "platform/host_files.h"
#include "platform/text.h"
#include "platform/names.h"
#include "platform/staging.h"
#include "platform/text.h"

namespace kvr {
namespace {


using DirectoryNames = std::unordered_map<std::string, std::vector<KnownEntry>>;

// Adds a slash only where one is needed: "/" and "A" give "/A", and an empty `dir` gives "A",
// which stays relative.
std::string Join(const std::string& dir, std::string_view name) {
  return dir.empty() || dir.back() == '/' ? dir + std::string(name) : dir + "/" + std::string(name);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The entries of `dir`, read the first time they are asked for.
DirectoryNames& NamesOf(UnpackTree* tree, const std::string& dir) {
  // try_emplace puts in an empty map on the first request, so `fresh` is true once per directory.
  // The disk is not read again after that, so whoever creates an entry must also record it here.
  auto [entry, fresh] = tree->directories.try_emplace(dir);
  if (fresh) {
    for (const StagedEntry& found : ListDirectory(dir)) {
      EntryKind kind = found.directory     ? EntryKind::kDirectory
                       : found.regularFile ? EntryKind::kFile
                                           : EntryKind::kOther;
      // Names that differ only in case share one key: "Readme.txt" and "README.TXT" both land
      // under "README.TXT", each with its own spelling kept.
      entry->second[UpperCase(found.name)].push_back({found.name, kind});
    }
  }
  return entry->second;
}

// The entry a path text would resolve `name` to: the exact spelling, else
// the first matching name in sorted order (as HostPath chooses).
KnownEntry* Find(std::vector<KnownEntry>& matches, std::string_view name) {
  if (matches.empty()) return nullptr;
  // The result points into `matches`, so it must not be used after a push_back on that vector.
  for (KnownEntry& entry : matches)
    if (entry.name == name) return &entry;
  return &*std::min_element(matches.begin(), matches.end(),
                            [](const KnownEntry& a, const KnownEntry& b) { return a.name < b.name; });
}

std::vector<std::string> SplitPath(std::string_view relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Runs one step past the end so that the last part is closed too. Empty parts are dropped:
  // "a//b/" gives "a" and "b".
  for (size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size() && relative[i] != '/') continue;
    if (i > start) parts.emplace_back(relative.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

}  // namespace

// Compares the whole text in any case, so a name with a directory in front does not match.
bool IsDescriptionName(std::string_view name) {
  std::string upper = UpperCase(name);
  return upper == "FILE_ID.DIZ" || upper == "DESC.SDI";
}

std::optional<uint64_t> ParseByteSize(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned shift = 0;
  switch (text.back()) {
    case 'k': case 'K': shift = 10; break;
    case 'm': case 'M': shift = 20; break;
    case 'g': case 'G': shift = 30; break;
    default: break;
  }
  if (shift != 0) text.remove_suffix(1);
  // A suffix alone, such as "K", is empty by now. Nineteen digits are at most 9999999999999999999,
  // which still fits in 64 bits, so the loop below cannot overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // Keeps the shifted result below 2^63: with K the number must be below 2^53. "2K" passes and
  // returns 2 << 10 = 2048.
  if (value >= (UINT64_C(1) << (63 - shift))) return std::nullopt;
  return value << shift;
}

bool UnpackLimit(const std::optional<std::string>& setting, const std::string& target, uint64_t* limit,
                 std::string* message) {
  // A setting decides alone, even "0"; a malformed one is an error and does not fall back to the
  // free space. Without a setting the limit is half the free space, so 10 GB free allows 5 GB.
  if (setting) {
    std::optional<uint64_t> value = ParseByteSize(*setting);
    if (!value) {
      *message = std::string(kUnpackLimitVariable) + "=" + *setting +
                 " is not a size (bytes, or a number followed by K, M or G)";
      return false;
    }
    *limit = *value;
    return true;
  }
  // Free space that cannot be learnt bounds nothing: the writes themselves
  // then fail on a full disk, as they always could.
  std::optional<int64_t> free = DiskFree(target);
  *limit = free ? static_cast<uint64_t>(*free) / 2 : UINT64_MAX;
  return true;
}

// True when a part starts with a dot, after either kind of slash: "a/../b", "a\.x" and ".x" match,
// "a.b" does not.
bool HasDotPart(std::string_view stored) {
  for (size_t i = 0; i < stored.size(); ++i)
    if (stored[i] == '.' && (i == 0 || IsSeparator(stored[i - 1]))) return true;
  return false;
}

// Walks down from the root one part at a time, reusing an existing directory in whatever case it
// is spelt and creating what is missing: with "Docs" on disk, "DOCS/x" leads to "Docs/x". No parts
// give the root itself. Directories made before a failure stay.
std::optional<std::string> MemberDirectory(UnpackTree* tree, std::span<const std::string> parts, std::string* message) {
  std::string dir = tree->root;
  for (const std::string& part : parts) {
    std::vector<KnownEntry>& matches = NamesOf(tree, dir)[UpperCase(part)];
    if (KnownEntry* known = Find(matches, part)) {
      if (known->kind != EntryKind::kDirectory) {
        *message = "cannot make the directory " + Join(dir, part) + ": " + Join(dir, known->name) + " is in the way";
        return std::nullopt;
      }
      dir = Join(dir, known->name);
      continue;
    }
    std::string made = Join(dir, part);
    int error = 0;
    if (!CreateDirectory(made, &error)) {
      *message = "cannot make the directory " + made + ": " + OsErrorText(error);
      return std::nullopt;
    }
    // Recorded at once, so the next member below this directory finds it instead of trying to
    // create it again.
    matches.push_back({part, EntryKind::kDirectory});
    tree->directories.try_emplace(made);   // new, so nothing in it to read
    dir = std::move(made);
  }
  return dir;
}

// Chooses and clears the path for one member but does not create the file; the caller does. With
// "readme.txt" on disk, a member "README.TXT" removes it and takes over its spelling, and a later
// "ReadMe.txt" is refused.
std::optional<std::string> MemberFile(UnpackTree* tree, const std::string& directory, std::string_view name,
                                      std::string* message) {
  std::vector<KnownEntry>& matches = NamesOf(tree, directory)[UpperCase(name)];
  KnownEntry* known = Find(matches, name);
  if (known == nullptr) {
    // The final true is `placed`: the name is claimed before the caller has written anything.
    matches.push_back({std::string(name), EntryKind::kFile, true});
    return Join(directory, name);
  }
  std::string path = Join(directory, known->name);
  if (known->kind == EntryKind::kDirectory) {
    *message = "cannot write " + path + ": a directory is in the way";
    return std::nullopt;
  }
  // `placed` tells a file of this unpack from one that was there before; only the latter may be
  // replaced.
  if (known->placed) {
    *message = "two members are both " + path + ": the later one is not written over the earlier";
    return std::nullopt;
  }
  int error = 0;
  if (!RemovePath(path, &error)) {
    *message = "cannot replace " + path + ": " + OsErrorText(error);
    return std::nullopt;
  }
  known->kind = EntryKind::kFile;
  known->placed = true;
  return path;
}

// Names are relative to `staging`, and a directory is listed before its contents. Even when the
// result is false, `tree` holds the entries that were kept.
bool CheckStagedTree(const std::string& staging, StagedTree* tree, std::string* problem) {
  std::vector<std::string> removed;
  std::function<void(const std::string&)> walk = [&](const std::string& relative) {
    for (const StagedEntry& entry : ListDirectory(relative.empty() ? staging : staging + "/" + relative)) {
      std::string name = relative.empty() ? entry.name : relative + "/" + entry.name;
      std::string path = staging + "/" + name;
      int ignored = 0;
      if (entry.directory) {
        // Before it is read: a member's mode may have shut it.
        SetMode(path, 0755);
        tree->directories.push_back(name);
        // Recurses only into real entries of kind directory; a file with more than one link goes
        // to the removal branch, since its content is shared with another name.
        walk(name);
      } else if (entry.regularFile && entry.links == 1) {
        SetMode(path, 0644);
        tree->files.push_back(name);
        tree->bytes += static_cast<uint64_t>(entry.size);
      } else {
        RemovePath(path, &ignored);
        removed.push_back(name);
      }
    }
  };
  walk("");
  if (removed.empty()) return true;
  // Sorted so that the message does not depend on the order in which directories were listed.
  std::sort(removed.begin(), removed.end());
  problem->clear();
  for (const std::string& name : removed) *problem += (problem->empty() ? "" : ", ") + name;
  return false;
}

// Directories go first, so empty ones arrive too. A failure is noted and the rest still moves; the
// result counts files only.
int MoveStagedTree(const std::string& staging, const StagedTree& staged, UnpackTree* tree,
                   std::vector<std::string>* failures) {
  std::string message;
  for (const std::string& dir : staged.directories) {
    std::vector<std::string> parts = SplitPath(dir);
    if (!MemberDirectory(tree, parts, &message)) failures->push_back(message);
  }
  int moved = 0;
  for (const std::string& file : staged.files) {
    std::vector<std::string> parts = SplitPath(file);
    // All parts but the last are directories: "docs/a.txt" gives "docs" and the file name "a.txt".
    // Staged names have at least one part, so the subtraction cannot wrap.
    std::optional<std::string> dir = MemberDirectory(tree, std::span(parts).first(parts.size() - 1), &message);
    // MemberFile is not called when the directory failed, so `message` still holds the directory's
    // reason.
    std::optional<std::string> path = dir ? MemberFile(tree, *dir, parts.back(), &message) : std::nullopt;
    if (!path) {
      failures->push_back(message);
      continue;
    }
    int error = 0;
    if (!RenamePath(staging + "/" + file, *path, &error))
      failures->push_back("cannot move " + file + " to " + *path + ": " + OsErrorText(error));
    else ++moved;
  }
  return moved;
}

}  // namespace kvr
