// Test support for the door runtime: a session whose line is one end of a
// real socketpair (as $KVR_COM1=fd:N), with the far end read and written by
// the test, and a scratch BBS directory in $RA.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "door/serial.h"
#include "door/session.h"
#include "platform/clock.h"
#include "platform/file_test_support.h"

namespace kvr::testing {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = getenv(name);
    if (old != nullptr) old_ = old, hadOld_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (hadOld_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool hadOld_ = false;
};

// A remote session on a socketpair line.
struct LineFixture {
  int far = -1;
  int near = -1;
  TempDir ra;
  ScopedEnv raEnv{"RA", ra.path()};
  DoorSession session;

  LineFixture() {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    far = fds[0];
    near = fds[1];
    setenv("KVR_COM1", ("fd:" + std::to_string(near)).c_str(), 1);
    session.local = false;
    session.remoteCaller = true;
    session.port = 0;
    SerialOpen(session);
  }
  ~LineFixture() {
    if (far >= 0) close(far);
    close(near);
    unsetenv("KVR_COM1");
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

}  // namespace kvr::testing
