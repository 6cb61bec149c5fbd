// The transfer and its results; see transfer.h.
#include "download/transfer.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "board/exit_info.h"
#include "board/file_names.h"
#include "door/activity_log.h"
#include "door/config.h"
#include "door/console.h"
#include "door/serial.h"
#include "door/session.h"
#include "download/logoff.h"
#include "download/selection.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/screen.h"
#include "platform/text.h"
#include "transfer/protocols.h"
#include "transfer/received.h"
#include "transfer/settlement.h"

namespace kvr {
namespace {

void RemoveIfPresent(std::string_view path) {
  int error = 0;
  if (IsPlainFile(path)) RemoveFile(path, &error);
}

// Reads the transfer log; false when there is none to read.
bool ReadDownloadLog(const DoorSession& session, std::string* text) {
  std::string path = session.env.transferLog.value_or("");
  int error = 0;
  return !path.empty() && ReadTransferLog(path, text, &error);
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
  if (!ReadDownloadLog(session, &log)) {
    DoorWriteLn(session, "Did not download nothing...");
  } else {
    std::string uploadDir = ConfigText(state.config, config::kUploadDir);
    const std::vector<FileIdentity> offered = OfferedFiles(state);
    SentFiles sent;
    WalkTransferLog(
        session, log, TransferDirection::kDownload, uploadDir,
        [&](const LoggedFile& file) {
          if (WasOffered(offered, file.path)) SettleSentFile(session, file, &sent);
        },
        [&](const LoggedFile& file) {
          SettleReceivedDownload(session, state.config, file.path, file.name, &state.receivedTotal);
        });
    state.sentCount = static_cast<uint16_t>(sent.count);
    state.sentTotal = sent.total;
    RemoveIfPresent(session.env.transferLog.value_or(""));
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
