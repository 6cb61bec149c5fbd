// The protocol byte relay; see relay.h. One thread polls the line and the
// relay's socket end, all non-blocking, with a bounded buffer each way so
// that neither side can stall the other. The line's status flags are saved
// and put back, since the descriptor is shared with the door.
#include "platform/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/clock.h"
#include "platform/sys.h"

namespace kvr {
namespace {

constexpr size_t kBufferLimit = 256 * 1024;

int SetNonBlocking(int fd) {
  int flags = Retry([&] { return fcntl(fd, F_GETFL); });
  if (flags >= 0) Retry([&] { return fcntl(fd, F_SETFL, flags | O_NONBLOCK); });
  return flags;
}

bool Transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Reads what is there into `*buffer`; false when the descriptor has ended.
bool ReadInto(int fd, std::string* buffer) {
  char chunk[65536];
  ssize_t n = Retry([&] { return read(fd, chunk, sizeof chunk); });
  if (n > 0) {
    buffer->append(chunk, static_cast<size_t>(n));
    return true;
  }
  return n < 0 && Transient(errno);
}

// Writes what it can from the front of `*buffer`; false when the descriptor
// cannot take bytes any more.
bool WriteFrom(int fd, std::string* buffer) {
  ssize_t n = Retry([&] { return write(fd, buffer->data(), buffer->size()); });
  if (n > 0) {
    buffer->erase(0, static_cast<size_t>(n));
    return true;
  }
  return n < 0 && Transient(errno);
}

void RelayLoop(ByteRelay* relay) {
  std::string toLine, toProgram;
  bool lineReadable = true, lineWritable = true;
  bool programReadable = true, programWritable = true;
  int64_t drainUntil = -1;
  constexpr short kEnded = POLLHUP | POLLERR | POLLNVAL;
  const bool oneLineFd = relay->lineRead == relay->lineWrite;

  auto lineGone = [&] {
    // No carrier: the program reads the end at once rather than time out,
    // and what it still writes is dropped until it notices.
    lineReadable = lineWritable = false;
    toLine.clear();
    toProgram.clear();
    programWritable = false;
    shutdown(relay->inner, SHUT_WR);
  };

  for (;;) {
    if (!programReadable && (toLine.empty() || !lineWritable)) break;
    if (!programReadable && drainUntil < 0) drainUntil = MonotonicMs() + kRelayDrainLimitMs;
    int timeout = -1;
    if (drainUntil >= 0) {
      int64_t left = drainUntil - MonotonicMs();
      if (left <= 0) break;
      timeout = static_cast<int>(left);
    }

    pollfd polled[3];
    nfds_t count = 0;
    int lineReadAt = -1, lineWriteAt = -1;
    short lineReadEvents = lineReadable && programWritable && toProgram.size() < kBufferLimit ? POLLIN : 0;
    short lineWriteEvents = lineWritable && !toLine.empty() ? POLLOUT : 0;
    if (oneLineFd) {
      if (lineReadEvents | lineWriteEvents) {
        lineReadAt = lineWriteAt = static_cast<int>(count);
        polled[count++] = {relay->lineRead, static_cast<short>(lineReadEvents | lineWriteEvents), 0};
      }
    } else {
      if (lineReadEvents) {
        lineReadAt = static_cast<int>(count);
        polled[count++] = {relay->lineRead, lineReadEvents, 0};
      }
      if (lineWriteEvents) {
        lineWriteAt = static_cast<int>(count);
        polled[count++] = {relay->lineWrite, lineWriteEvents, 0};
      }
    }
    short innerEvents = 0;
    if (programReadable && toLine.size() < kBufferLimit) innerEvents |= POLLIN;
    if (programWritable && !toProgram.empty()) innerEvents |= POLLOUT;
    int innerAt = static_cast<int>(count);
    polled[count++] = {relay->inner, innerEvents, 0};

    if (Retry([&] { return poll(polled, count, timeout); }) < 0) break;

    if (lineReadAt >= 0) {
      short events = polled[lineReadAt].revents;
      if ((lineReadEvents != 0 && (events & POLLIN) != 0) || (events & kEnded) != 0) {
        // A hang-up may come with the last bytes: read them before giving up.
        std::string incoming;
        bool open = ReadInto(relay->lineRead, &incoming);
        if (relay->telnet == nullptr) {
          toProgram += incoming;
        } else {
          for (char c : incoming) {
            // File data is taken as sent, unless the client refused binary
            // mode (its answer may come only now): then CR NUL is CR.
            const TelnetOptionState& binary = relay->telnet->theirs[kTelnetOptBinary];
            relay->telnet->foldCr = !binary.enabled && !binary.pending;
            TelnetFeed(relay->telnet, static_cast<uint8_t>(c), &toProgram, &toLine);
          }
        }
        if (!open || ((events & POLLIN) == 0 && (events & kEnded) != 0)) lineGone();
      }
    }
    if (lineWritable && !toLine.empty() && lineWriteAt >= 0 && (polled[lineWriteAt].revents & (POLLOUT | kEnded)) != 0) {
      if (!WriteFrom(relay->lineWrite, &toLine)) lineGone();
    }
    short innerRevents = polled[innerAt].revents;
    if (programReadable && (innerRevents & (POLLIN | kEnded)) != 0) {
      std::string outgoing;
      if (!ReadInto(relay->inner, &outgoing)) programReadable = false;
      else if ((innerRevents & POLLIN) == 0) programReadable = false;
      toLine += relay->telnet == nullptr ? outgoing : TelnetEncode(*relay->telnet, outgoing);
    }
    if (programWritable && !toProgram.empty() && (innerRevents & POLLOUT) != 0) {
      if (!WriteFrom(relay->inner, &toProgram)) {
        programWritable = false;
        toProgram.clear();
      }
    }
    if (!lineWritable) toLine.clear();
  }
}

}  // namespace

bool IsTerminal(int fd) { return isatty(fd) == 1; }

bool StartByteRelay(ByteRelay* relay, int lineRead, int lineWrite, int* programFd, int* error) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    *error = errno;
    return false;
  }
  relay->lineRead = lineRead;
  relay->lineWrite = lineWrite;
  relay->inner = ends[0];
  relay->lineFlags[0] = SetNonBlocking(lineRead);
  relay->lineFlags[1] = lineWrite != lineRead ? SetNonBlocking(lineWrite) : -1;
  SetNonBlocking(relay->inner);
  *programFd = ends[1];
  relay->thread = std::thread(RelayLoop, relay);
  return true;
}

void FinishByteRelay(ByteRelay* relay) {
  if (relay->thread.joinable()) relay->thread.join();
  if (relay->inner >= 0) close(relay->inner);
  relay->inner = -1;
  if (relay->lineFlags[0] >= 0) Retry([&] { return fcntl(relay->lineRead, F_SETFL, relay->lineFlags[0]); });
  if (relay->lineFlags[1] >= 0) Retry([&] { return fcntl(relay->lineWrite, F_SETFL, relay->lineFlags[1]); });
  relay->lineFlags[0] = relay->lineFlags[1] = -1;
}

}  // namespace kvr
