// An area's file list and its directory; see area_list.h. The list is read
// in one piece and split here, so no line can run past a buffer whatever
// bytes it holds; the directory is listed once and found by name.
#include "lister/area_list.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <utility>

#include "door/session.h"
#include "door/text.h"
#include "lister/catalogs.h"
#include "lister/lister_state.h"

namespace kvr {
namespace {

constexpr size_t kEntriesPerSpinnerStep = 11;
constexpr uint32_t kNoName = UINT32_MAX;

int32_t ClampedSize(int64_t size) { return static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX)); }

std::string_view BaseName(std::string_view hostPath) {
  size_t slash = hostPath.rfind('/');
  return slash == std::string_view::npos ? hostPath : hostPath.substr(slash + 1);
}

}  // namespace

std::vector<std::string_view> ListLineViews(std::string_view text, size_t maxLength) {
  std::vector<std::string_view> lines;
  const char* at = text.data();
  const char* const end = at + text.size();
  // The next LF is remembered, so that a list ended by CRs alone is not
  // searched to its end for every line.
  const char* nextLf = nullptr;
  while (at < end) {
    if (nextLf == nullptr || nextLf < at) {
      nextLf = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
      if (nextLf == nullptr) nextLf = end;
    }
    const char* lineEnd = static_cast<const char*>(std::memchr(at, '\r', static_cast<size_t>(nextLf - at)));
    if (lineEnd == nullptr) lineEnd = nextLf;
    lines.emplace_back(at, std::min(static_cast<size_t>(lineEnd - at), maxLength));
    at = lineEnd;
    if (at == end) break;
    // CR LF is one line end; so are a CR and an LF on their own.
    if (*at++ == '\r' && at < end && *at == '\n') ++at;
  }
  return lines;
}

std::vector<std::string> SplitListLines(Bytes bytes, size_t maxLength) {
  std::vector<std::string_view> views =
      ListLineViews(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), maxLength);
  return std::vector<std::string>(views.begin(), views.end());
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
  if (name.empty()) return false;
  return name.back() == '.' || std::any_of(name.begin(), name.end(), [](char ch) { return ch == '*' || ch == '?'; });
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
  OpenSearchDirectory(AddBackslash(directory) + "*.*", &names.directory);
  return names;
}

std::optional<DirEntry> LookupAreaEntry(AreaNames& names, std::string_view name) {
  if (name.empty() || names.directory.fd < 0) return std::nullopt;
  // As FindAreaEntry over the listing (which never asks for write access):
  // of the spellings the listing would hold, the exact one, else the first
  // in order.
  if (std::optional<DirEntry> exact = DescribeNameIn(names.directory, name, kAttrAnyFile, false)) return exact;
  if (!names.namesRead) {
    names.namesRead = true;
    if (std::optional<std::vector<std::string>> found = ReadSearchNames(names.directory, "*.*"))
      names.names = std::move(*found);
    names.nextSameName.assign(names.names.size(), kNoName);
    names.firstByName.reserve(names.names.size());
    // The names of one upper-case name form a chain through nextSameName.
    for (size_t i = 0; i < names.names.size(); ++i) {
      auto [slot, added] = names.firstByName.try_emplace(UpperCase(names.names[i]), static_cast<uint32_t>(i));
      if (!added) names.nextSameName[i] = std::exchange(slot->second, static_cast<uint32_t>(i));
    }
  }
  auto found = names.firstByName.find(UpperCase(name));
  if (found == names.firstByName.end()) return std::nullopt;
  std::vector<std::string_view> spellings;
  for (uint32_t i = found->second; i != kNoName; i = names.nextSameName[i])
    if (names.names[i] != name) spellings.push_back(names.names[i]);
  std::sort(spellings.begin(), spellings.end());
  for (std::string_view spelling : spellings)
    if (std::optional<DirEntry> entry = DescribeNameIn(names.directory, spelling, kAttrAnyFile, false)) return entry;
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
  std::vector<std::string_view> lines =
      ListLineViews(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), kListLineLength);
  // A list longer than the buffer is listed whole: the buffer grows. The
  // slots keep their storage from area to area.
  if (list.lines.size() < lines.size()) list.lines.resize(lines.size());
  if (list.sizes.size() < lines.size()) list.sizes.resize(lines.size(), 0);
  for (size_t i = 0; i < lines.size(); ++i) list.lines[i].assign(lines[i]);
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
