// The upload door's flow; see reception.h. After the protocol has run, a
// caller who hangs up no longer ends the run: the files that arrived are
// still checked, listed and counted, and nobody is waited for.
#include "upload/reception.h"

#include <span>
#include <string>

#include "board/exit_info.h"
#include "board/file_names.h"
#include "door/console.h"
#include "door/serial.h"
#include "door/session.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/screen.h"
#include "platform/text.h"
#include "transfer/drop_file_start.h"
#include "transfer/received.h"
#include "transfer/safe_names.h"
#include "transfer/settlement.h"

namespace kvr {
namespace {

// Door mode up to the protocol run; false when the caller aborted.
bool ReceiveFromCaller(UploadRun& run) {
  DoorSession& session = run.session;
  ReadTransferDropFiles(session);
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

  const ProtocolEntry protocol = SelectProtocol(session, TransferDirection::kUpload,
                                                DoorMacroValues(session, TransferDirection::kUpload, run.uploadDir));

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
// The directory's own FILES.BBS and FILES.BKP are the area's list, not
// files to add, and a file whose path a log line cannot hold is left alone.
void ListLocalFiles(UploadRun& run, std::string_view mask, std::string_view logPath) {
  DoorSession& session = run.session;
  session.local = true;
  run.uploadDir = CurrentDirectory() + "\\";
  std::string log;
  std::string listFiles;
  if (!mask.empty()) {
    for (const DirEntry& entry : FindFiles(mask, kAttrArchive)) {
      if ((entry.attr & kAttrDirectory) != 0) continue;
      const std::string path = run.uploadDir + entry.name;
      if (IsBoardFileName(entry.name)) {
        listFiles += " " + entry.name;
      } else if (!LoggablePath(path)) {
        run.localNotes.push_back(run.uploadDir + PrintableName(entry.name) +
                                 ": a blank or byte 255 in the path, skipped");
      } else {
        DoorWriteLn(session, path);
        log += LocalLogLine(run.uploadDir, entry.name);
      }
    }
  }
  if (!listFiles.empty()) run.localNotes.push_back("Skipped the area's own list:" + listFiles);
  int error = 0;
  if (!AppendFileBytes(logPath, AsBytes(log), &error))
    RunTimeError(session, "cannot write", logPath, error);
}

void ProcessTransferLog(UploadRun& run, std::string_view logPath) {
  DoorSession& session = run.session;
  run.sentCount = 0;
  run.sentTotal = 0;
  DoorClearScreen(session);
  DoorWriteLn(session, "Checking the upload NOW.. hang on...");
  DoorNewLine(session);
  for (const std::string& note : run.localNotes) DoorWriteLn(session, note);
  if (logPath.empty() || !IsPlainFile(logPath)) return;
  std::string text;
  int error = 0;
  if (!ReadTransferLog(logPath, &text, &error)) RunTimeError(session, "reading", logPath, error);
  SentFiles sent;
  WalkTransferLog(
      session, text, TransferDirection::kUpload, run.uploadDir,
      [&](const LoggedFile& file) { SettleSentFile(session, file, &sent); },
      [&](const LoggedFile& file) {
        ProcessUploadedFile(session, run.archive, run.uploadDir, file.path, file.name, &run.uploadTotal);
      });
  run.sentCount = sent.count;
  run.sentTotal = sent.total;
}

void EndRun(UploadRun& run) {
  DoorSession& session = run.session;
  DoorNewLine(session);
  DoorNewLine(session);
  DoorWrite(session, "Jump on ENTER");
  if (SomeoneToAnswer(session)) DoorWaitKey(session, "\r");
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

void RunUploadDoor(UploadRun& run, const std::vector<std::string>& parameters) {
  DoorSession& session = run.session;
  run.uploadTotal = 0;
  LoadDoorConfig(session, &run.config);
  // Only now is the session remote: a missing configuration ends the door
  // before it touches the caller's line.
  session.local = false;
  run.archive = ArchiveSettingsFrom(run.config);
  run.uploadDir = ConfigText(run.config, config::kUploadDir);

  const std::string logPath = session.env.transferLog.value_or("");
  int error = 0;
  if (logPath.empty()) RunTimeError(session, "DSZLOG is not set");
  if (!WriteFileBytes(logPath, {}, &error)) RunTimeError(session, "cannot create", logPath, error);

  if (!parameters.empty() && parameters[0] == "!") {
    ListLocalFiles(run, parameters.size() > 1 ? parameters[1] : std::string(), logPath);
  } else if (!ReceiveFromCaller(run)) {
    EndRun(run);
  }
  ProcessTransferLog(run, logPath);
  EndRun(run);
}

}  // namespace kvr
