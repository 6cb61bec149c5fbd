// The download door's start-up and selection; see selection.h. Names the
// caller typed and names read from the tag file are only ever looked up as
// one plain name inside an area's directory.
#include "download/selection.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <utility>

#include "board/catalogs.h"
#include "board/exit_info.h"
#include "board/file_list.h"
#include "board/file_list_update.h"
#include "board/file_names.h"
#include "board/tag_file.h"
#include "door/board_files.h"
#include "door/command_runners.h"
#include "door/console.h"
#include "door/serial.h"
#include "door/session.h"
#include "download/transfer.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/screen.h"
#include "platform/text.h"
#include "transfer/drop_file_start.h"
#include "transfer/protocols.h"

namespace kvr {
namespace {

constexpr uint16_t kLocalDownloadLimit = 20000;   // kilobytes
constexpr uint32_t kDefaultSpeed = 19200;
constexpr int kSelectPromptLength = 18;           // "select (Y/n/a/q)? "

// Only regular files are offered: no directories, and no hidden (dot) files,
// which on this system are the sysop's own.
constexpr uint8_t kOfferedFiles = kAttrReadOnly | kAttrArchive;

std::string TrimTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

uint16_t CallerWord(const DoorSession& session, size_t offset) { return GetU16(session.exitInfo, offset); }

std::string CallerName(const DoorSession& session) {
  return GetShortString(session.exitInfo, exit_info::kUserName, exit_info::kNameLength);
}

std::string TagFile(const DownloadState& state) { return state.tagDir + std::string(kTagFileName); }

std::string ListingFile(const DownloadState& state) { return state.bbsDir + std::string(kListingFileName); }

void WriteOrFail(DoorSession& session, std::string_view path, std::string_view bytes) {
  int error = 0;
  if (!WriteFileBytes(path, AsBytes(bytes), &error)) RunTimeError(session, "cannot write", path, error);
}

void AppendOrFail(DoorSession& session, std::string_view path, std::string_view bytes) {
  int error = 0;
  if (!AppendFileBytes(path, AsBytes(bytes), &error)) RunTimeError(session, "cannot write", path, error);
}

// The lines of an optional text file, each with CR LF; empty when it cannot be read.
std::string CopiedLines(std::string_view path) {
  std::vector<uint8_t> bytes;
  int error = 0;
  if (!ReadFileBytes(path, &bytes, &error)) return {};
  std::string copied;
  for (const std::string& line : TextLines(AsText(bytes)))
    copied += line + "\r\n";
  return copied;
}

// The question after each offered file; the answer as Enter, N or Q.
uint8_t AskToSelect(DownloadState& state) {
  DoorSession& session = state.session;
  uint8_t answer = kKeyEnter;
  if (!state.always) {
    DoorWaitKey(session, "\rANQY");
    answer = session.lastKey;
  }
  if (answer == 'A') {
    DoorWrite(session, "Always");
    DoorDelay(session, 1000);
    DoorErase(session, 6);
    state.always = true;
  }
  if (state.always || answer == 'Y') answer = kKeyEnter;
  return answer;
}

// Reports a tag-file name that is not a plain file name, once per run, with
// its control bytes shown as "?".
void ReportRefusedName(DownloadState& state, const std::string& name) {
  for (const std::string& reported : state.refusedNames)
    if (reported == name) return;
  state.refusedNames.push_back(name);
  // Shown with its control bytes as "?": they must not reach the caller's terminal.
  std::string shown = name;
  for (char& c : shown)
    if (static_cast<uint8_t>(c) < 32 || c == 0x7F) c = '?';
  DoorWriteLn(state.session, PadRight(shown, kTagNameLength) + " refused, not a plain file name!");
}

enum class ScanStep { kGoOn, kEnd, kRestart };

// One area's pass over the tag file's names.
ScanStep ScanArea(DownloadState& state, const FileAreaRecord& area) {
  DoorSession& session = state.session;
  std::string areaPath = WithSeparator(area.directory);
  ShowSpinner(session);

  std::vector<uint8_t> tags;
  int error = 0;
  if (!ReadFileBytes(TagFile(state), &tags, &error)) {
    DoorWriteLn(session, "No files are selected!...");
    DoorNewLine(session);
    DoorWrite(session, "<ENTER> to continue, <A> to add names manually");
    DoorWaitKey(session, "\rA");
    if (session.lastKey != 'A') return ScanStep::kEnd;
    AddNamesManually(state);
    return ScanStep::kRestart;
  }
  // Once as many files are chosen as the tag file has names, every name has
  // been matched already.
  if (static_cast<size_t>(state.selectedCount) * kTagRecordSize + kTagRecordSize >= tags.size()) return ScanStep::kEnd;

  for (const std::string& recordName : TaggedNames(tags)) {
    ShowSpinner(session);
    // The name may carry the list's padding blanks, as DOS ignores them.
    std::string name = TrimTrailingBlanks(recordName);
    if (!IsPlainFileName(name)) {
      ReportRefusedName(state, recordName);
      continue;
    }
    std::vector<DirEntry> found = FindFiles(areaPath + name, kOfferedFiles);
    if (found.empty()) continue;
    const DirEntry& file = found.front();
    ShowSpinner(session);
    if (state.selectedTotal + file.size > state.downloadLimit) {
      DoorWriteLn(session, PadRight(recordName, 12) + " skipped, you do not have the downloadlimit for that!");
      continue;
    }
    DoorWrite(session, PadRight(file.name, 12) + " (" + PadNumber(file.size, 7) + " bytes) select (Y/n/a/q)? ");
    switch (AskToSelect(state)) {
      case kKeyEnter:
        CopyDescription(state, AreaListPath(area, state.areaNumber, state.bbsDir, areaPath), file.name);
        DoorErase(session, kSelectPromptLength);
        state.downloadList += areaPath + file.name + "\r\n";
        ++state.selectedCount;
        DoorWrite(session, "Selected");
        state.selectedTotal += file.size;
        break;
      case 'N':
        DoorWrite(session, "Nope");
        break;
      default:   // Q
        DoorErase(session, kSelectPromptLength);
        DoorWrite(session, "Stopped the scan..");
        return ScanStep::kEnd;
    }
    DoorNewLine(session);
  }
  return ScanStep::kGoOn;
}

// Finishing: the lists closed, the totals, the logoff offer and the
// confirmation. True when the caller pressed Enter to send.
bool ConfirmSelection(DownloadState& state) {
  DoorSession& session = state.session;
  state.downloadList += ListingFile(state) + "\r\n";
  WriteOrFail(session, state.bbsDir + std::string(kDownloadListName), state.downloadList);
  AppendOrFail(session, ListingFile(state), CopiedLines(state.bbsDir + "TAGFTR.HUH"));

  DoorClearScreen(session);
  DoorWriteLn(session, "Total " + IntToStr(state.selectedTotal) + " bytes (" + IntToStr(state.selectedTotal / 1024) +
                           "kb) selected...");
  if (state.selectedTotal > 0)
    DoorWriteLn(session, TimeEstimateText(state.selectedTotal, CallerWord(session, exit_info::kBaudRate)));
  if (state.logoffAfterTransfer) {
    DoorNewLine(session);
    DoorWrite(session, "Logoff after all stuff is given to ya? (y/N) ");
    DoorWaitKey(session, "\rNY");
    bool yes = session.lastKey == 'Y';
    DoorWriteLn(session, yes ? "Yeah" : "Nope");
    DoorDelay(session, 500);
    if (!yes) state.logoffAfterTransfer = false;
  }
  DoorNewLine(session);
  DoorFlashPrompt(session, "<ENTER> to send, <A> to abort...", "\rA");
  DoorNewLine(session);
  DoorNewLine(session);
  if (session.lastKey == 'A') {
    DoorWriteLn(session, "Not downloading, so returning to bbs...");
    DoorDelay(session, 1000);
    return false;
  }
  return true;
}

// The start of a run: local values or the drop files.
void StartRun(DownloadState& state, const std::vector<std::string>& parameters) {
  DoorSession& session = state.session;
  if (!parameters.empty() && parameters[0] == "!") {
    session.local = true;
    session.statusLine = false;
    PutU16(session.exitInfo, exit_info::kDownloadLimit, kLocalDownloadLimit);
    return;
  }
  ReadTransferDropFiles(session);
}

}  // namespace

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
  for (char c : name)
    if (c == ':' || c == '\\' || c == '/' || static_cast<uint8_t>(c) < 32) return false;
  return true;
}

