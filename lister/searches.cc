// The scans; see searches.h. Every pass reads FILES.RA once; each area that
// takes part has its list read once and its directory listed at most once,
// and its lines are matched against the listing through a hash lookup, so a
// pass costs no more than reading the lists and directories.
#include "lister/searches.h"

#include "door/board_files.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

#include "board/catalogs.h"
#include "board/exit_info.h"
#include "door/console.h"
#include "door/serial.h"
#include "door/session.h"
#include "lister/area_list.h"
#include "lister/list_screen.h"
#include "lister/lister_state.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/screen.h"
#include "platform/text.h"

namespace kvr {
namespace {

constexpr size_t kFoundSlots = 500;
constexpr size_t kKeywordLength = 20;
constexpr size_t kPatternLength = 12;
constexpr size_t kDateLength = 6;
constexpr size_t kKeywordColumns = 80;
constexpr size_t kPatternEntriesPerSpinnerStep = 21;

constexpr std::string_view kAreaPrompt = "[G]o ahead [T]ag [V]iew [Q]uit [N]ext area [A]gain...";
constexpr std::string_view kAreaKeys = "\r-AGNQTV";
constexpr std::string_view kEndPrompt = "End of list...[G]o ahead [A]gain";
constexpr std::string_view kEndKeys = "\rAG";
constexpr std::string_view kListFileNames[] = {"FILES.BBS", "FILES.BKP", "FILES.BAK"};

enum class ScanKind { kNewFiles, kKeyword, kFilename };

// One line of an area listing: shown as a file line, or else as a
// continuation line while the line before it was shown.
struct ListingLine {
  std::string_view text;
  bool fileLine = false;
  int32_t size = 0;
};

// The lines of one area listing: a list's bytes, walked line by line, with
// what each line shows as. The bytes are the list buffer's, or `owned` when
// they were read for the listing alone.
struct ListingLines {
  std::vector<uint8_t> owned;
  const std::vector<uint8_t>* shared = nullptr;
  size_t maxLength = kListLineLength;
  std::function<ListingLine(std::string_view)> classify;
};

// Takes the listing's next line; false after its last.
bool NextListingLine(const ListingLines& lines, ListPosition* position, ListingLine* line) {
  std::string_view text;
  if (!NextListLine(AsText(lines.shared != nullptr ? *lines.shared : lines.owned), position, lines.maxLength, &text))
    return false;
  *line = lines.classify(text);
  return true;
}

// Builds an area's lines: once at its start and again on "A".
using LinesSource = std::function<ListingLines()>;

enum class ListingEnd { kNextArea, kStopScan };

// What the caller chose at an area listing's prompt.
enum class AreaAction { kGoAhead, kRedraw, kRestart, kNextArea, kStopScan };

// The found list of "K" and "F": the names as the list's first 12 columns
// hold them (padded to 12), at most 500 entries counted, with their sizes.
struct FoundList {
  size_t count = 0;
  std::unordered_map<std::string, int32_t> sizes;
  bool Full() const { return count >= kFoundSlots; }
  bool Empty() const { return count == 0; }
  void Enter(std::string name, int32_t size) {
    ++count;
    sizes[std::move(name)] = size;
  }
};

std::string FoundKey(std::string_view line) { return PadRight(ListName(line), kListNameColumns); }

int32_t ClampedSize(int64_t size) { return static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX)); }

// A text of decimal digits only as its number; nullopt otherwise.
std::optional<int32_t> DecimalNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int32_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + (ch - '0');
  }
  return value;
}

void ClearBothScreens(ListerState& state) {
  RemoteClearScreen(state.session);
  ScreenClearWindow(&state.session.screen);
}

bool TakesPart(const ListerState& state, const FileAreaRecord& area, ScanKind kind) {
  if (area.directory.empty() || CallerWord(state, exit_info::kSecurity) < area.security) return false;
  if (kind == ScanKind::kNewFiles) return (area.attributes & kAreaNewFiles) != 0;
  return !area.name.empty();
}

// A key typed on either side while the areas were read goes to lastKey.
void CheckTypedKey(ListerState& state) {
  DoorSession& session = state.session;
  if (!LocalKeyReady(session) && !RemoteCharReady(session)) return;
  uint8_t key = DoorReadKey(session);
  session.lastKey = key >= 'a' && key <= 'z' ? static_cast<uint8_t>(key - 'a' + 'A') : key;
}

