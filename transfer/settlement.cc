// The results of a transfer; see settlement.h.
#include "transfer/settlement.h"

#include <string>

#include "board/file_list_update.h"
#include "door/activity_log.h"
#include "door/console.h"
#include "door/serial.h"
#include "door/session.h"
#include "platform/bytes.h"
#include "platform/names.h"
#include "platform/text.h"

namespace kvr {

// Handlers run at once, in log order, so they may add to totals kept by the caller. Both must be
// set even if one kind is not expected, since calling an empty std::function throws.
void WalkTransferLog(DoorSession& session, std::string_view log, TransferDirection direction,
                     std::string_view uploadDir, const std::function<void(const LoggedFile&)>& sent,
                     const std::function<void(const LoggedFile&)>& received) {
  for (const std::string& line : TextLines(log)) {
    LoggedFile file = ParseTransferLogLine(line, direction, uploadDir, CarrierPresent(session));
    switch (file.kind) {
      case LogLineKind::kSent:
        sent(file);
        break;
      case LogLineKind::kReceived:
        received(file);
        break;
      case LogLineKind::kOther:
        break;
    }
  }
}

void SettleSentFile(DoorSession& session, const LoggedFile& file, SentFiles* sent) {
  std::string text = "Downloaded " + PadRight(file.name, 13) + " " + PadNumber(file.size, 8) + " bytes";
  WriteActivityLog(session, text);
  // The trailing blank leaves the screen line open for UpdateDownloadCounter, which continues it,
  // so this write has to come first.
  DoorWrite(session, text + " ");
  UpdateDownloadCounter(session, DirectoryOfPath(file.path), file.name);
  RecordTransfer(session, DailyLog::kDownloads, file.name);
  ++sent->count;
  sent->total += file.size;
}

void UpdateDownloadCounter(DoorSession& session, std::string_view directory, std::string_view name) {
  std::string list;
  int error = 0;
  switch (RaiseDownloadCounter(directory, name, &list, &error)) {
    case CounterUpdate::kNoList:
      DoorNewLine(session);
      return;
    case CounterUpdate::kNoBackup:
      return;
    case CounterUpdate::kUpdated:
      DoorWrite(session, "... Updating FILES.BBS");
      DoorNewLine(session);
      return;
    case CounterUpdate::kListNotWritten:
      DoorWrite(session, "... Updating FILES.BBS");
      // The program ends here, so the calls that follow in SettleSentFile, today's log and the
      // totals, are not reached.
      RunTimeError(session, "cannot write", list, error);
  }
}

void RecordTransfer(DoorSession& session, DailyLog log, std::string_view name) {
  // Both the door and the log must match: the download door counts a received file with or without
  // a carrier, and downloads are counted in either door.
  if (session.program == DoorProgram::kUpload && log == DailyLog::kUploads && !CarrierPresent(session)) return;
  std::string path = session.programDir + std::string(DailyLogName(log));
  int error = 0;
  if (!RecordTransferAt(path, name, &error)) RunTimeError(session, "cannot update", path, error);
}

// The amount is added as it is, so the caller must already have converted bytes to the counter's
// own unit. A negative amount lowers the counter.
void AddToCaller(DoorSession& session, size_t offset, int64_t amount) {
  PutI32(session.exitInfo, offset, static_cast<int32_t>(GetI32(session.exitInfo, offset) + amount));
}

}  // namespace kvr
