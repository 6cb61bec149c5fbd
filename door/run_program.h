// Child programs: finding a program, running batch files through the command
// interpreter, redirections written into the parameter text, and the 16-bit
// result (high byte how the child ended or why it did not start, low byte
// its exit code or the error number). The child gets a copy of the
// environment, the caller's line as its KVR_COMn, and the local console as
// its standard streams; the door's screen and files are as before afterwards.
#pragma once

#include <cstdint>
#include <string_view>

namespace kvr {

struct DoorSession;

// Result classes in the high byte.
constexpr uint16_t kRunNormal = 0x0000;        // low byte: exit code
constexpr uint16_t kRunBreak = 0x0100;         // ended by an interrupt signal
constexpr uint16_t kRunCriticalError = 0x0200; // ended by another signal
constexpr uint16_t kRunNotFound = 0x0200;      // program not found
constexpr uint16_t kRunBadName = 0x0203;       // wildcards or no file part
constexpr uint16_t kRunNoInterpreter = 0x0207;
constexpr uint16_t kRunNoSwapSpace = 0x0101;
constexpr uint16_t kRunRedirectionError = 0x0600;
constexpr uint16_t kRunNotStarted = 0x0300;    // low byte: the error number

// Runs `program` with `parameters` and waits for it. The caller releases the
// serial port around it itself.
uint16_t RunProgram(DoorSession& session, std::string_view program, std::string_view parameters,
                    uint16_t swapOptions, uint16_t neededMemory, bool newEnvironment);

}  // namespace kvr