AreaAction AreaPrompt(ListerState& state, ScanKind kind) {
  DoorSession& session = state.session;
  for (;;) {
    DoorWriteAt(session, 1, ScreenLength(state), kAreaPrompt);
    // Running on, the listing goes ahead: keys typed meanwhile are read
    // between the areas.
    uint8_t key = 'G';
    if (!state.nonStop) {
      DoorWaitKey(session, kAreaKeys);
      key = session.lastKey;
    }
    std::string erase;
    for (size_t i = 0; i < kAreaPrompt.size(); ++i) erase += "\b \b";
    DoorWritePlain(session, erase);
    switch (key) {
      case 'Q':
        return AreaAction::kStopScan;
      case 'N':
        return AreaAction::kNextArea;
      case 'A':
        return AreaAction::kRestart;
      case 'T':
        TagMode(state);
        break;
      case 'V':
        // After a view the filename listing shows its page again; the
        // other two go on as after "G", over what the viewer left.
        if (ViewMode(state)) return kind == ScanKind::kFilename ? AreaAction::kRedraw : AreaAction::kGoAhead;
        break;
      case '-':
        state.nonStop = true;
        return AreaAction::kGoAhead;
      default:
        return AreaAction::kGoAhead;   // "G" or Enter
    }
  }
}

ListingEnd AreaListing(ListerState& state, ScanKind kind, const LinesSource& source) {
  ListingLines lines = source();
  const NewMarkColumn column = kind == ScanKind::kNewFiles ? NewMarkColumn::kShown : NewMarkColumn::kAbsent;
  ListPage page;
  bool pageContinuation = false;   // the continuation flag as the page started
  ClearPageTable(state);
  ListHeader(state, HeaderMode::kFullTitle);
  for (;;) {
    ListPosition next = page.firstLine;
    bool continuation = pageContinuation;
    bool full = false;
    {
      // The page's lines go out in one piece.
      DoorBatch batch(state.session);
      ListingLine line;
      while (!full && NextListingLine(lines, &next, &line)) {
        if (line.fileLine) {
          if (kind != ScanKind::kNewFiles) SpinnerStep(state);
          ShowFileLine(state, &page, line.text, line.size, column, true);
          continuation = true;
        } else if (continuation && IsContinuationLine(line.text)) {
          ShowContinuationLine(state, &page, line.text);
        } else {
          continuation = false;
        }
        full = page.row >= ScreenLength(state);
      }
      if (!full) {
        if (page.row == kFirstListRow) {
          batch.Finish();
          return ListingEnd::kNextArea;
        }
        FillPage(state, &page);
        page.lastPage = true;
      }
      batch.Finish();
    }
    switch (AreaPrompt(state, kind)) {
      case AreaAction::kStopScan:
        return ListingEnd::kStopScan;
      case AreaAction::kNextArea:
        return ListingEnd::kNextArea;
      case AreaAction::kRestart:
        lines = source();
        page = ListPage{};
        pageContinuation = false;
        ClearPageTable(state);
        ListHeader(state, HeaderMode::kFullTitle);
        break;
      case AreaAction::kRedraw:
        // The viewer had the caller's screen: the page comes back with its title.
        ClearPageTable(state);
        ListHeader(state, HeaderMode::kFullTitle);
        page.row = kFirstListRow;
        page.lastPage = false;
        break;
      case AreaAction::kGoAhead:
        if (page.lastPage) return ListingEnd::kNextArea;
        ListHeader(state, HeaderMode::kClearOnly);
        ClearPageTable(state);
        page.row = kFirstListRow;
        page.firstLine = next;
        pageContinuation = continuation;
        break;
    }
  }
}

// The end-of-list prompt; true when the caller asked for the scan again.
bool ScanAgain(ListerState& state) {
  DoorWriteAt(state.session, 1, ScreenLength(state), kEndPrompt);
  DoorWaitKey(state.session, kEndKeys);
  return state.session.lastKey == 'A';
}