std::string TimeEstimateText(int64_t total, uint32_t speed) {
  if (speed == 0) speed = kDefaultSpeed;
  int64_t seconds = std::llround(static_cast<double>(total) / (speed / 8.0)) + 2;
  return "About " + TwoDigits(static_cast<unsigned>(seconds / 60)) + ":" +
         TwoDigits(static_cast<unsigned>(seconds % 60)) + " minutes at " + IntToStr(speed) + "bps";
}

void CopyDescription(DownloadState& state, std::string_view listPath, std::string_view name) {
  std::vector<uint8_t> bytes;
  int error = 0;
  if (!ReadFileBytes(listPath, &bytes, &error)) return;
  std::string text = DescriptionText(AsText(bytes), name);
  if (!text.empty()) AppendOrFail(state.session, ListingFile(state), text);
}

void AddNamesManually(DownloadState& state) {
  DoorSession& session = state.session;
  DoorClearScreen(session);
  DoorWriteLn(session, "You are about to enter the filenames you want to download!");
  DoorWriteLn(session, "They MUST be valid, they WILL be checked after you typed");
  DoorWriteLn(session, "them all!");
  DoorNewLine(session);
  DoorWriteLn(session, "Leave empty when ready!");

  std::string path = TagFile(state);
  std::vector<uint8_t> tags;
  int error = 0;
  if (!ReadFileBytes(path, &tags, &error)) {
    tags = NewTagFileHeader();
  }
  // New names go after the last whole record, so a piece left by an
  // interrupted write cannot shift every record behind it.
  tags.resize(std::max(kTagRecordSize, tags.size() / kTagRecordSize * kTagRecordSize), 0);
  for (;;) {
    DoorWrite(session, "Filename: ");
    std::string name = DoorReadLine(session, "", kTagNameLength);
    DoorNewLine(session);
    if (name.empty()) break;
    if (!IsPlainFileName(TrimTrailingBlanks(name))) {
      DoorWriteLn(session, "Refused: give a file name only, without a drive, \\, / or ..");
      continue;
    }
    const TagRecord record = TagNameRecord(name);
    tags.insert(tags.end(), record.begin(), record.end());
    if (!ReplaceFile(path, tags, &error)) RunTimeError(session, "cannot write", path, error);
  }
}

