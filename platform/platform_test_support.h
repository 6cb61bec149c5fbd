// Test support for the platform tests: a port's line setting, a real
// socketpair standing for a caller's line, and the far end's reads and
// writes with a bounded wait.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/environment.h"

namespace kvr::testing {

// The setting of a port whose KVR_COMn is `line` (and KVR_COMn_CHARSET
// `charset`, when given).
inline PortSetting LineSetting(std::string line, std::optional<std::string> charset = std::nullopt) {
  return PortSetting{std::move(line), std::move(charset)};
}

// A connected socketpair: the door's end (as KVR_COMn=fd:N) and the caller's.
struct SocketPair {
  int door = -1;
  int caller = -1;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      door = fds[0];
      caller = fds[1];
    }
  }
  ~SocketPair() {
    for (int fd : {door, caller})
      if (fd >= 0) close(fd);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  // The line setting naming the door's end.
  std::string Spec() const { return "fd:" + std::to_string(door); }
};

// How long a test waits for bytes sent to it (they are passed on by the
// kernel asynchronously); no test relies on its length.
constexpr int kArrivalMs = 5000;

// True when `fd` has bytes to read within kArrivalMs.
inline bool WaitReadable(int fd) {
  pollfd polled{fd, POLLIN, 0};
  return poll(&polled, 1, kArrivalMs) == 1;
}

// Reads `count` bytes from `fd`, waiting for each at most kArrivalMs.
inline std::string ReadBytes(int fd, size_t count) {
  std::string got;
  while (got.size() < count && WaitReadable(fd)) {
    char buffer[256];
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// Writes all of `bytes` in one write (the tests' writes fit a socket buffer).
inline bool SendAll(int fd, std::string_view bytes) {
  return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

}  // namespace kvr::testing
