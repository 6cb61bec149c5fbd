// kvr_smoke: the door runtime on its own. Starts as the lister does (the
// configuration, then "!" for a local run or the drop files), clears the
// screen with the header line, writes a coloured line, reads a name, raises
// the caller's upload counter, then echoes key codes until "q".
#include "board/exit_info.h"
#include "door/activity_log.h"
#include "door/config.h"
#include "door/console.h"
#include "door/serial.h"
#include "door/session.h"
#include "platform/bytes.h"
#include "platform/text.h"

namespace {

void SmokeRun(kvr::DoorSession& session, int argc, char** argv) {
  using namespace kvr;
  ConfigRecord config;
  LoadDoorConfig(session, &config);
  if (argc > 1 && std::string_view(argv[1]) == "!") {
    session.statusLine = false;
    PutShortString(session.exitInfo, exit_info::kUserName, exit_info::kNameLength, "Qel");
  } else {
    ReadDorInfo(session, "1");
    if (!LoadExitInfo(session)) {
      WriteActivityLog(session, "unable to open EXITINFO.BBS");
      FatalError(session, "Unable to open EXITINFO.BBS");
    }
    session.statusLine = true;
  }
  DoorClearScreen(session);
  DoorWriteLn(session, "Ab1 x");
  DoorWrite(session, "Name: ");
  std::string name = DoorReadLine(session, "", 20);
  DoorNewLine(session);
  DoorWriteLn(session, "Hello " + name);
  PutI32(session.exitInfo, exit_info::kUploads, GetI32(session.exitInfo, exit_info::kUploads) + 1);
  DoorWriteLn(session, "Keys (q ends):");
  for (;;) {
    uint8_t key = DoorReadKey(session);
    DoorWriteLn(session, "KEY " + IntToStr(key));
    if (key == 'q') break;
  }
  DoorWriteLn(session, "Bye");
}

}  // namespace

int main(int argc, char** argv) {
  kvr::DoorSession session;
  kvr::DoorInit(session, kvr::DoorProgram::kLister, kvr::ProcessEnvironment());
  return kvr::RunDoor(session, [&] { SmokeRun(session, argc, argv); });
}
