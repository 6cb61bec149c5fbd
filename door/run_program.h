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

// Runs `program` with `parameters` and waits for it. The caller releases the
// serial port around it itself. In a transfer door watching the carrier of a
// caller who is there, a hang-up while the child runs ends the child (SIGHUP,
// then SIGKILL after kHangUpGraceMs) and the result is that of its end. `swapOptions`, `neededMemory` and
// `newEnvironment` have no effect on Linux (the child always gets a copy of
// the environment).
uint16_t RunProgram(DoorSession& session, std::string_view program, std::string_view parameters,
                    uint16_t swapOptions, uint16_t neededMemory, bool newEnvironment);

}  // namespace kvr
