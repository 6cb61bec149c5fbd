// An area's file list and its directory; see area_list.h. The list is read
// in one piece and split here, so no line can run past a buffer whatever
// bytes it holds; the directory is listed once and found by name.
#include "lister/area_list.h"

#include <algorithm>
#include <climits>
#include <set>

#include "door/session.h"
#include "door/text.h"
#include "lister/catalogs.h"
#include "lister/lister_state.h"

namespace kvr {
namespace {

constexpr size_t kEntriesPerSpinnerStep = 11;

int32_t ClampedSize(int64_t size) { return static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX)); }

std::string_view BaseName(std::string_view hostPath) {
  size_t slash = hostPath.rfind('/');
  return slash == std::string_view::npos ? hostPath : hostPath.substr(slash + 1);
}

}  // namespace

std::vector<std::string> SplitListLines(Bytes bytes, size_t maxLength) {
  std::vector<std::string> lines;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(at, std::min(end - at, maxLength)));
    at = end;
    if (at == text.size()) break;
    // CR LF is one line end; so are a CR and an LF on their own.
    if (text[at++] == '\r' && at < text.size() && text[at] == '\n') ++at;
  }
  return lines;
}

std::string_view ListName(std::string_view line) { return line.substr(0, kListNameColumns); }

std::string LookupName(std::string_view line) {
  std::string_view name = ListName(line);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return std::string(name);
}

bool IsContinuationLine(std::string_view line) {
  size_t plus = line.find('+');
  return plus == 0 || plus == 1;
}

std::string_view ContinuationText(std::string_view line) {
  size_t plus = line.find('+');
  return plus == std::string_view::npos ? std::string_view() : line.substr(plus + 1);
}

FileLineText SplitFileLine(std::string_view line) {
  std::string_view description =
      line.size() < kDescriptionColumn ? std::string_view() : line.substr(kDescriptionColumn - 1, kDescriptionWidth);
  std::string_view head = description.substr(0, kCounterWidth);
  if (head.find('[') == std::string_view::npos || head.find(']') == std::string_view::npos) return {{}, description};
  return {head, description.substr(head.size())};
}

AreaDirectory ListAreaDirectory(std::string_view directory) {
  AreaDirectory listing;
  listing.entries = FindFilesWithoutAccess(AddBackslash(directory) + "*.*", kAttrAnyFile);
  listing.byName.reserve(listing.entries.size());
  for (size_t i = 0; i < listing.entries.size(); ++i) listing.byName.try_emplace(listing.entries[i].name, i);
  return listing;
}

bool IsAreaSearchPattern(std::string_view name) {
  return !name.empty() && (name.find_first_of("*?") != std::string_view::npos || name.back() == '.');
}

const DirEntry* FindAreaEntry(const AreaDirectory& directory, std::string_view name) {
  if (name.empty()) return nullptr;
  // Wildcards, and a name ending in a dot, are a pattern to the search.
  if (IsAreaSearchPattern(name)) {
    for (const DirEntry& entry : directory.entries)
      if (WildcardMatch(name, entry.name)) return &entry;
    return nullptr;
  }
  auto found = directory.byName.find(UpperCase(name));
  if (found == directory.byName.end()) return nullptr;
  // Entries differing only in case follow each other; the exact spelling wins.
  for (size_t i = found->second; i < directory.entries.size() && directory.entries[i].name == found->first; ++i)
    if (BaseName(directory.entries[i].hostPath) == name) return &directory.entries[i];
  return &directory.entries[found->second];
}

AreaNames ListAreaNames(std::string_view directory) {
  AreaNames names;
  std::optional<std::vector<std::string>> found = FindNames(AddBackslash(directory) + "*.*", &names.hostDir);
  if (!found) return names;
  for (std::string& name : *found) {
    std::string upper = UpperCase(name);
    names.byName[std::move(upper)].push_back(std::move(name));
  }
  for (auto& [upper, spellings] : names.byName) std::sort(spellings.begin(), spellings.end());
  return names;
}

std::optional<DirEntry> LookupAreaEntry(const AreaNames& names, std::string_view name) {
  if (name.empty()) return std::nullopt;
  auto found = names.byName.find(UpperCase(name));
  if (found == names.byName.end()) return std::nullopt;
  // As FindAreaEntry over the listing: of the spellings the listing would
  // hold (those the search reports), the exact one, else the first in order.
  const std::vector<std::string>& spellings = found->second;
  if (std::find(spellings.begin(), spellings.end(), name) != spellings.end())
    if (std::optional<DirEntry> exact = DescribeFoundName(names.hostDir, name, kAttrAnyFile)) return exact;
  for (const std::string& spelling : spellings)
    if (spelling != name)
      if (std::optional<DirEntry> entry = DescribeFoundName(names.hostDir, spelling, kAttrAnyFile)) return entry;
  return std::nullopt;
}

void AttachSizes(std::span<const DirEntry> entries, std::span<const std::string> lines, std::span<int32_t> sizes) {
  // The last entry of each name wins, as each later entry overwrites.
  std::unordered_map<std::string_view, size_t> lastByName;
  std::set<size_t> lengths;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].name.empty()) continue;
    lastByName[entries[i].name] = i;
    lengths.insert(entries[i].name.size());
  }
  for (size_t slot = 0; slot < lines.size() && slot < sizes.size(); ++slot) {
    std::string_view line = lines[slot];
    bool found = false;
    size_t latest = 0;
    for (size_t length : lengths) {
      if (length > line.size()) break;
      auto hit = lastByName.find(line.substr(0, length));
      if (hit != lastByName.end() && (!found || hit->second > latest)) {
        latest = hit->second;
        found = true;
      }
    }
    if (found) sizes[slot] = ClampedSize(entries[latest].size);
  }
}

int32_t FileDateValue(const LocalDateTime& date) {
  return (date.year % 100) * 10000 + date.month * 100 + date.day;
}

int32_t FileDateValue(const DirEntry& entry) { return FileDateValue(LocalFromEpoch(entry.mtime)); }

bool IsNewFile(const AreaDirectory& directory, std::string_view name, int32_t sinceDate) {
  const DirEntry* entry = FindAreaEntry(directory, name);
  return entry != nullptr && IsOnOrAfter(FileDateValue(*entry), sinceDate);
}

void ReadAreaList(ListerState& state) {
  ListBuffer& list = state.list;
  list.lineCount = 0;
  SpinnerStep(state);
  std::vector<uint8_t> bytes;
  bool opened = ReadBoardFile(state.session, AreaListPath(state), SIZE_MAX, &bytes);
  SpinnerStep(state);
  if (!opened) return;
  std::vector<std::string> lines = SplitListLines(bytes, kListLineLength);
  // A list longer than the buffer is listed whole: the buffer grows.
  if (list.lines.size() < lines.size()) list.lines.resize(lines.size());
  if (list.sizes.size() < lines.size()) list.sizes.resize(lines.size(), 0);
  std::move(lines.begin(), lines.end(), list.lines.begin());
  list.lineCount = static_cast<int>(lines.size());
}

void ScanAreaSizes(ListerState& state, AreaDirectory* directory) {
  *directory = ListAreaDirectory(state.currentArea.directory);
  size_t count = static_cast<size_t>(state.list.lineCount);
  AttachSizes(directory->entries, std::span<const std::string>(state.list.lines).first(count),
              std::span<int32_t>(state.list.sizes).first(count));
  for (size_t step = 0; step < directory->entries.size() / kEntriesPerSpinnerStep; ++step) SpinnerStep(state);
}

}  // namespace kvr
