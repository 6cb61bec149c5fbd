// Tests of the line module against the kernel: socketpairs for fd:N lines,
// ptys for device paths and terminal descriptors, pipes on fd 0 and 1 for
// stdio. Each test sets the KVR_COMn it uses and puts the old value back.
#include "platform/line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_test_support.h"
#include "platform/signals.h"

namespace kvr {
namespace {

using namespace std::string_literals;

// Ignores SIGPIPE for one scope, as the doors do, so that a pipe write to a
// closed reader is an error and not a death.
struct ScopedSigpipeIgnored {
  // The disposition found on entry, put back by the destructor. It belongs to the whole process,
  // so two of these scopes must end in the reverse order of their start.
  struct sigaction old {};
  ScopedSigpipeIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
  }
  ~ScopedSigpipeIgnored() { sigaction(SIGPIPE, &old, nullptr); }
};

// Sets the number to -1 after closing, so a test can close one end early and the owner's
// destructor later skips it instead of closing a reused number.
void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// A line used by a test, released and (when it owns one) closed at the end.
struct TestLine {
  Line line;
  // The release comes before the close, because restoring the terminal settings needs an open
  // descriptor. Declare a TestLine after the pair, pty or pipes it uses: it is then destroyed
  // first, while they are still open.
  ~TestLine() {
    LineRelease(&line);
    if (line.ownsFd) CloseFd(&line.readFd);
  }
};

using testing::LineSetting;
using testing::SocketPair;
using testing::kArrivalMs;
using testing::ReadBytes;
using testing::SendAll;
using testing::WaitReadable;

// A pty pair whose slave also stays open here, so a test can read the terminal's settings through
// it or hand it out as fd:N.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  Pty() {
    char name[128] = {};
    // On failure `path` stays empty, which is how a test can tell that it got no pty.
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    path = name;
  }
  ~Pty() {
    CloseFd(&master);
    CloseFd(&slave);
  }
};

// Two pipes put on fd 0 and 1 for one scope; the caller's ends stay here.
struct StdioPipes {
  int callerWrite = -1;  // what the caller sends: read by the door on fd 0
  int callerRead = -1;   // what the door writes on fd 1
  int savedIn = -1;
  int savedOut = -1;
  StdioPipes() {
    // Sends out what the test already printed; left in the buffer, it would later be flushed into
    // the pipe and read as the door's output.
    std::fflush(stdout);
    // Copies go to the lowest free number from 10 up, clear of 0 and 1. When fd 0 is closed the
    // result is -1, and Restore then closes it again instead of restoring it.
    savedIn = fcntl(0, F_DUPFD_CLOEXEC, 10);
    savedOut = fcntl(1, F_DUPFD_CLOEXEC, 10);
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    // With fd 0 or 1 closed a pipe end lands there; move it out of the way.
    for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) {
      if (*fd > 1) continue;
      int moved = fcntl(*fd, F_DUPFD_CLOEXEC, 10);
      close(*fd);
      *fd = moved;
    }
    // The copies dup2 makes on 0 and 1 are without close-on-exec, unlike the pipe ends they come
    // from.
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The door's ends now exist solely as fd 0 and 1. A second copy of the write end left open
    // here would keep the caller from seeing end of file when the door closes fd 1.
    close(in[0]);
    close(out[1]);
    callerWrite = in[1];
    callerRead = out[0];
  }
  // Puts the test's own standard input and output back; results must only
  // be checked after this, or a failure message would go down the pipe.
  void Restore() {
    // After a first call all of these are -1, so the destructor's second call stops here. Without
    // this test it would take the else branches below and close the test's own fd 0 and 1.
    if (savedOut < 0 && savedIn < 0 && callerRead < 0) return;
    // Flushes while fd 1 is still the pipe, so that text buffered during the scope does not reach
    // the test's real output.
    std::fflush(stdout);
    if (savedIn >= 0) dup2(savedIn, 0);
    else close(0);
    if (savedOut >= 0) dup2(savedOut, 1);
    else close(1);
    CloseFd(&savedIn);
    CloseFd(&savedOut);
    CloseFd(&callerWrite);
    CloseFd(&callerRead);
  }
  ~StdioPipes() { Restore(); }
};

// Reads bytes from the line until `count` came or the line ends.
std::string ReadLine(Line* line, size_t count) {
  std::string got;
  // LineReadByte waits, so asking for more bytes than the caller sends blocks until a hang-up or
  // an ending signal. The result is then shorter than `count`.
  while (got.size() < count) {
    std::optional<uint8_t> byte = LineReadByte(line);
    if (!byte) break;
    got.push_back(static_cast<char>(*byte));
  }
  return got;
}

