// The caller's keys: the input arrives on a real socketpair line (as
// $KVR_COM1=fd:N) and is read by DoorReadLine, as every prompt of the doors
// reads a typed text, line after line, while the caller's side takes the
// echo. Three CRs end the input so that every escape or extended-key prefix
// is followed and the last line is ended. A
// typed text never holds a control byte nor exceeds its maximum, and the
// line never counts as hung up while the caller is still there.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "door/console.h"
#include "door/serial.h"
#include "door/session.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t kMaximum = 40;

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    kvr::fuzz::Check(n > 0, "writing the caller's keys");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvr;
  // More than the socket holds would block the writer: longer inputs add nothing.
  if (size > 16384) return 0;
  fuzz::BbsDir();
  int fds[2];
  fuzz::Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
  int far = fds[0], near = fds[1];
  WriteAll(far, fuzz::AsText(data, size));
  WriteAll(far, "\r\r\r");
  // The caller's side reads the echo until the door lets the line go.
  std::thread caller([far] {
    char buffer[4096];
    while (read(far, buffer, sizeof buffer) > 0) {
    }
  });
  {
    DoorSession session;
    session.env = fuzz::BoardEnvironment();
    session.env.ports[0].line = "fd:" + std::to_string(near);
    session.local = false;
    session.remoteCaller = true;
    session.port = 0;
    SerialOpen(session);
    fuzz::Check(session.portOpen, "the socket line did not open");
    try {
      while (RemoteCharReady(session)) {
        std::string line = DoorReadLine(session, "", kMaximum);
        fuzz::Check(line.size() <= kMaximum, "a typed text past its maximum");
        for (char c : line) fuzz::Check(static_cast<uint8_t>(c) >= 32, "a control byte in a typed text");
      }
    } catch (const ProgramEnd&) {
      fuzz::Check(false, "the line hung up while the caller was there");
    }
    SerialClose(session);
  }
  shutdown(near, SHUT_RDWR);
  caller.join();
  close(far);
  close(near);
  return 0;
}
