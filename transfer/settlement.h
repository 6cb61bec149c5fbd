// What both transfer doors do with the results of a transfer: one walk over
// the transfer log with a handler for sent and one for received files, the
// settlement of a sent file (activity log, screen line, the FILES.BBS
// counter, today's downloads), and the caller's counters. Sizes are bytes;
// the caller's counters in EXITINFO.BBS are kilobytes and file counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "board/daily_log.h"
#include "board/transfer_log.h"

namespace kvr {

struct DoorSession;

// The files sent in one transfer.
struct SentFiles {
  uint32_t count = 0;
  int64_t total = 0;
};

// Passes every line of the log's text through ParseTransferLogLine by the
// door's rules (the carrier looked at per line) to the handler of its kind;
// other lines are passed over.
void WalkTransferLog(DoorSession& session, std::string_view log, TransferDirection direction,
                     std::string_view uploadDir, const std::function<void(const LoggedFile&)>& sent,
                     const std::function<void(const LoggedFile&)>& received);

// One sent file of the log: "Downloaded <name> <size> bytes" in the activity
// log and on screen, the counter in the FILES.BBS of the file's own
// directory, KVRTODAY.DWN, and `*sent`.
void SettleSentFile(DoorSession& session, const LoggedFile& file, SentFiles* sent);

// Raises the counter of `name` in `directory`'s FILES.BBS (RaiseDownloadCounter),
// continuing the caller's screen line with "... Updating FILES.BBS" and
// ending it. No FILES.BBS: the screen line ends, nothing else happens.
// FILES.BKP not writable (a CD-ROM): nothing changes and the line is not
// ended. A list that cannot be replaced ends the program with a run-time error.
void UpdateDownloadCounter(DoorSession& session, std::string_view directory, std::string_view name);

// Counts one transfer of `name` in the program directory's log; a failure
// ends the program with a run-time error. In the upload door, the upload log
// is left alone while no carrier is present.
void RecordTransfer(DoorSession& session, DailyLog log, std::string_view name);

// Adds `amount` to the caller's 32-bit counter at `offset` (exit_info offsets).
void AddToCaller(DoorSession& session, size_t offset, int64_t amount);

}  // namespace kvr
