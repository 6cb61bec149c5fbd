// The line, the local keys and the carrier watch; see serial.h.
#include "door/serial.h"

#include <algorithm>
#include <optional>

#include "door/activity_log.h"
#include "door/console.h"
#include "door/session.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/text.h"

namespace kvr {
namespace {

// How long one pass of a key wait sleeps when nothing arrives; the waits wake
// at once on input, so this only bounds the time to notice a dropped DCD.
constexpr int kKeyPollMs = 100;

constexpr int kHangUpDtrMs = 1500;

constexpr std::string_view kIdleNotice = "Inactivity time-out: hanging up...";

// A hang-up signal is a lost carrier of a remote session; a termination
// request, or a hang-up of a local session's terminal, ends the run.
void CheckEndSignals(DoorSession& session) {
  if (session.ending || PendingEndSignal() == 0) return;
  if (PendingHangUp() && !session.local) {
    session.line.hungUp = true;
    return;
  }
  EndProgram(session, 0);
}

uint8_t FoldExtendedKey(uint8_t scanCode) {
  switch (scanCode) {
    case 72: return kKeyUp;
    case 80: return kKeyDown;
    default: return kKeyOtherSpecial;
  }
}

}  // namespace

void SerialOpen(DoorSession& session) {
  const bool opened = session.line.readFd >= 0;
  // A session without a caller (a run with "!", a drop file naming COM0)
  // has no line to open; a line that says nobody is on it (what a local
  // session gives its child programs) makes the session local.
  if (!opened && !session.remoteCaller) return;
  // The port's own settings (a port past COM4 has none; LineAcquire refuses it).
  const PortSetting setting = session.port < kPortCount ? session.env.ports[session.port] : PortSetting{};
  if (!opened && LineSettingIsNone(setting)) {
    session.local = true;
    session.remoteCaller = false;
    return;
  }
  std::string error;
  session.portOpen = LineAcquire(&session.line, session.port, setting, &error);
  if (session.portOpen) return;
  std::string text = "Line COM" + std::to_string(session.port + 1) + ": " + error;
  LocalLine(session, text);
  NoteForSysop(session, text);
  int logError = 0;
  TryWriteActivityLog(session, text, &logError);
}

void SerialClose(DoorSession& session) {
  if (!session.portOpen) return;
  DoorFlush(session);
  LineRelease(&session.line);
  session.portOpen = false;
}

bool CarrierPresent(DoorSession& session) { return session.portOpen && LineCarrier(&session.line); }

bool RemoteCharReady(DoorSession& session) {
  bool ready = session.portOpen && LineByteReady(&session.line);
  CheckCarrier(session);
  return ready;
}

bool LocalKeyReady(DoorSession& session) {
  bool ready = TerminalKeyReady(&session.terminal);
  CheckCarrier(session);
  return ready;
}

uint8_t RemoteReadChar(DoorSession& session) {
  std::optional<uint8_t> byte;
  if (session.portOpen) byte = LineReadByte(&session.line);
  if (!byte) {
    CheckCarrier(session);
    return 0;
  }
  return *byte;
}

uint8_t LocalReadChar(DoorSession& session) { return TerminalReadKey(&session.terminal).value_or(0); }

void SerialSetDtr(DoorSession& session, bool raise) {
  if (!session.portOpen) return;
  DoorFlush(session);
  LineSetDtr(&session.line, raise);
}

void CheckCarrier(DoorSession& session) {
  CheckEndSignals(session);
  if (session.local || !session.carrierWatch || CarrierPresent(session)) return;
  session.local = true;
  session.lineOut.clear();
  if (session.ending) return;
  LocalLine(session, "\xFE BUMMER! User hanged up on ya");
  EndProgram(session, 0);
}

void RemoteWrite(DoorSession& session, std::string_view bytes) {
  // Inside a console operation the queue goes out in one piece at its end,
  // and DoorFlush checks the carrier right before sending it: one poll of the
  // line for the piece instead of one for every bit of it.
  if (session.operationDepth == 0) CheckCarrier(session);
  if (!session.local) session.lineOut += bytes;
}

void DoorFlush(DoorSession& session) {
  if (!session.lineOut.empty() && !session.local) CheckCarrier(session);
  if (!session.lineOut.empty()) {
    std::string out;
    out.swap(session.lineOut);
    if (session.portOpen && !session.local && !LineWrite(&session.line, out)) CheckCarrier(session);
  }
  TerminalRender(&session.terminal, session.screen);
}

void DoorDelay(DoorSession& session, int ms) {
  DoorFlush(session);
  session.clock.sleep(ms);
  CheckEndSignals(session);
}

void HangUpLine(DoorSession& session) {
  SerialSetDtr(session, false);
  DoorDelay(session, kHangUpDtrMs);
  SerialSetDtr(session, true);
}

int64_t IdleLimitFromText(const char* text) {
  std::optional<int64_t> seconds = SettingNumber(text != nullptr ? text : "");
  return seconds ? *seconds * 1000 : kDefaultIdleLimitMs;
}

int64_t IdleDeadline(int64_t startMs, int64_t limitMs) { return limitMs > 0 ? startMs + limitMs : -1; }

bool IdleLimitReached(int64_t deadlineMs, int64_t nowMs) { return deadlineMs >= 0 && nowMs >= deadlineMs; }

int KeyWaitSleepMs(int64_t nowMs, int64_t idleDeadlineMs, int64_t keyDeadlineMs) {
  int64_t sleep = kKeyPollMs;
  for (int64_t deadline : {idleDeadlineMs, keyDeadlineMs})
    if (deadline >= 0) sleep = std::clamp<int64_t>(deadline - nowMs, 0, sleep);
  return static_cast<int>(sleep);
}

namespace {

// The line's descriptor for a wait on input, -1 when it gives none.
int WatchedLineFd(const DoorSession& session) {
  bool watched = !session.local && session.portOpen && !session.line.hungUp;
  return watched ? session.line.readFd : -1;
}

// The idle limit of the session's key waits: none in a local session.
int64_t IdleLimitOf(const DoorSession& session) { return session.local ? 0 : session.idleLimitMs; }

// The caller sent no key for the idle limit: told so and hung up. With the
// carrier watched the program ends as after a hang-up (the exit handler
// writes the caller's record back); with the watch off the caller now counts
// as gone, and the key wait gives Enter.
void HangUpIdleCaller(DoorSession& session) {
  DoorNewLine(session);
  DoorWriteLn(session, kIdleNotice);
  HangUpLine(session);
  if (!session.carrierWatch) return;
  session.local = true;
  session.lineOut.clear();
  EndProgram(session, 0);
}

// Waits until a key is ready on either side and takes it; the local side
// wins when both are ready.
uint8_t TakeNextKey(DoorSession& session) {
  DoorFlush(session);
  int64_t idleDeadline = IdleDeadline(session.clock.now(), IdleLimitOf(session));
  for (;;) {
    // With the carrier watch off (the results of a transfer being settled),
    // a caller who has gone cannot answer: the wait takes Enter, a prompt's
    // default, instead of waiting for ever.
    if (!session.local && !session.carrierWatch && !CarrierPresent(session)) return kKeyEnter;
    if (LocalKeyReady(session)) return LocalReadChar(session);
    if (!session.local && RemoteCharReady(session)) return RemoteReadChar(session);
    const int64_t now = session.clock.now();
    if (IdleLimitReached(idleDeadline, now)) {
      HangUpIdleCaller(session);
      // A modem line may keep its carrier a moment after the hang-up.
      idleDeadline = IdleDeadline(session.clock.now(), IdleLimitOf(session));
      continue;
    }
    session.clock.waitForInput({session.terminal.fd, WatchedLineFd(session)},
                               KeyWaitSleepMs(now, idleDeadline, KeyDecoderDeadline(session.terminal.keys)));
  }
}

// The key `first` through the caller's ESC rule: after an ESC, from
// whichever side, the rest of a cursor sequence is taken from the line, each
// byte stamped when it is taken in. A byte that comes after the wait stays
// on the line for the next key.
uint8_t DecodeEscape(DoorSession& session, uint8_t first) {
  KeyDecoder& decoder = session.callerKeys;
  KeyDecoderFeed(&decoder, first, session.clock.now());
  while (decoder.keys.empty()) {
    const int64_t now = session.clock.now();
    KeyDecoderExpire(&decoder, now);
    if (!decoder.keys.empty()) break;
    if (RemoteCharReady(session)) {
      KeyDecoderFeed(&decoder, RemoteReadChar(session), now);
      continue;
    }
    DoorFlush(session);
    session.clock.waitForInput({WatchedLineFd(session)}, static_cast<int>(KeyDecoderDeadline(decoder) - now));
    CheckEndSignals(session);
  }
  uint8_t key = decoder.keys.front();
  decoder.keys.pop_front();
  return key;
}

}  // namespace

uint8_t DoorReadKey(DoorSession& session) {
  uint8_t key = TakeNextKey(session);
  if (key == 0) {
    if (LocalKeyReady(session)) return FoldExtendedKey(LocalReadChar(session));
    if (RemoteCharReady(session)) return FoldExtendedKey(RemoteReadChar(session));
    return 0;
  }
  return DecodeEscape(session, key);
}

bool DoorKeyPressed(DoorSession& session) {
  CheckEndSignals(session);
  if (!session.local && !CarrierPresent(session)) {
    session.local = true;
    session.lineOut.clear();
    LocalLine(session, "\xFE CARRIER LOST! \x07");
    EndProgram(session, 0);
  }
  if (session.local) return LocalKeyReady(session);
  return LocalKeyReady(session) || RemoteCharReady(session);
}

}  // namespace kvr
