// The door's contact with the caller's line and the local keyboard: sending,
// key reading from both sides as one stream with the cursor keys folded into
// single codes, the carrier watch that ends the program on a hang-up, and the
// idle limit that hangs up a caller who sends no key for too long.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/keyboard.h"

namespace kvr {

struct DoorSession;

// How long a key wait of a caller on the line lasts without a key from
// either side before the door hangs the caller up: 5 minutes, unless
// $KVR_IDLE_LIMIT gives seconds (0: no limit). A local run has none.
constexpr int64_t kDefaultIdleLimitMs = 5 * 60 * 1000;

// The idle limit in milliseconds that a $KVR_IDLE_LIMIT text gives: decimal
// seconds, 0 for none; unset, empty or anything else gives the default.
int64_t IdleLimitFromText(const char* text);

// When a key wait begun at `startMs` reaches the idle limit `limitMs`;
// -1 (never) for a limit of 0.
int64_t IdleDeadline(int64_t startMs, int64_t limitMs);

// The idle deadline has come at `nowMs` (never for a deadline of -1).
bool IdleLimitReached(int64_t deadlineMs, int64_t nowMs);

// How long one pass of a key wait sleeps at `nowMs` when nothing is ready:
// the poll step (which bounds the time to notice a dropped DCD), cut short
// so that it wakes at the idle deadline and at the local key decoder's
// deadline (each -1 when there is none).
int KeyWaitSleepMs(int64_t nowMs, int64_t idleDeadlineMs, int64_t keyDeadlineMs);

// Starts and stops the door's use of the port `session.port`. Opening reports
// a failure on the local screen only and goes on; closing is harmless when
// not open.
void SerialOpen(DoorSession& session);
void SerialClose(DoorSession& session);

// The carrier is present (false while the port is not open).
bool CarrierPresent(DoorSession& session);

// A byte is waiting on the line / a key on the local keyboard; each checks
// the carrier after looking.
bool RemoteCharReady(DoorSession& session);
bool LocalKeyReady(DoorSession& session);

// The next byte from the line / the local keyboard, waiting for it.
uint8_t RemoteReadChar(DoorSession& session);
uint8_t LocalReadChar(DoorSession& session);

// DTR up or down (down hangs the caller up).
void SerialSetDtr(DoorSession& session, bool raise);

// Ends the program when the carrier is gone, the session is not local and
// the carrier is watched: local line byte 254 " BUMMER! User hanged up on ya".
void CheckCarrier(DoorSession& session);

// Queues bytes for the line after checking the carrier; nothing while local.
// The queue goes out in one piece at the end of the console operation; inside
// an operation the carrier is checked once, by DoorFlush, before that piece.
void RemoteWrite(DoorSession& session, std::string_view bytes);

// Checks the carrier when anything is queued, sends it and shows the local
// screen on the sysop's terminal.
void DoorFlush(DoorSession& session);

// One key from either side (the local side wins when both are ready). A
// caller on the line who sends no key for the session's idle limit (and no
// local key comes either) is told so and hung up; the program then ends as
// after a hang-up, or, with the carrier watch off, the wait gives Enter.
uint8_t DoorReadKey(DoorSession& session);

// A key is waiting on either side; a lost carrier ends the program with the
// local line byte 254 " CARRIER LOST! " and a beep, whatever carrierWatch says.
bool DoorKeyPressed(DoorSession& session);

// A pause of `ms` milliseconds with everything queued sent first.
void DoorDelay(DoorSession& session, int ms);

// Hangs the caller up: DTR dropped for 1.5 s, then raised again for the next
// call. A modem takes the dropped DTR as the order to hang up; on a socket or
// stdio line the drop itself ends the connection.
void HangUpLine(DoorSession& session);

}  // namespace kvr
