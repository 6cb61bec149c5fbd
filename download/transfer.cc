// The transfer and its results; see transfer.h.
#include "download/transfer.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "door/activity_log.h"
#include "door/config.h"
#include "door/console.h"
#include "door/exit_info.h"
#include "door/serial.h"
#include "door/session.h"
#include "door/text.h"
#include "download/counters.h"
#include "download/daily_log.h"
#include "download/logoff.h"
#include "download/received_file.h"
#include "download/selection.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/screen.h"
#include "upload/received.h"

namespace kvr {
namespace {

// A transfer log holds one short line per file; anything past this is not
// a log of ours.
constexpr size_t kLogLimit = 16 * 1024 * 1024;

void AddToCaller(DoorSession& session, size_t offset, int64_t amount) {
  PutI32(session.exitInfo, offset, static_cast<int32_t>(GetI32(session.exitInfo, offset) + amount));
}

void RemoveIfPresent(std::string_view path) {
  int error = 0;
  if (IsPlainFile(path)) RemoveFile(path, &error);
}

// Reads the transfer log; false when there is none to read.
bool ReadTransferLog(std::string* text) {
  std::string path = TransferLogPath();
  std::vector<uint8_t> bytes;
  int error = 0;
  if (path.empty() || !ReadFileBytes(path, &bytes, &error, kLogLimit)) return false;
  text->assign(bytes.begin(), bytes.end());
  return true;
}

// The files the caller selected, from the lines of the download list. A sent
// line counts only for one of them: the protocol's log names paths, and a
// log naming a file the door never offered (outside every area) must not
// raise that file's counter or the caller's.
std::vector<FileIdentity> OfferedFiles(const DownloadState& state) {
  std::vector<FileIdentity> offered;
  for (const std::string& line : TextLines(state.downloadList))
    if (std::optional<FileIdentity> identity = IdentityOf(line)) offered.push_back(*identity);
  return offered;
}

bool WasOffered(const std::vector<FileIdentity>& offered, std::string_view pathText) {
  std::optional<FileIdentity> identity = IdentityOf(pathText);
  return identity && std::find(offered.begin(), offered.end(), *identity) != offered.end();
}

}  // namespace

void SettleSentFile(DownloadState& state, const LoggedFile& file) {
  DoorSession& session = state.session;
  std::string text = "Downloaded " + PadRight(file.name, 13) + " " + PadNumber(file.size, 8) + " bytes";
  WriteActivityLog(session, text);
  DoorWrite(session, text + " ");
  UpdateDownloadCounter(session, DirectoryOfPath(file.path), file.name);
  RecordTransfer(session, DailyLog::kDownloads, file.name);
  ++state.sentCount;
  state.sentTotal += file.size;
}

void TransferAndSettle(DownloadState& state) {
  DoorSession& session = state.session;
  DoorWriteLn(session, "Activating protocol...");
  DoorNewLine(session);
  DoorDelay(session, 500);
  ScreenClearWindow(&session.screen);
  DoorFlush(session);

  RunProtocol(session, TransferDirection::kDownload, state.protocol, ConfigText(state.config, config::kProtocolDir));
  if (!CarrierPresent(session)) session.local = true;
  // A caller who hangs up now no longer ends the run before the results are in.
  session.carrierWatch = false;

  DoorClearScreen(session);
  DoorWriteLn(session, "Checking download and updating FILES.BBS (if needed)...");
  DoorNewLine(session);
  state.sentCount = 0;
  state.sentTotal = 0;
  std::string log;
  if (!ReadTransferLog(&log)) {
    DoorWriteLn(session, "Did not download nothing...");
  } else {
    std::string uploadDir = ConfigText(state.config, config::kUploadDir);
    const std::vector<FileIdentity> offered = OfferedFiles(state);
    for (const std::string& line : TextLines(log)) {
      LoggedFile file = ParseTransferLogLine(line, TransferDirection::kDownload, uploadDir, CarrierPresent(session));
      switch (file.kind) {
        case LogLineKind::kSent:
          if (WasOffered(offered, file.path)) SettleSentFile(state, file);
          break;
        case LogLineKind::kReceived:
          SettleReceivedFile(state, file);
          break;
        case LogLineKind::kOther:
          break;
      }
    }
    RemoveIfPresent(TransferLogPath());
    DoorNewLine(session);
    DoorWriteLn(session, "Downloaded " + IntToStr(state.sentTotal) + " bytes in " + IntToStr(state.sentCount) +
                             " files");

    int64_t downloadK = state.sentTotal / 1024;
    AddToCaller(session, exit_info::kDownloads, state.sentCount);
    AddToCaller(session, exit_info::kDownloadsK, downloadK);
    AddToCaller(session, exit_info::kTodayK, downloadK);
    AddToCaller(session, exit_info::kUploadsK, state.receivedTotal / 1024);

    RemoveIfPresent(state.tagDir + std::string(kTagFileName));
    RemoveIfPresent(state.tagDir + std::string(kNoScanFileName));
  }

  LogoffCountdown(session, state.logoffAfterTransfer);
  DoorWrite(session, "ENTER");
  if (CarrierPresent(session)) DoorWaitKey(session, "\r");
}

}  // namespace kvr
