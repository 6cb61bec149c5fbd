// The start of a transfer door's run from the board's drop files.
#pragma once

namespace kvr {

struct DoorSession;

// Reads DORINFO1.DEF (the port line) and EXITINFO.BBS (the caller's record)
// with the status line off. Without an EXITINFO.BBS the run ends quietly
// (exit code 0), with a line in RA.LOG and the file's path for the sysop.
void ReadTransferDropFiles(DoorSession& session);

}  // namespace kvr
