// The download door's second half: the protocol run over the download list,
// the transfer log read line by line (files sent: counter, activity log,
// today's downloads; files received: the upload processing), the caller's
// counters, the tag file deleted, the logoff countdown and the last key.
// Sizes are bytes, counters in the caller's record kilobytes.
#pragma once

#include "download/protocols.h"

namespace kvr {

struct DownloadState;

// Runs the transfer the caller confirmed and settles its results.
void TransferAndSettle(DownloadState& state);

// One sent file of the log: "Downloaded <name> <size> bytes" in the activity
// log and on screen, the counter in the FILES.BBS of the file's own
// directory, KVRTODAY.DWN, and the sent totals.
void SettleSentFile(DownloadState& state, const LoggedFile& file);

}  // namespace kvr
