// The download door's second half: the protocol run over the download list,
// the transfer log read line by line (files sent: counter, activity log,
// today's downloads; files received: the upload processing), the caller's
// counters, the tag file deleted, the logoff countdown and the last key.
// Sizes are bytes, counters in the caller's record kilobytes.
#pragma once

namespace kvr {

struct DownloadState;

// Runs the transfer the caller confirmed and settles its results.
void TransferAndSettle(DownloadState& state);

}  // namespace kvr
