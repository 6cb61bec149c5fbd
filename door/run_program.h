// Child programs: finding a program, running batch files through the command
// interpreter, redirections written into the parameter text, and the 16-bit
// result (high byte how the child ended or why it did not start, low byte
// its exit code or the error number). The child gets a copy of the
// environment, the caller's line as its KVR_COMn, and the local console as
// its standard streams; the door's screen and files are as before afterwards.
// On Linux every child runs in a process of its own: the swap options and
// the needed memory have no effect, and the results 01nnh (no room) and
// 05nnh (swap failure) never occur.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/program_search.h"

namespace kvr {

struct DoorSession;

// The binary name of the command interpreter installed beside the doors,
// which the doors put in COMSPEC when it is unset.
constexpr std::string_view kInterpreterName = "kvr_cmd";

// How long a transfer door's command still runs after the caller hung up
// while the results are settled: an unpack or a virus check normally ends
// well within it; one that does not end is then stopped. $KVR_SETTLE_LIMIT
// gives other seconds, for a board whose checks take longer.
constexpr int kSettlingHangUpNoticeMs = 30000;

// The settling notice in milliseconds that a $KVR_SETTLE_LIMIT text gives:
// decimal seconds from 1; unset, empty, 0 or anything else gives the default
// (a check cut short at the hang-up could leave an upload unchecked).
int SettlingNoticeFromText(const char* text);

// Runs `program` with `parameters` and waits for it. The caller releases the
// serial port around it itself. In a transfer door, a hang-up of a caller who
// was there at the start ends the child (SIGHUP after the session's
// protocolNoticeMs, or its settlingNoticeMs once the carrier is no longer
// watched, then SIGKILL after kHangUpGraceMs), and so does the door's own
// ending signal, passed on to the child at once; once the door has such a
// signal, no child starts (kRunNotStarted with EINTR). The result is that of
// the child's end.
// `swapOptions`, `neededMemory` and `newEnvironment` have no effect on Linux
// (the child always gets a copy of the environment).
uint16_t RunProgram(DoorSession& session, std::string_view program, std::string_view parameters,
                    uint16_t swapOptions, uint16_t neededMemory, bool newEnvironment);

}  // namespace kvr
