// The files a caller sends during a download session (a bidirectional
// protocol): each received line of the transfer log is handed here, to be
// entered in the upload directory's FILES.BBS as the upload door would enter
// it (the download door's form: no conversion, no virus check).
#pragma once

#include "download/protocols.h"

namespace kvr {

struct DownloadState;

// Settles one received file (`file.path` upper-cased, `file.name` after its
// last "\"): its entry, today's uploads, the caller's uploads count and, for
// a file that is not a duplicate, `state.receivedTotal`.
void SettleReceivedFile(DownloadState& state, const LoggedFile& file);

}  // namespace kvr
