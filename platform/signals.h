// The signals that end a door run: a hang-up (SIGHUP, the carrier lost on a
// stdio or terminal line) and a termination request (SIGTERM, SIGINT from the
// sysop). The handlers only note the signal; the door acts on it at its next
// key wait, pause or line operation, so the exit handler runs in normal code.
#pragma once

namespace kvr {

// Installs the noting handlers (without SA_RESTART, so waits wake up) and
// ignores SIGPIPE, so a write to a closed line is an error, not a death.
void InstallEndSignals();

// The first ending signal noted since start, or 0.
int PendingEndSignal();

// The pending ending signal is a hang-up (SIGHUP) / a termination request.
bool PendingHangUp();
bool PendingTermination();

// Puts back the default dispositions and an empty signal mask, as a child
// program must find them (a blocked SIGALRM disables a protocol's time-outs).
void ResetSignalsForChild();

// The signal is the interrupt (SIGINT): the break key of a child program.
bool IsInterruptSignal(int signal);

}  // namespace kvr
