// The doors' reading of KVR.CFG: where each door looks for it and what a
// missing or short file does to the run. The record is board/config_record.h.
#pragma once

#include "board/config_record.h"

namespace kvr {

struct DoorSession;

// The door start-up: builds the path in the program's directory (printed on
// the local screen for the lister and the download door), reads the record
// into `record` and copies the class colours into the session. The lister
// takes 590 bytes and accepts less; the transfer doors need all 591, and the
// upload door alone falls back to KVR.CFG in the current directory. A missing
// file logs and ends through FatalError; a short file ends the transfer doors
// with a run-time error.
void LoadDoorConfig(DoorSession& session, ConfigRecord* record);

}  // namespace kvr