// Waits until the line has a byte ready (pty input arrives asynchronously).
bool WaitLineReady(Line* line) {
  // The order matters: LineByteReady does not wait for input, so the descriptor must turn readable
  // first. Readable alone is not enough, since on a telnet line the waiting bytes may be commands
  // without a key.
  return WaitReadable(line->readFd) && LineByteReady(line);
}

// Compares the flags, control characters and output speed one by one, not the whole struct, whose
// padding need not match. The input speed is not compared.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetospeed(&a) == cfgetospeed(&b);
}

// When fcntl fails it returns -1, which has all bits set, so a closed descriptor counts as
// non-blocking. A check that this is false therefore also proves the descriptor is still open.
bool NonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// The exit code of a test's child process, or -1 when a signal ended it; a
// child still running after kArrivalMs is killed and counts as failed.
int ChildExitCode(pid_t child) {
  int status = 0;
  // Polls with WNOHANG every 10 ms, because a plain waitpid would hang the test run on a stuck
  // child. `waited` adds up the sleeps, so the real limit is slightly longer than kArrivalMs.
  for (int waited = 0; waited < kArrivalMs; waited += 10) {
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(10 * 1000);
  }
  kill(child, SIGKILL);
  // The killed child still has to be collected, or it would stay as a zombie for the rest of the
  // run.
  waitpid(child, &status, 0);
  return -1;
}

