// The upload door's flow; see reception.h. After the protocol has run, a
// caller who hangs up no longer ends the run: the files that arrived are
// still checked, listed and counted, and nobody is waited for.
#include "upload/reception.h"

#include <cstdlib>
#include <span>

#include "door/activity_log.h"
#include "door/console.h"
#include "door/exit_info.h"
#include "door/serial.h"
#include "door/session.h"
#include "door/text.h"
#include "download/counters.h"
#include "download/daily_log.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/screen.h"
#include "upload/received.h"

namespace kvr {
namespace {

// A transfer log holds one short line per file; anything past this is not a log of ours.
constexpr size_t kLogLimit = 16 * 1024 * 1024;

void AddToCaller(DoorSession& session, size_t offset, int64_t amount) {
  PutI32(session.exitInfo, offset, static_cast<int32_t>(GetI32(session.exitInfo, offset) + amount));
}

std::string NumberPadded(int64_t value, size_t width) {
  std::string text = IntToStr(value);
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Somebody can answer a question: the caller on line, or the sysop of a local run.
bool SomeoneToAsk(UploadRun& run) { return run.localRun || CarrierPresent(run.session); }

// Door mode up to the protocol run; false when the caller aborted.
bool ReceiveFromCaller(UploadRun& run) {
  DoorSession& session = run.session;
  ReadDorInfo(session, "1");
  session.statusLine = false;
  if (!LoadExitInfo(session)) {
    WriteActivityLog(session, "unable to open EXITINFO.BBS");
    EndProgram(session, 0);
  }
  if (!CarrierPresent(session)) session.local = true;

  ScreenSetWindow(&session.screen, ScreenWindow{1, 2, kScreenColumns, kScreenRows});
  ScreenClearWindow(&session.screen);
  VideoWriteAt(session, 1, 1, 1, 7, std::string(kScreenColumns, ' '));
  DoorClearScreen(session);

  DoorWriteLn(session, "You are about to upload one (or more) file(s)...");
  DoorNewLine(session);
  DoorWrite(session, "Do you want your upload's to be private (y/N) ");
  DoorWaitKey(session, "\rNY");
  const bool privateUpload = session.lastKey == 'Y';
  DoorWriteLn(session, privateUpload ? "Yeah" : "Nope");
  DoorDelay(session, 500);
  if (privateUpload) run.uploadDir = ConfigText(run.config, config::kPrivateUploadDir);

  MacroValues macros;
  macros.uploadDir = run.uploadDir;
  const char* ra = std::getenv("RA");
  macros.logPath = AddBackslash(ra != nullptr ? ra : "") + "DSZ.LOG";
  macros.baud = session.local ? 0 : GetU16(session.exitInfo, exit_info::kBaudRate);
  const ProtocolEntry protocol = SelectProtocol(session, TransferDirection::kUpload, macros);

  DoorNewLine(session);
  DoorNewLine(session);
  const int64_t free = DiskFree(run.uploadDir.empty() ? std::string(".") : run.uploadDir).value_or(0);
  DoorWriteLn(session, "About " + IntToStr(free) + "bytez free on uploaddisk");
  DoorWrite(session, "Press ENTER to upload or \"A\" to abort..");
  DoorWaitKey(session, "\rA");
  DoorNewLine(session);
  DoorNewLine(session);
  if (session.lastKey == 'A') return false;

  DoorNewLine(session);
  ScreenClearWindow(&session.screen);
  DoorFlush(session);
  RunProtocol(session, TransferDirection::kUpload, protocol, ConfigText(run.config, config::kProtocolDir));
  // The files that came are processed even when the caller has gone meanwhile.
  if (!CarrierPresent(session)) session.local = true;
  session.carrierWatch = false;
  return true;
}

// Local mode: the matching files of the current directory become the log.
void ListLocalFiles(UploadRun& run, std::string_view mask, std::string_view logPath) {
  DoorSession& session = run.session;
  session.local = true;
  run.uploadDir = CurrentDirectory() + "\\";
  std::string log;
  if (!mask.empty()) {
    for (const DirEntry& entry : FindFiles(mask, kAttrArchive)) {
      if ((entry.attr & kAttrDirectory) != 0) continue;
      DoorWriteLn(session, run.uploadDir + entry.name);
      log += LocalLogLine(run.uploadDir, entry.name);
    }
  }
  int error = 0;
  if (!AppendFileBytes(logPath, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(log.data()), log.size()),
                       &error))
    RunTimeError(session, "cannot write", logPath, error);
}

void SettleSent(UploadRun& run, const LoggedFile& file) {
  DoorSession& session = run.session;
  const std::string text = "Downloaded " + PadRight(file.name, 13) + " " + NumberPadded(file.size, 8) + " bytes";
  WriteActivityLog(session, text);
  DoorWrite(session, text + " ");
  UpdateDownloadCounter(session, DirectoryOfPath(file.path), file.name);
  RecordTransfer(session, DailyLog::kDownloads, file.name);
  ++run.sentCount;
  run.sentTotal += file.size;
}

void ProcessTransferLog(UploadRun& run, std::string_view logPath) {
  DoorSession& session = run.session;
  run.sentCount = 0;
  run.sentTotal = 0;
  DoorClearScreen(session);
  DoorWriteLn(session, "Checking the upload NOW.. hang on...");
  DoorNewLine(session);
  std::vector<uint8_t> bytes;
  int error = 0;
  if (logPath.empty() || !IsPlainFile(logPath)) return;
  if (!ReadFileBytes(logPath, &bytes, &error, kLogLimit)) RunTimeError(session, "reading", logPath, error);
  const std::string text(bytes.begin(), bytes.end());
  for (const std::string& line : TextLines(text)) {
    LoggedFile file = ResolveTransferLogLine(line, run.uploadDir, CarrierPresent(session));
    switch (file.kind) {
      case LogLineKind::kSent:
        SettleSent(run, file);
        break;
      case LogLineKind::kReceived:
        ProcessUploadedFile(session, run.archive, run.uploadDir, file.path, file.name, &run.uploadTotal);
        break;
      case LogLineKind::kOther:
        break;
    }
  }
}

void EndRun(UploadRun& run) {
  DoorSession& session = run.session;
  DoorNewLine(session);
  DoorNewLine(session);
  DoorWrite(session, "Jump on ENTER");
  if (SomeoneToAsk(run)) DoorWaitKey(session, "\r");
  DoorNewLine(session);
  DoorWriteLn(session, "Returning to bbs...");
  DoorDelay(session, 1000);
  AddToCaller(session, exit_info::kUploadsK, run.uploadTotal / 1024);
  AddToCaller(session, exit_info::kDownloadsK, run.sentTotal / 1024);
  AddToCaller(session, exit_info::kDownloads, run.sentCount);
  // The exit handler writes EXITINFO.BBS back when it was read (door mode).
  EndProgram(session, 0);
}

}  // namespace

std::string LocalLogLine(std::string_view uploadDir, std::string_view name) {
  return "Z " + std::string(uploadDir) + std::string(name) + " \r\n";
}

LoggedFile ResolveTransferLogLine(std::string_view line, std::string_view uploadDir, bool carrierPresent) {
  LoggedFile file = ParseTransferLogLine(line, TransferDirection::kUpload, uploadDir, carrierPresent);
  if (file.kind != LogLineKind::kOther) return file;
  const LogLineText text = ClassifyTransferLogLine(line, TransferDirection::kUpload, uploadDir, carrierPresent);
  if (text.kind != LogLineKind::kReceived || text.path.empty()) return file;
  std::string normal = UpperCase(line);
  for (char& ch : normal)
    if (ch == '/') ch = '\\';
  const size_t start = normal.find(text.path);
  if (start == std::string::npos) return file;
  // Longest first: the piece up to the end of the line, then up to each blank before it.
  const std::string rest = normal.substr(start);
  std::vector<size_t> ends;
  for (size_t at = text.path.size(); at < rest.size(); ++at)
    if (rest[at] == ' ') ends.push_back(at);
  ends.push_back(rest.size());
  for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
    std::string candidate = rest.substr(0, *end);
    while (!candidate.empty() && candidate.back() == ' ') candidate.pop_back();
    if (candidate.size() <= text.path.size() || candidate.find_first_of("*?") != std::string::npos) continue;
    if (!IsPlainFile(candidate)) continue;
    file.kind = LogLineKind::kReceived;
    file.path = candidate;
    file.name = candidate.substr(candidate.find_last_of('\\') + 1);
    return file;
  }
  return file;
}

void RunUploadDoor(UploadRun& run, const std::vector<std::string>& parameters) {
  DoorSession& session = run.session;
  session.local = false;
  run.uploadTotal = 0;
  LoadDoorConfig(session, &run.config);
  run.archive = ArchiveSettingsFrom(run.config);
  run.uploadDir = ConfigText(run.config, config::kUploadDir);

  const std::string logPath = TransferLogPath();
  int error = 0;
  if (logPath.empty()) RunTimeError(session, "DSZLOG is not set");
  if (!WriteFileBytes(logPath, {}, &error)) RunTimeError(session, "cannot create", logPath, error);

  if (!parameters.empty() && parameters[0] == "!") {
    run.localRun = true;
    ListLocalFiles(run, parameters.size() > 1 ? parameters[1] : std::string(), logPath);
  } else if (!ReceiveFromCaller(run)) {
    EndRun(run);
  }
  ProcessTransferLog(run, logPath);
  EndRun(run);
}

}  // namespace kvr
