// Test support for the door runtime: a session whose line is one end of a
// real socketpair (its KVR_COM1 is fd:N), with the far end read and written
// by the test, and a scratch BBS directory as its RA.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "door/serial.h"
#include "door/session.h"
#include "platform/clock.h"
#include "platform/file_test_support.h"

namespace kvr::testing {

// A remote session on a socketpair line.
struct LineFixture {
  int far = -1;
  int near = -1;
  TempDir ra;
  DoorSession session;

  LineFixture() {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    far = fds[0];
    near = fds[1];
    session.env.bbsDir = ra.path();
    session.env.ports[0].line = "fd:" + std::to_string(near);
    session.local = false;
    session.remoteCaller = true;
    session.port = 0;
    SerialOpen(session);
  }
  ~LineFixture() {
    if (far >= 0) close(far);
    close(near);
  }

  void Send(const std::string& bytes) { (void)!write(far, bytes.data(), bytes.size()); }

  // Everything that reached the far end within `waitMs` of quiet.
  std::string Received(int waitMs = 20) {
    std::string out;
    char buffer[4096];
    pollfd p{far, POLLIN, 0};
    while (poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(far, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

  void HangUp() {
    close(far);
    far = -1;
  }
};

// A clock that moves only when the door waits: a pause moves it on at once;
// a wait for input returns when a descriptor is ready, else moves it to the
// first of its time-out and the next action scheduled with At (the far end
// sending a key, say), which runs at its time. So seconds of pauses take no
// real time, and what comes when is exact.
class FakeClock {
 public:
  int64_t now() const { return nowMs_; }

  // Runs `action` when the clock reaches `ms`.
  void At(int64_t ms, std::function<void()> action) { actions_.emplace(ms, std::move(action)); }

  // Everything the door waits on goes through this clock.
  void Install(DoorSession& session) {
    session.clock.now = [this] { return nowMs_; };
    session.clock.sleep = [this](int ms) { RunUntil(nowMs_ + std::max(ms, 0)); };
    session.clock.waitForInput = [this](std::initializer_list<int> fds, int timeoutMs) {
      std::vector<int> polled(fds);
      const int64_t end = timeoutMs < 0 ? INT64_MAX : nowMs_ + timeoutMs;
      for (;;) {
        if (Ready(polled, 0)) return true;
        if (!actions_.empty() && actions_.begin()->first < end) {
          RunUntil(actions_.begin()->first);
          continue;
        }
        // Nothing scheduled and no time-out: only a real event can come.
        if (end == INT64_MAX) return Ready(polled, 5000);
        RunUntil(end);
        return Ready(polled, 0);
      }
    };
  }

 private:
  void RunUntil(int64_t ms) {
    while (!actions_.empty() && actions_.begin()->first <= ms) {
      auto next = actions_.begin();
      nowMs_ = std::max(nowMs_, next->first);
      std::function<void()> action = std::move(next->second);
      actions_.erase(next);
      action();
    }
    nowMs_ = std::max(nowMs_, ms);
  }

  static bool Ready(const std::vector<int>& fds, int waitMs) {
    std::vector<pollfd> polled;
    for (int fd : fds)
      if (fd >= 0) polled.push_back(pollfd{fd, POLLIN | POLLRDHUP, 0});
    return poll(polled.data(), polled.size(), waitMs) > 0;
  }

  int64_t nowMs_ = 0;
  std::multimap<int64_t, std::function<void()>> actions_;
};

// What the caller reads of `raw` with the ESC sequences (the colours) taken out.
inline std::string WithoutSequences(const std::string& raw) {
  std::string text;
  bool inSequence = false;
  for (char c : raw) {
    if (c == '\x1b') inSequence = true;
    else if (!inSequence) text += c;
    else if (std::isalpha(static_cast<unsigned char>(c))) inSequence = false;
  }
  return text;
}

}  // namespace kvr::testing
