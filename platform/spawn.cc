// Watched child programs; see spawn.h. The child's standard error is the
// write end of a close-on-exec pipe that RunChild duplicates onto fd 2; a
// reader thread drains the read end while RunChild waits for the child.
#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/sys.h"

namespace kvr {
namespace {

// Once the child has ended, the reader stops when the pipe stays quiet this
// long: only a grandchild could still be holding it open.
constexpr int kDrainQuietMs = 200;

// The reader's pause between reads while the child runs, and the pipe size
// that holds what a busy child writes meanwhile.
constexpr long kBatchPauseMs = 20;
constexpr int kPipeBytes = 1 << 20;

void ReadPipe(int fd, const std::atomic<bool>& childEnded, const std::function<void(std::string_view)>& onError) {
  char buffer[16384];
  for (;;) {
    pollfd polled{fd, POLLIN, 0};
    int ready = Retry([&] { return poll(&polled, 1, childEnded ? kDrainQuietMs : 100); });
    if (ready < 0) return;
    if (ready == 0) {
      if (childEnded) return;
      continue;
    }
    ssize_t n = Retry([&] { return read(fd, buffer, sizeof buffer); });
    if (n <= 0) return;  // every writer closed the pipe
    onError(std::string_view(buffer, static_cast<size_t>(n)));
    // A child that reports often (lrzsz: a line per 1 KB block) would wake
    // us for every line; letting the pipe fill a while costs it nothing.
    if (!childEnded && static_cast<size_t>(n) < sizeof buffer) {
      timespec pause{0, kBatchPauseMs * 1000000L};
      while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
      }
    }
  }
}

}  // namespace

ChildResult RunChildWatchingErrors(const ChildSpec& spec, const std::function<void(std::string_view)>& onError) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    ChildResult failed;
    failed.end = ChildEnd::kNotStarted;
    failed.error = errno;
    return failed;
  }
  fcntl(ends[0], F_SETPIPE_SZ, kPipeBytes);  // best effort: the default is 64 KB
  ChildSpec watched = spec;
  watched.error = {ChildStreamKind::kDescriptor, ends[1], {}};
  std::atomic<bool> childEnded{false};
  std::thread reader([&] { ReadPipe(ends[0], childEnded, onError); });
  ChildResult result = RunChild(watched);
  close(ends[1]);  // the child's copy is gone with it: the reader now sees the end
  childEnded = true;
  reader.join();
  close(ends[0]);
  return result;
}

bool MakeBlocking(int fd, int* error) {
  int flags = Retry([&] { return fcntl(fd, F_GETFL); });
  if (flags < 0 || ((flags & O_NONBLOCK) != 0 && Retry([&] { return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); }) < 0)) {
    if (error != nullptr) *error = errno;
    return false;
  }
  return true;
}

void IgnoreBrokenPipe() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace kvr
