// The clock and timed waits; see clock.h.
#include "platform/clock.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <vector>

#include "platform/signals.h"

namespace kvr {

// Reads the steady clock for waits and the wall clock for dates. SleepMs counts toward an end time
// on the steady clock, so setting the system's date cannot stretch a pause. WaitForInput leaves
// its timing to poll.
int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

LocalDateTime LocalFromEpoch(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  tm parts{};
  localtime_r(&t, &parts);
  return LocalDateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                       parts.tm_min,         parts.tm_sec,     parts.tm_wday};
}

LocalDateTime NowLocal() { return LocalFromEpoch(time(nullptr)); }

void SleepMs(int ms) {
  int64_t end = MonotonicMs() + ms;
  for (;;) {
    int64_t left = end - MonotonicMs();
    if (left <= 0 || PendingEndSignal() != 0) return;
    // 2500 ms left gives 2 s and 500000000 ns; the nanosecond part must stay below one second.
    timespec ts{static_cast<time_t>(left / 1000), static_cast<long>((left % 1000) * 1000000)};
    nanosleep(&ts, nullptr);
  }
}

bool WaitForInput(std::initializer_list<int> fds, int timeoutMs) {
  std::vector<pollfd> polled;
  for (int fd : fds)
    if (fd >= 0) polled.push_back(pollfd{fd, POLLIN | POLLRDHUP, 0});
  int rc = poll(polled.data(), polled.size(), timeoutMs);
  // A time-out (0) and an interruption by a signal (-1) both come back as false.
  return rc > 0;
}

}  // namespace kvr
