// An area's file list and its directory; see area_list.h. The list is read
// in one piece and its lines are found in it as they are walked, so no line
// can run past a buffer whatever bytes it holds; the directory is listed
// once and found by name.
#include "board/file_list.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <utility>

#include "board/file_list_update.h"
#include "platform/text.h"

namespace kvr {
namespace {

constexpr uint32_t kNoName = UINT32_MAX;

int32_t ClampedSize(int64_t size) { return static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX)); }

}  // namespace

bool NextListLine(std::string_view text, ListPosition* position, size_t maxLength, std::string_view* line) {
  const size_t start = position->at;
  if (start >= text.size()) return false;
  auto next = [&](char end, size_t* found) {
    if (position->searched && *found >= start) return;
    const void* hit = std::memchr(text.data() + start, end, text.size() - start);
    *found = hit == nullptr ? text.size() : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
  };
  next('\r', &position->nextCr);
  next('\n', &position->nextLf);
  position->searched = true;
  const size_t end = std::min(position->nextCr, position->nextLf);
  *line = text.substr(start, std::min(end - start, maxLength));
  // CR LF is one line end; so are a CR and an LF on their own.
  position->at = end;
  if (end < text.size()) position->at += text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
  return true;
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
    if (HostBaseName(directory.entries[i].hostPath) == name) return &directory.entries[i];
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

LineSizes IndexLineSizes(std::span<const DirEntry> entries) {
  LineSizes sizes;
  sizes.entries = entries;
  std::set<size_t> lengths;
  // The last entry of each name wins, as each later entry overwrites.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].name.empty()) continue;
    sizes.lastByName[entries[i].name] = i;
    lengths.insert(entries[i].name.size());
  }
  sizes.nameLengths.assign(lengths.begin(), lengths.end());
  return sizes;
}

std::optional<int32_t> LineSize(const LineSizes& sizes, std::string_view line) {
  bool found = false;
  size_t latest = 0;
  for (size_t length : sizes.nameLengths) {
    if (length > line.size()) break;
    auto hit = sizes.lastByName.find(line.substr(0, length));
    if (hit != sizes.lastByName.end() && (!found || hit->second > latest)) {
      latest = hit->second;
      found = true;
    }
  }
  if (!found) return std::nullopt;
  return ClampedSize(sizes.entries[latest].size);
}

int32_t FileDateValue(const LocalDateTime& date) {
  return (date.year % 100) * 10000 + date.month * 100 + date.day;
}

int32_t FileDateValue(const DirEntry& entry) { return FileDateValue(LocalFromEpoch(entry.mtime)); }

std::string DescriptionText(std::string_view list, std::string_view name) {
  // The lines are taken one by one from the list's bytes: the list is never
  // copied line by line.
  size_t at = 0;
  std::string_view head;
  bool named = false;
  while (!named && NextTextLine(list, &at, &head)) named = EntryLineNames(head, name);
  if (!named) return {};
  std::string text = PadRight(name, 13) + std::string(head.substr(std::min<size_t>(head.size(), 13))) + "\r\n";
  std::string_view line;
  while (NextTextLine(list, &at, &line)) {
    size_t plus = line.find('+');
    if (plus == std::string_view::npos) break;
    if (plus <= 2) text += std::string(13, ' ') + std::string(line.substr(plus + 1)) + "\r\n";
  }
  return text;
}

}  // namespace kvr
