// Noting handlers for the signals that end a door run; see signals.h.
#include "platform/signals.h"

#include <signal.h>

namespace kvr {
namespace {

volatile sig_atomic_t gPendingSignal = 0;

void NoteSignal(int signal) {
  // Only the first signal is kept: a SIGTERM after a SIGHUP still reads as a hang-up.
  if (gPendingSignal == 0) gPendingSignal = signal;
}

constexpr int kEndSignals[] = {SIGHUP, SIGTERM, SIGINT};

}  // namespace

void InstallEndSignals() {
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART a blocking read returns EINTR when one of these arrives.
  action.sa_flags = 0;
  for (int signal : kEndSignals) sigaction(signal, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

int PendingEndSignal() { return gPendingSignal; }

bool PendingHangUp() { return gPendingSignal == SIGHUP; }

bool PendingTermination() { return gPendingSignal != 0 && gPendingSignal != SIGHUP; }

void ResetSignalsForChild() {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  // An ignored signal stays ignored across exec, so SIGPIPE must be reset here; the calls for
  // SIGKILL and SIGSTOP fail and are passed over.
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  // The signal mask survives exec too.
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

bool IsInterruptSignal(int signal) { return signal == SIGINT; }

}  // namespace kvr
