// The logoff countdown; see logoff.h.
#include "download/logoff.h"

#include <cstdint>
#include <string>

#include "door/console.h"
#include "door/serial.h"
#include "door/session.h"

namespace kvr {
namespace {

constexpr std::string_view kAnimation = ".oO";

// The farewell and the hang-up.
void HangUpCaller(DoorSession& session) {
  // The pause before the hang-up gives the farewell time to reach the caller; dropping the line at
  // once could cut it off.
  DoorClearScreen(session);
  DoorShowFile(session, session.programDir + "GOODBYE.ANS");
  DoorHeaderLine(session);
  DoorDelay(session, 1000);
  HangUpLine(session);
  DoorDelay(session, 1000);
}

}  // namespace

void LogoffCountdown(DoorSession& session, bool logoffAfterTransfer) {
  if (!logoffAfterTransfer) return;
  DoorNewLine(session);
  DoorWriteLn(session, "Keeping your carrier high for 10 seconds but after that...");
  DoorWrite(session, "(smash \"A\" to abort,\"!\" for logoff)  ");

  uint8_t count = kCountdownSteps;
  DoorSetColor(session, 7, 0);
  uint8_t key = 0;
  do {
    for (char frame : kAnimation) {
      DoorWritePlain(session, std::string{'\b', frame});
      DoorDelay(session, kCountdownFrameMs);
    }
    // Written without a backspace, so the cursor ends one column further on. The next step's first
    // backspace goes back over this "O" only, and the row of "O"s grows by one each step.
    DoorWritePlain(session, kAnimation.substr(kAnimation.size() - 1));
    --count;
    // Keys are looked at once per step, after three frames of 333 ms: one typed at 1500 ms is
    // taken at 1998 ms.
    if (DoorKeyPressed(session)) {
      key = DoorReadKey(session);
      if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
    }
  } while (count > 0 && key != '!' && key != 'A');

  if (key != 'A') HangUpCaller(session);
  DoorNewLine(session);
}

}  // namespace kvr
