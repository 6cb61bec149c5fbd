// The activity log; see activity_log.h.
#include "door/activity_log.h"

#include "door/session.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kvr {

// The spaces on both sides belong to the tag, since ActivityLogLine puts nothing else between the
// time and the message.
std::string_view ProgramTag(DoorProgram program) {
  return program == DoorProgram::kDownload ? " KVR " : " ZRP1 ";
}

std::string ActivityLogLine(DoorProgram program, const LocalDateTime& when, std::string_view message) {
  std::string line = "> " + DateString(when) + " " + TimeString(when);
  line += ProgramTag(program);
  return JoinText(line, message);
}

bool TryWriteActivityLog(const DoorSession& session, std::string_view message, int* error) {
  // CR LF is added after the cut to 255 characters, so an overlong message still ends its own
  // line.
  std::string line = ActivityLogLine(session.program, NowLocal(), message) + "\r\n";
  return AppendFileBytes(BbsFile(session.env.bbsDir, "RA.LOG"), AsBytes(line), error);
}

// Code that reports a run-time error calls TryWriteActivityLog instead: from here, an unwritable
// log would raise a second error inside the first.
void WriteActivityLog(DoorSession& session, std::string_view message) {
  int error = 0;
  if (!TryWriteActivityLog(session, message, &error))
    RunTimeError(session, "cannot append to", BbsFile(session.env.bbsDir, "RA.LOG"), error);
}

}  // namespace kvr