// One pass of "K" or "F": every area of FILES.RA that takes part is matched
// by `match`, which fills the found list from the list buffer.
void SearchPass(ListerState& state, const std::function<void(FoundList*)>& match, ScanKind kind) {
  DoorSession& session = state.session;
  ClearBothScreens(state);
  SpinnerStep(state);
  std::optional<Catalog> catalog = ReadCatalog(session, "FILES.RA", kFileAreaRecordSize);
  if (!catalog) RunTimeError(session, "File not found: " + CatalogPath(session.env.bbsDir, "FILES.RA"));
  for (size_t number = 1; number <= RecordCount(*catalog); ++number) {
    state.currentArea = DecodeFileArea(RecordAt(*catalog, number));
    SetCallerWord(state, exit_info::kFileArea, static_cast<uint16_t>(number));
    if (!TakesPart(state, state.currentArea, kind)) continue;
    // What an area shows goes out in one piece, unless a prompt waits.
    DoorBatch batch(session);
    DoorWriteLn(session, state.currentArea.name);
    SpinnerStep(state);
    ReadAreaList(state);
    SpinnerStep(state);
    FoundList found;
    match(&found);
    bool stop = false;
    if (!found.Empty()) {
      LinesSource source = [&] {
        ListingLines result;
        result.shared = &state.list.bytes;
        result.classify = [&](std::string_view text) {
          ListingLine line;
          line.text = text;
          auto hit = found.sizes.find(FoundKey(line.text));
          line.fileLine = hit != found.sizes.end() && (kind == ScanKind::kKeyword || hit->second > 0);
          if (line.fileLine) line.size = hit->second;
          return line;
        };
        return result;
      };
      stop = AreaListing(state, kind, source) == ListingEnd::kStopScan;
      ClearBothScreens(state);
    }
    batch.Finish();
    // After the listing, so that a "Q" typed while the area was searched
    // is not taken by the listing's first prompt wait and lost.
    CheckTypedKey(state);
    if (stop || session.lastKey == 'Q') break;
  }
}

// Counts the directory entries dated on or after the new-files date, the
// area's own list files left out.
size_t CountNewEntries(const AreaDirectory& directory, int32_t sinceDate) {
  return static_cast<size_t>(std::count_if(directory.entries.begin(), directory.entries.end(), [&](const DirEntry& entry) {
    for (std::string_view name : kListFileNames)
      if (entry.name == name) return false;
    return IsOnOrAfter(FileDateValue(entry), sinceDate);
  }));
}

// The new-files listing's lines: the area's list read again, 255 characters
// a line; a line is a file line when its file is in the directory, can be
// read and is new.
ListingLines NewFilesLines(ListerState& state, const AreaDirectory& directory) {
  ListingLines result;
  ReadBoardFile(state.session, AreaListPath(state), SIZE_MAX, &result.owned);
  result.maxLength = kNewFilesLineLength;
  result.classify = [&state, &directory](std::string_view text) {
    ListingLine line;
    line.text = text;
    const DirEntry* entry = FindAreaEntry(directory, LookupName(line.text));
    if (entry == nullptr || (entry->attr & kAttrDirectory) != 0) return line;
    if (!IsOnOrAfter(FileDateValue(*entry), state.newSinceDate) || !FileReadable(entry->hostPath)) return line;
    line.fileLine = true;
    line.size = ClampedSize(entry->size);
    return line;
  };
  return result;
}

void NewFilesPass(ListerState& state) {
  DoorSession& session = state.session;
  std::optional<Catalog> catalog = ReadCatalog(session, "FILES.RA", kFileAreaRecordSize);
  SpinnerStep(state);
  if (!catalog) return;
  for (size_t number = 1; number <= RecordCount(*catalog); ++number) {
    state.currentArea = DecodeFileArea(RecordAt(*catalog, number));
    SetCallerWord(state, exit_info::kFileArea, static_cast<uint16_t>(number));
    // What an area shows goes out in one piece, unless a prompt waits.
    DoorBatch batch(session);
    SpinnerStep(state);
    if (!TakesPart(state, state.currentArea, ScanKind::kNewFiles)) {
      batch.Finish();
      continue;
    }
    AreaDirectory directory = ListAreaDirectory(state.currentArea.directory);
    bool stop = false;
    if (CountNewEntries(directory, state.newSinceDate) >= 1) {
      stop = AreaListing(state, ScanKind::kNewFiles, [&] { return NewFilesLines(state, directory); }) ==
             ListingEnd::kStopScan;
      ClearBothScreens(state);
    }
    batch.Finish();
    CheckTypedKey(state);
    if (stop || session.lastKey == 'Q') break;
  }
}

}  // namespace