void ScanTaggedFiles(DownloadState& state) {
  DoorSession& session = state.session;
  DoorClearScreen(session);
  DoorWriteLn(session, "Scanning and selecting...");
  DoorWriteLn(session, "(maximum of " + IntToStr(state.downloadLimit) + " bytes)");
  DoorDelay(session, 500);
  DoorNewLine(session);
  if (IsPlainFile(std::string_view(state.tagDir + std::string(kNoScanFileName)))) return;

  uint16_t security = CallerWord(session, exit_info::kSecurity);
  for (size_t number = 1; number <= RecordCount(state.areas); ++number) {
    FileAreaRecord area = DecodeFileArea(RecordAt(state.areas, number));
    state.areaNumber = static_cast<uint16_t>(number);
    if (area.security > security) continue;
    switch (ScanArea(state, area)) {
      case ScanStep::kGoOn:
        break;
      case ScanStep::kEnd:
        return;
      case ScanStep::kRestart:
        number = 0;   // the loop's step makes it the first record again
        break;
    }
  }
}

void DownloadMain(DownloadState& state, const std::vector<std::string>& parameters) {
  DoorSession& session = state.session;
  LoadDoorConfig(session, &state.config);
  state.bbsDir = WithSeparator(session.env.bbsDir);
  state.tagDir = WithSeparator(ConfigText(state.config, config::kTagFileDir));
  state.logoffAfterTransfer = ConfigByte(state.config, config::kLogoffAfterTransfer) != 0;
  // Without DSZLOG a protocol would send the files and log nothing, and the
  // files would go out uncounted: the log then lives in the work directory,
  // and the protocol is told so.
  if (session.env.transferLog.value_or("").empty()) {
    session.env.transferLog = WorkDir() + "/DSZLOG.TXT";
    session.childEnvironment.emplace_back("DSZLOG", *session.env.transferLog);
  }
  WriteOrFail(session, state.bbsDir + std::string(kDownloadListName), "");

  StartRun(state, parameters);
  state.downloadLimit = static_cast<int64_t>(CallerWord(session, exit_info::kDownloadLimit)) * 1024;

  ScreenSetWindow(&session.screen, ScreenWindow{1, 2, kScreenColumns, kScreenRows});
  ScreenClearWindow(&session.screen);
  VideoWriteAt(session, 1, 1, 1, 7, std::string(kScreenColumns, ' '));

  state.protocol = SelectProtocol(
      session, TransferDirection::kDownload,
      DoorMacroValues(session, TransferDirection::kDownload, ConfigText(state.config, config::kUploadDir)));

  DoorClearScreen(session);
  WriteOrFail(session, ListingFile(state), CopiedLines(state.bbsDir + "TAGHDR.HUH"));
  std::optional<Catalog> areas = ReadCatalog(session, "FILES.RA", kFileAreaRecordSize);
  if (!areas) RunTimeError(session, "cannot open " + CatalogPath(session.env.bbsDir, "FILES.RA"));
  state.areas = std::move(*areas);
  VideoWriteAt(session, 2, 1, 1, 7, CallerName(session) + " is downloading");
  DoorWriteLn(session, "You are about to download sum files!");
  DoorWrite(session, "Do you want to add some filenames manually (y/N)? ");
  DoorWaitKey(session, "\rNY");
  bool manual = session.lastKey == 'Y';
  DoorWriteLn(session, manual ? "Yeah" : "Nope");
  DoorDelay(session, 500);
  if (manual) AddNamesManually(state);

  ScanTaggedFiles(state);
  if (!ConfirmSelection(state)) return;
  TransferAndSettle(state);
}

}  // namespace kvr
