// The BBS activity log RA.LOG: one line per logged event, appended in one
// write so that lines of several nodes never mix:
//   "> " DD-MM-YY " " HH:MM:SS <program tag> message, cut at 255 characters.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"

namespace kvr {

struct DoorSession;
enum class DoorProgram;

// " ZRP1 " for the lister and the upload door, " KVR " for the download door.
std::string_view ProgramTag(DoorProgram program);

// The line as written, without its CR LF.
std::string ActivityLogLine(DoorProgram program, const LocalDateTime& when, std::string_view message);

// Appends the line for `message` to RA.LOG in the session's BBS directory, creating the file when
// missing; a failure ends the program with a run-time error.
void WriteActivityLog(DoorSession& session, std::string_view message);

// The same without the run-time error (for reporting a run-time error itself).
bool TryWriteActivityLog(const DoorSession& session, std::string_view message, int* error);

}  // namespace kvr