bool KeywordInLine(std::string_view line, std::string_view keyword) {
  if (keyword.size() > kKeywordColumns) return false;
  std::string_view window = line.substr(0, kKeywordColumns);
  auto raised = [](char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; };
  auto matchesAt = [&](size_t start) {
    for (size_t i = 0; i < keyword.size(); ++i) {
      char ch = start + i < window.size() ? raised(window[start + i]) : ' ';
      if (ch != keyword[i]) return false;
    }
    return true;
  };
  size_t lastStart = kKeywordColumns - keyword.size();
  size_t core = keyword.find_last_not_of(' ') + 1;   // 0 for blanks alone
  if (core == 0) {
    for (size_t start = 0; start <= lastStart; ++start)
      if (matchesAt(start)) return true;
    return false;
  }
  // The keyword's last non-blank character lies in the line itself, so a
  // match starts at one of the line's characters equal to the keyword's
  // first, either case: those are found with memchr.
  if (window.size() < core) return false;
  lastStart = std::min(lastStart, window.size() - core);
  char first = keyword[0];
  char other = first >= 'A' && first <= 'Z' ? static_cast<char>(first - 'A' + 'a') : first;
  for (char wanted : {first, other}) {
    for (size_t start = 0; start <= lastStart;) {
      const void* hit = std::memchr(window.data() + start, wanted, lastStart + 1 - start);
      if (hit == nullptr) break;
      start = static_cast<size_t>(static_cast<const char*>(hit) - window.data());
      if (matchesAt(start)) return true;
      ++start;
    }
    if (other == first) break;
  }
  return false;
}

std::string DefaultScanDate(std::string_view lastCallDate) {
  auto pair = [&](size_t at) {
    std::optional<int32_t> value = DecimalNumber(at < lastCallDate.size() ? lastCallDate.substr(at, 2) : "");
    return TwoDigits(static_cast<unsigned>(value.value_or(0)));
  };
  return pair(6) + pair(0) + pair(3);
}

void NewFilesScan(ListerState& state) {
  DoorSession& session = state.session;
  DoorClearScreen(session);
  std::string lastCall = GetShortString(session.exitInfo, exit_info::kLastDate, exit_info::kLastDateLength);
  DoorWrite(session, "Scan from which day on (YYMMDD): ");
  std::string entry = DoorReadLine(session, DefaultScanDate(lastCall), kDateLength);
  DoorNewLine(session);
  state.newSinceDate = DecimalNumber(entry).value_or(0);
  ClearBothScreens(state);
  do NewFilesPass(state);
  while (ScanAgain(state));
}

void KeywordSearch(ListerState& state) {
  DoorSession& session = state.session;
  DoorClearScreen(session);
  DoorWrite(session, "Keyword search (wildcards not accepted): ");
  std::string keyword = UpperCase(DoorReadLine(session, "", kKeywordLength));
  if (keyword.empty()) return;
  auto match = [&](FoundList* found) {
    // The directory is opened at the first match and only the matching
    // lines' files are looked up (its names are read only for a name not
    // there as written); a name that is a pattern to the search takes the
    // whole listing.
    std::optional<AreaNames> names;
    std::optional<AreaDirectory> directory;
    std::optional<std::string_view> fileLine;
    std::string_view line;
    for (ListPosition at; !found->Full() && NextListLine(ListText(state.list), &at, kListLineLength, &line);) {
      if (line.empty() || (line[0] != ' ' && line[0] != '+')) fileLine = line;
      if (!fileLine || !KeywordInLine(line, keyword)) continue;
      std::string name = LookupName(*fileLine);
      std::optional<int32_t> size;
      if (IsAreaSearchPattern(name)) {
        if (!directory) directory = ListAreaDirectory(state.currentArea.directory);
        if (const DirEntry* entry = FindAreaEntry(*directory, name)) size = ClampedSize(entry->size);
      } else {
        if (!names) names = ListAreaNames(state.currentArea.directory);
        if (std::optional<DirEntry> entry = LookupAreaEntry(*names, name)) size = ClampedSize(entry->size);
      }
      if (size) found->Enter(FoundKey(*fileLine), *size);
    }
  };
  do SearchPass(state, match, ScanKind::kKeyword);
  while (ScanAgain(state));
}

void FilenameSearch(ListerState& state) {
  DoorSession& session = state.session;
  DoorClearScreen(session);
  DoorWrite(session, "Filename search (wildcards accepted): ");
  std::string pattern = DoorReadLine(session, "", kPatternLength);
  if (pattern.empty()) return;
  auto match = [&](FoundList* found) {
    std::vector<DirEntry> entries =
        FindFilesWithoutAccess(AddBackslash(state.currentArea.directory) + pattern, kAttrAnyFile);
    for (size_t i = 0; i < entries.size(); ++i) {
      if ((i + 1) % kPatternEntriesPerSpinnerStep == 0) SpinnerStep(state);
      if (!found->Full()) found->Enter(PadRight(entries[i].name, kListNameColumns), ClampedSize(entries[i].size));
    }
  };
  do SearchPass(state, match, ScanKind::kFilename);
  while (ScanAgain(state));
}

}  // namespace kvr
