// The clock, timed waits and waits for input. Only this module reads the real
// clock; everything above takes times as values. Milliseconds throughout.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

namespace kvr {

struct LocalDateTime {
  int year = 1980;   // four digits
  int month = 1;     // 1 to 12
  int day = 1;       // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 0;   // 0 Sunday
};

// Milliseconds of a steady clock, for waits and key time-outs.
int64_t MonotonicMs();

// The local date and time now.
LocalDateTime NowLocal();

// A time in seconds since the epoch as local date and time.
LocalDateTime LocalFromEpoch(int64_t seconds);

// Waits `ms` milliseconds; a signal ends the wait early only when an ending
// signal is pending (so a hang-up is never delayed by a pause).
void SleepMs(int ms);

// Waits until one of `fds` is readable or hung up, the time-out passes
// (negative: no time-out) or a signal arrives. Returns true when a
// descriptor is ready. Descriptors below 0 are skipped.
bool WaitForInput(std::initializer_list<int> fds, int timeoutMs);

// The time a door's pauses, key waits and countdowns run on: the real
// clock by default; a test puts in one of its own that moves only when the
// door waits, so that seconds of pauses take no real time.
struct Clock {
  std::function<int64_t()> now = MonotonicMs;
  std::function<void(int ms)> sleep = SleepMs;
  std::function<bool(std::initializer_list<int> fds, int timeoutMs)> waitForInput = WaitForInput;
};

}  // namespace kvr
