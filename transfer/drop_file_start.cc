// The transfer doors' start from the drop files; see drop_file_start.h.
#include "transfer/drop_file_start.h"

#include "board/exit_info.h"
#include "door/activity_log.h"
#include "door/session.h"
#include "platform/names.h"

namespace kvr {

void ReadTransferDropFiles(DoorSession& session) {
  ReadDorInfo(session, "1");
  session.statusLine = false;
  if (!LoadExitInfo(session)) {
    WriteActivityLog(session, "unable to open EXITINFO.BBS");
    NoteForSysop(session, "unable to open EXITINFO.BBS: " + HostPath(ExitInfoPath(session.env.bbsDir)));
    EndProgram(session, 0);
  }
}

}  // namespace kvr
