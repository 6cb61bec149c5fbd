// kvr_board check; see board_check.h.
#include "tools/board_check.h"

#include <cerrno>
#include <cstdint>
#include <set>

#include "board/catalog_records.h"
#include "board/catalogs.h"
#include "board/file_list.h"
#include "board/file_names.h"
#include "platform/files.h"
#include "platform/held_file.h"
#include "platform/names.h"
#include "platform/text.h"

namespace kvr::board_tool {
namespace {

// Compares each area's list with its directory in both directions and, when asked, cuts out the
// entries whose files are gone. CheckAreas decodes the records one by one and CheckArea does the
// comparison: ReadListEntries turns the list into entries with byte ranges, and WithoutEntries
// later drops ranges from those same bytes. Findings go to `out` and are counted over all areas,
// while a failure to lock, read or write goes to `err` and ends the run.
constexpr size_t kLongestLine = 255;

std::string Number(size_t value) { return IntToStr(static_cast<int64_t>(value)); }

// A DOS file name as an entry line starts with: 1 to 8 characters, a dot and
// up to 3 more, none of them a blank or a character DOS refuses.
bool LooksLikeFileName(std::string_view name) {
  // A name without a dot passes as a base alone, so "README" is accepted; ".TXT" fails on its
  // empty base and "A.B.C" on the second dot.
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3 || extension.find('.') != std::string_view::npos)
    return false;
  for (char c : name) {
    // As an unsigned byte, a character from the upper half of the code page is above the blank and
    // allowed; a signed char would be negative and refused.
    uint8_t byte = static_cast<uint8_t>(c);
    if (byte <= ' ' || std::string_view("<>|\"*?\\/:;,=+[]").find(c) != std::string_view::npos) return false;
  }
  return true;
}

// The name an entry line starts with: up to a blank, a tab or "[".
std::string_view EntryName(std::string_view line) {
  size_t end = line.find_first_of(" \t[");
  return line.substr(0, end);
}

// A counter in column 14 that is not "[", one or more digits, "]".
bool DamagedCounter(std::string_view line) {
  // A line with no "[" in that place has no counter and is not reported. "[12]" passes, while
  // "[12", "[]" and "[1x]" are damaged.
  if (line.size() <= kDescriptionColumn - 1 || line[kDescriptionColumn - 1] != '[') return false;
  size_t close = line.find(']', kDescriptionColumn);
  if (close == std::string_view::npos) return true;
  std::string_view digits = line.substr(kDescriptionColumn, close - kDescriptionColumn);
  if (digits.empty()) return true;
  for (char c : digits)
    if (c < '0' || c > '9') return true;
  return false;
}

std::string AreaLabel(size_t number, const FileAreaRecord& area) {
  return "area " + Number(number) + " \"" + TerminalText(area.name) + "\"";
}

// Checks one area; adds what it found to `*found`.
int CheckArea(const std::string& ra, size_t number, const FileAreaRecord& area, bool fix, size_t* found,
              Streams io) {
  const std::string label = AreaLabel(number, area);
  // Each finding must go through here, since the count decides the exit code in CheckAreas.
  auto report = [&](const std::string& problem) {
    io.out << label << ": " << problem << "\n";
    ++*found;
  };
  int failure = 0;
  std::string hostDir = HostPath(area.directory);
  while (hostDir.size() > 1 && hostDir.back() == '/') hostDir.pop_back();
  // A finding and not a failure: kOk lets the check go on with the next area.
  if (KindOfPath(hostDir, &failure) != PathKind::kDirectory) {
    report("the directory " + area.directory + " does not exist");
    return kOk;
  }
  const std::string listPath =
      AreaListPath(area, static_cast<uint16_t>(number), WithSeparator(ra), WithSeparator(area.directory));
  const std::string listDir = DirectoryOfPath(listPath);
  FileLock lock;
  // Locked before the read, so that a change made to the list under the same lock is not lost when
  // the list is written back. A check alone writes nothing and takes no lock.
  if (fix && !LockExclusive(listDir, &lock, &failure)) {
    io.err << "kvr_board: cannot lock " << listDir << ": " << OsErrorText(failure) << "\n";
    return kFailure;
  }
  std::vector<uint8_t> bytes;
  bool haveList = ReadFileBytes(listPath, &bytes, &failure);
  // A list that does not exist counts as empty, so the area's files are reported as not listed.
  if (!haveList && failure != ENOENT) {
    io.err << "kvr_board: cannot read " << listPath << ": " << OsErrorText(failure) << "\n";
    return kFailure;
  }
  ListFindings findings = ReadListEntries(AsText(bytes));
  for (const std::string& problem : findings.problems) report(listPath + " " + problem);

  std::set<std::string> present;
  for (const DirEntry& entry : FindFiles(WithSeparator(area.directory) + "*.*", 0))
    if ((entry.attr & kAttrDirectory) == 0 && !IsBoardFileName(entry.name)) present.insert(entry.name);
  std::set<std::string> listed;
  std::vector<ListEntry> missing;
  for (const ListEntry& entry : findings.entries) {
    // Compared in upper case, so an entry in lower case still finds its file and is reported for
    // its case, not removed as missing.
    std::string upper = UpperCase(entry.name);
    listed.insert(upper);
    if (present.count(upper) == 0) {
      report(entry.name + " is listed (line " + Number(entry.line) + ") but missing");
      missing.push_back(entry);
    } else if (upper != entry.name) {
      report(entry.name + " (line " + Number(entry.line) +
             ") is not in upper case: the doors compare it with the upper-case directory listing");
    }
  }
  for (const std::string& name : present)
    if (listed.count(name) == 0) report(name + " is present but not listed" + (haveList ? "" : " (no list)"));

  if (!fix || missing.empty()) return kOk;
  const std::string backup = listDir + std::string(kFileListBackupName);
  // The backup holds the bytes as read and comes first: if it cannot be written, the list is not
  // touched.
  if (!ReplaceFile(backup, bytes, &failure, Durability::kCached)) {
    io.err << "kvr_board: cannot write " << backup << ": " << OsErrorText(failure) << "; the list is as it was\n";
    return kFailure;
  }
  std::string fixed = WithoutEntries(AsText(bytes), missing);
  if (!ReplaceFile(listPath, AsBytes(fixed), &failure)) {
    io.err << "kvr_board: cannot write " << listPath << ": " << OsErrorText(failure) << "; the list is as it was\n";
    return kFailure;
  }
  io.out << label << ": removed " << missing.size() << " entr" << (missing.size() == 1 ? "y" : "ies")
         << " of missing files from " << listPath << " (the old list is " << backup << ")\n";
  return kOk;
}

}  // namespace

