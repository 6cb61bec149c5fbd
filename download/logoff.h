// The logoff countdown at the end of a download run: ten steps of about one
// second each with the ".oO" animation, in which the caller cancels with "A"
// or hurries the hang-up with "!"; then the farewell screen GOODBYE.ANS of
// the program directory and a DTR drop (on a socket or stdio line this ends
// the connection). Times are milliseconds.
#pragma once

namespace kvr {

struct DoorSession;

// The number of steps and the pause after each character of ".oO".
constexpr int kCountdownSteps = 10;
constexpr int kCountdownFrameMs = 333;

// Runs the countdown when `logoffAfterTransfer` is on (the sysop's switch,
// left on only when the caller accepted the offer); does nothing at all when
// it is off. A carrier lost during the countdown ends the program.
void LogoffCountdown(DoorSession& session, bool logoffAfterTransfer);

}  // namespace kvr