TEST(LineAcquire, BadSettingsFailWithAMessageAndOpenNothing) {
  // The read end of a pipe is an open descriptor that cannot be written, which gives the case
  // where the number is valid but the access mode is not.
  int readOnly[2];
  ASSERT_EQ(pipe2(readOnly, O_CLOEXEC), 0);
  // A file that exists and can be opened, so that the refusal must come from its type and not from
  // a failed open.
  char regular[] = "/tmp/kvr_line_test_XXXXXX";
  int regularFd = mkostemp(regular, O_CLOEXEC);
  ASSERT_GE(regularFd, 0);
  struct Case {
    std::string value;
    int port;
    const char* message;
  };
  // The fd:N cases fail at three successive points: the text (1234567890 is refused as a number
  // although it fits a 32-bit int), then whether the descriptor is open (987654), then its access
  // mode (the pipe's read end).
  const std::vector<Case> cases = {
      {"fd:", 0, "not a descriptor number"},
      {"fd:-1", 0, "not a descriptor number"},
      {"fd:12x", 0, "not a descriptor number"},
      {"fd: 7", 0, "not a descriptor number"},
      {"fd:1234567890", 0, "not a descriptor number"},
      {"fd:987654", 0, "descriptor 987654 is not open"},
      {"fd:" + std::to_string(readOnly[0]), 0, "is not open for reading and writing"},
      {"telnet:fd:x", 0, "not a descriptor number (telnet:fd:N"},
      {"telnet:/dev/ttyS0", 0, "a telnet line is a descriptor"},
      {"/nonexistent/ttyS9", 0, "cannot open: No such file or directory"},
      {regular, 0, "a regular file is not a line"},
      {"stdio", 4, "port 4 is not COM1 to COM4"},
      {"stdio", -1, "port -1 is not COM1 to COM4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const PortSetting setting = LineSetting(c.value);
    // A plain Line is enough here: a refused acquire leaves nothing to release or close, as the
    // checks on readFd and acquired below confirm.
    Line line;
    std::string error;
    EXPECT_FALSE(LineAcquire(&line, c.port, setting, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // A port outside 0 to 3 has no KVR_COMn to name, so those two cases are checked for the port
    // message alone.
    if (c.port == 0) {
      EXPECT_NE(error.find("KVR_COM1=" + c.value), std::string::npos) << error;
    }
    EXPECT_EQ(line.readFd, -1);
    EXPECT_FALSE(line.acquired);
  }
  close(readOnly[0]);
  close(readOnly[1]);
  close(regularFd);
  unlink(regular);
}

TEST(LineAcquire, UnsetOrEmptyMeansTheSerialDeviceOfThePort) {
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const PortSetting setting{value, std::nullopt};
    // On a machine with this device the acquire succeeds and the line owns a real descriptor,
    // which TestLine then releases and closes.
    TestLine test;
    std::string error;
    // Whether this machine has a fourth UART or not, the path is the one.
    if (LineAcquire(&test.line, 3, setting, &error)) {
      EXPECT_EQ(test.line.spec, "/dev/ttyS3");
    } else {
      EXPECT_NE(error.find("KVR_COM4=/dev/ttyS3: "), std::string::npos) << error;
    }
  }
}

TEST(LineAcquire, TakesTheOpenLineBackOnlyForItsOwnPort) {
  SocketPair pair;
  const PortSetting setting = LineSetting(pair.Spec());
  Line line;
  std::string error;
  ASSERT_TRUE(LineAcquire(&line, 0, setting, &error)) << error;
  // Acquiring a line already in use for the same port is a success, not an error.
  EXPECT_TRUE(LineAcquire(&line, 0, setting, &error));
  LineRelease(&line);
  EXPECT_FALSE(line.acquired);
  EXPECT_FALSE(LineByteReady(&line));
  // The release left the descriptor open, so the line still belongs to port 0. The message counts
  // from one: port 0 appears as COM1.
  EXPECT_FALSE(LineAcquire(&line, 1, setting, &error));
  EXPECT_NE(error.find("already open on COM1"), std::string::npos) << error;
  ASSERT_TRUE(LineAcquire(&line, 0, setting, &error)) << error;
  EXPECT_TRUE(line.acquired);
  // Taken back on the same descriptor, not on a duplicate, so the number a child was given stays
  // right.
  EXPECT_EQ(line.readFd, pair.door);
}

TEST(LineSocket, CarriesEveryByteBothWaysOneAtATime) {
  SocketPair pair;
  const PortSetting setting = LineSetting(pair.Spec());
  Line line;
  std::string error;
  ASSERT_TRUE(LineAcquire(&line, 0, setting, &error)) << error;
  EXPECT_EQ(line.kind, LineKind::kDescriptor);
  EXPECT_TRUE(line.socket);
  EXPECT_FALSE(line.ownsFd);
  EXPECT_FALSE(line.modemStatus);
  EXPECT_EQ(LineChildSpec(line), pair.Spec());
  EXPECT_EQ(LineInheritedFd(line), pair.door);
  int keepAlive = 0;
  socklen_t size = sizeof keepAlive;
  ASSERT_EQ(getsockopt(pair.door, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &size), 0);
  EXPECT_EQ(keepAlive, 1);

  EXPECT_TRUE(LineCarrier(&line));
  EXPECT_FALSE(LineByteReady(&line));
  // The length is given because the bytes include a zero, where a plain literal would end after
  // three. 0xFF and CR NUL are the sequences a telnet line rewrites; on this raw line they must
  // arrive unchanged.
  const std::string sent("A\xFF\r\0\x1B", 5);
  ASSERT_TRUE(SendAll(pair.caller, sent));
  for (char expected : sent) {
    ASSERT_TRUE(LineByteReady(&line));
    // The cast is needed where char is signed: '\xFF' is then -1, while the line returns 255.
    EXPECT_EQ(LineReadByte(&line), static_cast<uint8_t>(expected));
  }
  // An empty line is not a lost one: no byte is ready, yet the carrier stays.
  EXPECT_FALSE(LineByteReady(&line));
  EXPECT_TRUE(LineCarrier(&line));

  const std::string reply("hi\xFF\0\n", 5);
  EXPECT_TRUE(LineWrite(&line, reply));
  // Sending nothing on a live line counts as success, so false keeps its one meaning of a lost
  // caller.
  EXPECT_TRUE(LineWrite(&line, ""));
  EXPECT_EQ(ReadBytes(pair.caller, reply.size()), reply);
}

TEST(LineSocket, ANonBlockingDescriptorStillWaitsAndWritesWhole) {
  SocketPair pair;
  const PortSetting setting = LineSetting(pair.Spec());
  // Set before the acquire, as if the program that handed over the descriptor had left it
  // non-blocking.
  fcntl(pair.door, F_SETFL, O_NONBLOCK);
  Line line;
  std::string error;
  ASSERT_TRUE(LineAcquire(&line, 0, setting, &error)) << error;
  // More than a socket buffer holds, so some writes come back EAGAIN.
  const std::string big(1 << 20, '\xB2');
  // The reader must be another process. LineWrite does not return until all 1,048,576 bytes are
  // taken, so a single process would wait for itself.
  pid_t reader = fork();
  if (reader == 0) {
    std::string got = ReadBytes(pair.caller, big.size());
    bool whole = got == big;
    // Sent after the whole block has been read, so the parent's LineReadByte may find nothing yet
    // and has to wait despite O_NONBLOCK.
    ssize_t n = write(pair.caller, "k", 1);
    // _exit, not exit: the child must not flush output buffers copied from the parent or run the
    // test program's exit handlers.
    _exit(whole && n == 1 ? 0 : 1);
  }
  ASSERT_GT(reader, 0);
  EXPECT_TRUE(LineWrite(&line, big));
  EXPECT_EQ(LineReadByte(&line), 'k');
  EXPECT_EQ(ChildExitCode(reader), 0);
  LineRelease(&line);
  EXPECT_FALSE(NonBlocking(pair.door));
}

TEST(LineSocket, WriteToAClosedPeerFailsWithoutSigpipe) {
  SocketPair pair;
  const PortSetting setting = LineSetting(pair.Spec());
  Line line;
  std::string error;
  ASSERT_TRUE(LineAcquire(&line, 0, setting, &error)) << error;
  // Closed before the fork; a copy inherited by the child would keep the peer open and the write
  // would succeed.
  CloseFd(&pair.caller);
  // The write runs in a child because a SIGPIPE would end the process. ChildExitCode turns such a
  // death into -1, apart from the 1 of a wrong result.
  pid_t child = fork();
  if (child == 0) {
    // Sets the default action explicitly, since an ignored SIGPIPE is inherited across fork and
    // would hide the very signal this test looks for.
    signal(SIGPIPE, SIG_DFL);
    bool wrote = LineWrite(&line, "bye");
    _exit(!wrote && line.hungUp ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  EXPECT_EQ(ChildExitCode(child), 0) << "-1: ended by a signal (SIGPIPE)";
}

TEST(LineSocket, LoweringDtrEndsTheConnection) {
  SocketPair pair;
  const PortSetting setting = LineSetting(pair.Spec());
  Line line;
  std::string error;
  ASSERT_TRUE(LineAcquire(&line, 0, setting, &error)) << error;
  LineSetDtr(&line, true);
  EXPECT_TRUE(LineCarrier(&line));
  LineSetDtr(&line, false);
  char byte = 0;
  // A read of 0 is end of file: the shutdown reaches the caller although the door's descriptor is
  // still open.
  EXPECT_EQ(read(pair.caller, &byte, 1), 0);
  EXPECT_FALSE(LineCarrier(&line));
  EXPECT_FALSE(LineWrite(&line, "x"));
  // Raising DTR does not bring back a connection that was ended; the hang-up is final.
  LineSetDtr(&line, true);
  EXPECT_FALSE(LineCarrier(&line));
}

TEST(LineSocket, DropInputDiscardsOnlyWhatIsWaiting) {
  SocketPair pair;
  const PortSetting setting = LineSetting(pair.Spec());
  Line line;
  std::string error;
  ASSERT_TRUE(LineAcquire(&line, 0, setting, &error)) << error;
  LineDropInput(&line);  // nothing waiting: must not block
  // Bytes sent on a socketpair are waiting at the far end once the send returns, so no wait is
  // needed before the drop, unlike on a pty.
  ASSERT_TRUE(SendAll(pair.caller, std::string(3000, 'z')));
  LineDropInput(&line);
  EXPECT_FALSE(LineByteReady(&line));
  ASSERT_TRUE(SendAll(pair.caller, "d"));
  EXPECT_EQ(LineReadByte(&line), 'd');
  EXPECT_TRUE(LineCarrier(&line));
}

// A telnet line over a socketpair: the caller's end plays a telnet client.
TEST(LineTelnet, SpeaksTheProtocolAroundTheCallersBytes) {
  SocketPair pair;
  const std::string spec = "telnet:" + pair.Spec();
  const PortSetting setting = LineSetting(spec);
  Line line;
  std::string error;
  ASSERT_TRUE(LineAcquire(&line, 0, setting, &error)) << error;
  EXPECT_TRUE(line.telnet);
  EXPECT_EQ(LineChildSpec(line), spec);
  // Five commands of three bytes, 15 in all, which the line sends unasked on the first acquire.
  // The s suffix is needed because a plain literal would end at the first \x00, after 8 bytes.
  const std::string opening = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00\xff\xfd\x03"s;
  EXPECT_EQ(ReadBytes(pair.caller, opening.size()), opening);

  // Commands alone are no key; the refusal goes out as soon as they are read.
  ASSERT_TRUE(SendAll(pair.caller, "\xff\xfd\x18\xff\xfa\x18\x00xterm\xff\xf0"s));
  ASSERT_TRUE(WaitReadable(pair.door));
  // This call does the work: it reads the waiting commands, finds no key in them and sends the
  // answer that the next check reads.
  EXPECT_FALSE(LineByteReady(&line));
  EXPECT_EQ(ReadBytes(pair.caller, 3), "\xff\xfc\x18");
  ASSERT_TRUE(SendAll(pair.caller, "a\xff\xff\r\0b\r\n"s));
  ASSERT_TRUE(WaitLineReady(&line));
  // Eight bytes were sent and five keys result: a doubled 0xFF becomes one, CR NUL becomes CR, and
  // CR LF becomes CR. Four are taken here, and the last CR is read next.
  EXPECT_EQ(ReadLine(&line, 4), "a\xff\rb");
  EXPECT_EQ(LineReadByte(&line), '\r');
  // The LF after the final CR must not show up as a further key.
  EXPECT_FALSE(LineByteReady(&line));

  EXPECT_TRUE(LineWrite(&line, "x\xffy\xff"));
  EXPECT_EQ(ReadBytes(pair.caller, 6), "x\xff\xffy\xff\xff");

  // Dropped input takes a half-received command with it.
  ASSERT_TRUE(SendAll(pair.caller, "\xff\xfa\x18"));
  ASSERT_TRUE(WaitReadable(pair.door));
  LineDropInput(&line);
  // Had the decoder kept its state, this byte would be swallowed as part of the unfinished command
  // above.
  ASSERT_TRUE(SendAll(pair.caller, "k"));
  EXPECT_EQ(LineReadByte(&line), 'k');
  CloseFd(&pair.caller);
  EXPECT_EQ(LineReadByte(&line), std::nullopt);
  EXPECT_TRUE(line.hungUp);
}

TEST(LineSignals, AnEndSignalEndsAWaitingReadWithoutAHangUp) {
  SocketPair pair;
  const PortSetting setting = LineSetting(pair.Spec());
  // The child reports through this pipe that its handlers are installed and the line is open. A
  // signal sent earlier could end it by default action.
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  pid_t child = fork();
  if (child == 0) {
    InstallEndSignals();
    Line line;
    std::string error;
    if (!LineAcquire(&line, 0, setting, &error)) _exit(2);
    if (write(ready[1], "r", 1) != 1) _exit(3);
    // The signal may arrive before or during this call, and both must end it. The child holds its
    // own copy of the caller's socket, so a hang-up cannot be what ends the wait.
    std::optional<uint8_t> byte = LineReadByte(&line);
    // The exit codes tell failures apart: 2 for the acquire, 3 for the ready pipe, 1 for a read
    // that ended in the wrong way.
    _exit(!byte && !line.hungUp && PendingEndSignal() == SIGTERM ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  // With the parent's write end closed, a child that dies early gives end of file on the pipe
  // rather than silence.
  close(ready[1]);
  EXPECT_EQ(ReadBytes(ready[0], 1), "r");
  close(ready[0]);
  kill(child, SIGTERM);
  EXPECT_EQ(ChildExitCode(child), 0) << "-1: still waiting after the signal";
}

// The far ends of a line and how they hang up; each first sends one byte, so
// that a hang-up with input still waiting is covered too.
enum class FarEnd { kSocketClosed, kSocketWriteShut, kPtyMasterClosed, kStdioPipesClosed };
// The operation that meets the hang-up first.
enum class FirstCall { kCarrier, kByteReady, kReadByte, kWrite };

// What the calls returned around one hang-up. Each default is the opposite of the expected value,
// so an observation that was never made fails its check.
struct HangUpSeen {
  bool acquired = false;
  bool firstReported = false;
  bool carrier = true;
  bool byteReady = true;
  bool readByte = true;
  bool write = true;
  bool hungUp = false;
};

// True when the call reports the line as gone. The byte sent beforehand makes this strict for the
// two input calls: with a live line it would be ready and readable, so the hang-up must win over
// waiting input.
bool CallReportsGone(Line* line, FirstCall call) {
  switch (call) {
    case FirstCall::kCarrier: return !LineCarrier(line);
    case FirstCall::kByteReady: return !LineByteReady(line);
    case FirstCall::kReadByte: return !LineReadByte(line).has_value();
    case FirstCall::kWrite: return !LineWrite(line, "after");
  }
  return false;
}

void ObserveAfterHangUp(Line* line, FirstCall first, HangUpSeen* seen) {
  seen->firstReported = CallReportsGone(line, first);
  // The operation tried first is repeated among these four, which checks that the hang-up stays
  // and is not reported just once.
  seen->carrier = LineCarrier(line);
  seen->byteReady = LineByteReady(line);
  seen->readByte = LineReadByte(line).has_value();
  seen->write = LineWrite(line, "after");
  seen->hungUp = line->hungUp;
}

// Returns observations instead of checking them, because in the stdio case a failure message
// printed here would go down the pipe.
HangUpSeen HangUpOn(FarEnd far, FirstCall first) {
  // Declared first and so destroyed last: SIGPIPE stays ignored while the lines and pipes of each
  // case are torn down.
  ScopedSigpipeIgnored sigpipe;
  HangUpSeen seen;
  std::string error;
  switch (far) {
    case FarEnd::kSocketClosed:
    case FarEnd::kSocketWriteShut: {
      SocketPair pair;
      const PortSetting setting = LineSetting(pair.Spec());
      TestLine test;
      if (!(seen.acquired = LineAcquire(&test.line, 0, setting, &error))) return seen;
      SendAll(pair.caller, "x");
      // A full close ends both directions; the shutdown ends just the caller's sending side, which
      // the door sees as end of file on input.
      if (far == FarEnd::kSocketClosed) CloseFd(&pair.caller);
      else shutdown(pair.caller, SHUT_WR);
      ObserveAfterHangUp(&test.line, first, &seen);
      return seen;
    }
    case FarEnd::kPtyMasterClosed: {
      Pty pty;
      const PortSetting setting = LineSetting(pty.path);
      TestLine test;
      if (!(seen.acquired = LineAcquire(&test.line, 1, setting, &error))) return seen;
      CloseFd(&pty.slave);
      SendAll(pty.master, "x");
      CloseFd(&pty.master);
      ObserveAfterHangUp(&test.line, first, &seen);
      return seen;
    }
    case FarEnd::kStdioPipesClosed: {
      StdioPipes pipes;
      const PortSetting setting = LineSetting("stdio");
      TestLine test;
      if (!(seen.acquired = LineAcquire(&test.line, 2, setting, &error))) return seen;
      SendAll(pipes.callerWrite, "x");
      // Stdio has a separate pipe for each direction, so both must be closed for a write to meet
      // the hang-up as well as a read.
      CloseFd(&pipes.callerWrite);
      CloseFd(&pipes.callerRead);
      ObserveAfterHangUp(&test.line, first, &seen);
      // Released while fd 0 and 1 are still the pipes; after Restore the same numbers are the
      // test's own input and output. The release in TestLine's destructor then finds nothing
      // acquired and does nothing.
      LineRelease(&test.line);
      pipes.Restore();
      return seen;
    }
  }
  return seen;
}

TEST(LineHangUp, EveryKindOfFarEndIsSeenByEveryCallAndStays) {
  struct Case {
    FarEnd far;
    FirstCall first;
    const char* name;
  };
  constexpr Case kCases[] = {
      {FarEnd::kSocketClosed, FirstCall::kCarrier, "socket closed, carrier"},
      {FarEnd::kSocketClosed, FirstCall::kByteReady, "socket closed, byte ready"},
      {FarEnd::kSocketClosed, FirstCall::kReadByte, "socket closed, read"},
      {FarEnd::kSocketClosed, FirstCall::kWrite, "socket closed, write"},
      // A peer that only shut its sending side (a TCP FIN) can still read,
      // so a write alone does not notice it; the carrier is gone all the same.
      {FarEnd::kSocketWriteShut, FirstCall::kCarrier, "socket FIN, carrier"},
      {FarEnd::kSocketWriteShut, FirstCall::kByteReady, "socket FIN, byte ready"},
      {FarEnd::kSocketWriteShut, FirstCall::kReadByte, "socket FIN, read"},
      {FarEnd::kPtyMasterClosed, FirstCall::kCarrier, "pty, carrier"},
      {FarEnd::kPtyMasterClosed, FirstCall::kByteReady, "pty, byte ready"},
      {FarEnd::kPtyMasterClosed, FirstCall::kReadByte, "pty, read"},
      {FarEnd::kPtyMasterClosed, FirstCall::kWrite, "pty, write"},
      {FarEnd::kStdioPipesClosed, FirstCall::kCarrier, "stdio, carrier"},
      {FarEnd::kStdioPipesClosed, FirstCall::kByteReady, "stdio, byte ready"},
      {FarEnd::kStdioPipesClosed, FirstCall::kReadByte, "stdio, read"},
      {FarEnd::kStdioPipesClosed, FirstCall::kWrite, "stdio, write"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh line, since a line that has hung up cannot be used for another first
    // call.
    HangUpSeen seen = HangUpOn(c.far, c.first);
    ASSERT_TRUE(seen.acquired);
    EXPECT_TRUE(seen.firstReported);
    EXPECT_FALSE(seen.carrier);
    EXPECT_FALSE(seen.byteReady);
    EXPECT_FALSE(seen.readByte);
    EXPECT_FALSE(seen.write);
    EXPECT_TRUE(seen.hungUp);
  }
}

TEST(LinePty, RawWhileInUseAndTheFoundSettingsBackAfterRelease) {
  struct Case {
    bool byPath;  // KVR_COM2=<slave path>, else KVR_COM2=fd:<slave>
    const char* name;
  };
  constexpr Case kCases[] = {{true, "device path"}, {false, "terminal descriptor"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    termios found{};
    ASSERT_EQ(tcgetattr(pty.slave, &found), 0);
    // Switches on what raw mode has to switch off, so that expectRaw cannot pass on a terminal
    // that was raw already. IXON and the 2400 speed are there to survive.
    found.c_lflag |= ICANON | ECHO | ISIG;
    found.c_iflag |= ICRNL | IXON;
    found.c_oflag |= OPOST | ONLCR;
    cfsetspeed(&found, B2400);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &found), 0);
    // Read back because the driver may adjust what was asked for; the later comparisons need the
    // settings the terminal really holds.
    ASSERT_EQ(tcgetattr(pty.slave, &found), 0);

    std::string spec = c.byPath ? pty.path : "fd:" + std::to_string(pty.slave);
    const PortSetting setting = LineSetting(spec);
    TestLine test;
    Line& line = test.line;
    std::string error;
    ASSERT_TRUE(LineAcquire(&line, 1, setting, &error)) << error;
    EXPECT_EQ(line.kind, c.byPath ? LineKind::kDevice : LineKind::kDescriptor);
    EXPECT_EQ(line.ownsFd, c.byPath);
    EXPECT_FALSE(line.modemStatus);
    EXPECT_FALSE(line.socket);
    EXPECT_EQ(LineChildSpec(line), spec);
    EXPECT_EQ(LineInheritedFd(line), c.byPath ? -1 : pty.slave);
    if (c.byPath) {
      // A line opened by path must not leak into a child, which opens the device itself from the
      // path in its setting.
      EXPECT_NE(fcntl(line.readFd, F_GETFD) & FD_CLOEXEC, 0);
      EXPECT_FALSE(NonBlocking(line.readFd));
    }

    // Looks through the test's slave descriptor even when the line opened its own: the settings
    // belong to the terminal, not to one descriptor.
    auto expectRaw = [&] {
      termios now{};
      ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
      EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
      EXPECT_EQ(now.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
      EXPECT_EQ(now.c_oflag & OPOST, 0u);
      EXPECT_EQ(now.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
      // One byte and no timer make a read wait until at least one byte arrives.
      EXPECT_EQ(now.c_cc[VMIN], 1);
      EXPECT_EQ(now.c_cc[VTIME], 0);
      EXPECT_NE(now.c_iflag & IXON, 0u) << "flow control is left as found";
      EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B2400)) << "speed is left as found";
    };
    expectRaw();

    // No line editing, no CR translation, no ^C signal, no echo, no LF to CR LF.
    ASSERT_TRUE(SendAll(pty.master, "a\r\x03\x7f\xB0"));
    // In the mode found, CR would become LF, 0x03 would raise a signal and 0x7F would normally
    // erase a character; all five bytes have to arrive as sent.
    EXPECT_EQ(ReadLine(&line, 5), "a\r\x03\x7f\xB0");
    EXPECT_TRUE(LineWrite(&line, "x\ny"));
    EXPECT_EQ(ReadBytes(pty.master, 3), "x\ny");
    EXPECT_TRUE(LineCarrier(&line));

    // Makes the descriptor non-blocking with its other flags kept, so that the check after the
    // release shows the flag being cleared.
    fcntl(line.readFd, F_SETFL, fcntl(line.readFd, F_GETFL) | O_NONBLOCK);
    LineRelease(&line);
    EXPECT_FALSE(line.acquired);
    EXPECT_FALSE(NonBlocking(line.readFd));
    termios restored{};
    ASSERT_EQ(tcgetattr(pty.slave, &restored), 0);
    EXPECT_TRUE(SameSettings(restored, found));

    // A child leaves its own mode; taking the line back starts from the
    // settings first found, and those are what the last release restores.
    termios childMode = found;
    // With IXON off in the child's mode, expectRaw, which demands IXON, passes after the next
    // acquire just if raw mode is built from the saved settings and not from the current ones.
    childMode.c_iflag &= ~static_cast<tcflag_t>(IXON);
    childMode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &childMode), 0);
    ASSERT_TRUE(LineAcquire(&line, 1, setting, &error)) << error;
    expectRaw();
    LineRelease(&line);
    ASSERT_EQ(tcgetattr(pty.slave, &restored), 0);
    EXPECT_TRUE(SameSettings(restored, found));
  }
}

TEST(LinePty, DropInputKeepsOutputTheCallerHasNotRead) {
  Pty pty;
  const PortSetting setting = LineSetting(pty.path);
  TestLine test;
  std::string error;
  ASSERT_TRUE(LineAcquire(&test.line, 1, setting, &error)) << error;
  ASSERT_TRUE(SendAll(pty.master, "leftover"));
  // Input on a pty arrives with a delay, so without this wait the drop could run first and
  // "leftover" would come in after it.
  ASSERT_TRUE(WaitLineReady(&test.line));
  // Written just before the drop, while still on its way to the caller: an
  // output flush on a pty would throw it away.
  ASSERT_TRUE(LineWrite(&test.line, "out"));
  LineDropInput(&test.line);
  EXPECT_FALSE(LineByteReady(&test.line));
  EXPECT_EQ(ReadBytes(pty.master, 3), "out");
  ASSERT_TRUE(SendAll(pty.master, "k"));
  EXPECT_EQ(LineReadByte(&test.line), 'k');
}

TEST(LinePty, LoweringDtrRestoresTheSettingsAndClosesOurEnd) {
  Pty pty;
  termios found{};
  ASSERT_EQ(tcgetattr(pty.slave, &found), 0);
  const PortSetting setting = LineSetting(pty.path);
  TestLine test;
  std::string error;
  ASSERT_TRUE(LineAcquire(&test.line, 1, setting, &error)) << error;
  LineSetDtr(&test.line, false);
  EXPECT_TRUE(test.line.hungUp);
  EXPECT_FALSE(LineCarrier(&test.line));
  termios now{};
  // The test's own slave descriptor still refers to the terminal, so the restored settings can be
  // read after the line has let go of it.
  ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
  EXPECT_TRUE(SameSettings(now, found));
  // The descriptor number stays taken (and close-on-exec), but not by the pty.
  ASSERT_GE(fcntl(test.line.readFd, F_GETFD), 0);
  EXPECT_NE(fcntl(test.line.readFd, F_GETFD) & FD_CLOEXEC, 0);
  // The number now refers to the null device, so a later open cannot reuse it and be mistaken for
  // the line.
  EXPECT_FALSE(isatty(test.line.readFd));
  // Once the last other holder of the slave is gone, the caller sees it.
  CloseFd(&pty.slave);
  ASSERT_TRUE(WaitReadable(pty.master));
  char byte = 0;
  // On Linux a read on the master fails with EIO once no slave descriptor is open, which shows
  // that the line kept none.
  EXPECT_EQ(read(pty.master, &byte, 1), -1);
  EXPECT_EQ(errno, EIO);
}

TEST(LineStdio, PipesCarryBytesAndLoweringDtrClosesThem) {
  // Results are gathered here while fd 0 and 1 are pipes and checked after Restore. The -2 default
  // cannot be a result of read, which gives -1 on error and 0 at end of file.
  struct Seen {
    bool acquired = false;
    LineKind kind = LineKind::kDevice;
    int readFd = -1;
    int writeFd = -1;
    std::string childSpec;
    std::string received;
    bool wrote = false;
    std::string delivered;
    bool carrierBefore = false;
    ssize_t callerReadAfter = -2;
    bool carrierAfter = true;
    bool stdinOpen = false;
    bool stdoutOpen = false;
    std::string error;
  } seen;
  {
    ScopedSigpipeIgnored sigpipe;
    StdioPipes pipes;
    const PortSetting setting = LineSetting("stdio");
    TestLine test;
    Line& line = test.line;
    seen.acquired = LineAcquire(&line, 2, setting, &seen.error);
    seen.kind = line.kind;
    seen.readFd = line.readFd;
    seen.writeFd = line.writeFd;
    seen.childSpec = LineChildSpec(line);
    SendAll(pipes.callerWrite, "q\r");
    seen.received = ReadLine(&line, 2);
    seen.wrote = LineWrite(&line, "ok\r\n");
    seen.delivered = ReadBytes(pipes.callerRead, 4);
    seen.carrierBefore = LineCarrier(&line);
    LineSetDtr(&line, false);
    char byte = 0;
    // Gives 0 just when no write end is left, so the line must really have let go of fd 1; a read
    // that finds one still open would block.
    seen.callerReadAfter = read(pipes.callerRead, &byte, 1);
    seen.carrierAfter = LineCarrier(&line);
    // Both numbers must stay in use after the hang-up; if one were free, the next file opened
    // would become standard input or output.
    seen.stdinOpen = fcntl(0, F_GETFD) >= 0;
    seen.stdoutOpen = fcntl(1, F_GETFD) >= 0;
    LineRelease(&line);
    pipes.Restore();
  }
  ASSERT_TRUE(seen.acquired) << seen.error;
  EXPECT_EQ(seen.kind, LineKind::kStdio);
  EXPECT_EQ(seen.readFd, 0);
  EXPECT_EQ(seen.writeFd, 1);
  EXPECT_EQ(seen.childSpec, "fd:0");
  EXPECT_EQ(seen.received, "q\r");
  EXPECT_TRUE(seen.wrote);
  EXPECT_EQ(seen.delivered, "ok\r\n");
  EXPECT_TRUE(seen.carrierBefore);
  EXPECT_EQ(seen.callerReadAfter, 0) << "the caller sees the end of the line";
  EXPECT_FALSE(seen.carrierAfter);
  EXPECT_TRUE(seen.stdinOpen);
  EXPECT_TRUE(seen.stdoutOpen);
}

TEST(LineNeverOpened, ReportsNoCarrierAndIgnoresEveryCall) {
  Line line;
  EXPECT_FALSE(LineCarrier(&line));
  EXPECT_FALSE(LineByteReady(&line));
  EXPECT_FALSE(LineReadByte(&line).has_value());
  EXPECT_FALSE(LineWrite(&line, "x"));
  // These three return nothing, so the test is that they cope with descriptors of -1 and leave the
  // line as it was.
  LineRelease(&line);
  LineSetDtr(&line, false);
  LineDropInput(&line);
  EXPECT_EQ(LineInheritedFd(line), -1);
  EXPECT_EQ(line.readFd, -1);
}

}  // namespace
}  // namespace kvr