ListFindings ReadListEntries(std::string_view list) {
  ListFindings findings;
  ListPosition position;
  std::string_view line;
  size_t lineNumber = 0;
  ListEntry* current = nullptr;
  // `begin` is taken before NextListLine moves the position on, so that an entry's range starts at
  // its own line.
  for (size_t begin = position.at; NextListLine(list, &position, SIZE_MAX, &line); begin = position.at) {
    ++lineNumber;
    if (line.size() > kLongestLine)
      findings.problems.push_back("line " + Number(lineNumber) + " is " + Number(line.size()) +
                                  " characters long; the doors read " + Number(kLongestLine));
    if (current != nullptr && IsContinuationLine(line)) {
      // Stretches the entry over its continuation line, so that both are removed together.
      current->end = position.at;
      continue;
    }
    // Any other line closes the entry, so continuation lines after it belong to none. It also
    // drops the pointer before push_back can move the entries in memory.
    current = nullptr;
    std::string_view name = EntryName(line);
    if (line.empty() || name.size() > kListNameColumns || !LooksLikeFileName(name)) continue;
    if (DamagedCounter(line))
      findings.problems.push_back("line " + Number(lineNumber) + ": the download counter \"" +
                                  std::string(line.substr(kDescriptionColumn - 1, kCounterWidth)) +
                                  "\" is damaged");
    findings.entries.push_back({std::string(name), lineNumber, begin, position.at});
    current = &findings.entries.back();
  }
  return findings;
}

std::string WithoutEntries(std::string_view list, const std::vector<ListEntry>& removed) {
  std::string kept;
  size_t at = 0;
  // Copies the gaps between the ranges, which must be in list order and not overlap, or the
  // subtraction would wrap. Removing 10 to 20 and 30 to 40 from 50 bytes keeps 0 to 10, 20 to 30
  // and 40 to 50.
  for (const ListEntry& entry : removed) {
    kept.append(list.substr(at, entry.begin - at));
    at = entry.end;
  }
  kept.append(list.substr(at));
  return kept;
}

int CheckAreas(const std::string& ra, size_t areaNumber, bool fix, Streams io) {
  std::string error;
  std::optional<std::vector<uint8_t>> bytes = ReadWholeCatalog(FileAreaCatalog(), ra, false, &error);
  if (!bytes) {
    io.err << "kvr_board: " << error << "\n";
    return kFailure;
  }
  Catalog catalog{std::move(*bytes), kFileAreaRecordSize};
  size_t count = RecordCount(catalog);
  if (areaNumber > count) {
    io.err << "kvr_board: there is no file area " << areaNumber << ": FILES.RA holds " << count << " records\n";
    return kFailure;
  }
  size_t found = 0;
  for (size_t number = areaNumber == 0 ? 1 : areaNumber; number <= (areaNumber == 0 ? count : areaNumber); ++number) {
    FileAreaRecord area = DecodeFileArea(RecordAt(catalog, number));
    // An area without a directory has nothing to compare and is passed over without a finding.
    if (area.directory.empty()) continue;
    // Stops at the first failure, so the closing total is printed only when the areas asked for
    // were all checked.
    if (int code = CheckArea(ra, number, area, fix, &found, io); code != kOk) return code;
  }
  io.out << (found == 0 ? "no problems found" : Number(found) + " problem" + (found == 1 ? "" : "s") + " found")
         << "\n";
  return found == 0 ? kOk : kFailure;
}

}  // namespace kvr::board_tool
