// The caller's line over a tty, a socket or a pipe pair; see line.h. Every
// call retries EINTR; a hang-up seen anywhere sets `hungUp` for good, and no
// byte is written or read after it. Output flushing on a tty is never done:
// on a pty it would discard bytes the far end has not read yet.
#include "platform/line.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/signals.h"
#include "platform/sys.h"

namespace kvr {
namespace {

constexpr std::string_view kTelnetPrefix = "telnet:";
constexpr short kGoneEvents = POLLHUP | POLLERR | POLLRDHUP | POLLNVAL;

// The signals that end a run (as installed by InstallEndSignals): a blocking
// read must not sleep through one that arrives just before it waits.
constexpr int kEndSignals[] = {SIGHUP, SIGTERM, SIGINT};

// TCP keepalive timing: a caller whose connection died silently is noticed
// within about two minutes instead of the kernel's two hours.
constexpr int kKeepIdleSeconds = 60;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepCount = 6;

void SetError(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

std::string ErrnoText(int number) { return std::strerror(number); }

// Errors after which a read is simply tried again; every other error counts
// as the far end gone, so that the door never spins on a dead line.
bool IsTransient(int number) { return number == EINTR || number == EAGAIN || number == EWOULDBLOCK; }

bool IsSocket(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

bool GetTermios(int fd, termios* settings) { return Retry([&] { return tcgetattr(fd, settings); }) == 0; }

bool SetTermios(int fd, const termios& settings) {
  // TCSANOW: speed is never changed, so nothing already queued is affected,
  // and draining first could wait for ever on a line stopped by flow control.
  return Retry([&] { return tcsetattr(fd, TCSANOW, &settings); }) == 0;
}

// The descriptor whose terminal settings the line changes, or -1.
int TermiosFd(const Line& line) {
  if (line.readFd >= 0 && isatty(line.readFd)) return line.readFd;
  if (line.writeFd >= 0 && line.writeFd != line.readFd && isatty(line.writeFd)) return line.writeFd;
  return -1;
}

// Raw mode from the settings found: no input or output processing, no echo,
// no signals, 8 data bits, reads of one byte; speed and flow control
// (IXON/IXOFF/IXANY, CRTSCTS) stay as found. A modem line drops CLOCAL so
// that losing DCD hangs the tty up.
termios RawFrom(const termios& found, bool modem) {
  termios raw = found;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IMAXBEL);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8 | CREAD;
  if (modem) raw.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

void ClearNonBlocking(int fd) {
  if (fd < 0) return;
  int flags = Retry([&] { return fcntl(fd, F_GETFL); });
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) Retry([&] { return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); });
}

void SetKeepAlive(int fd) {
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  int domain = 0;
  socklen_t size = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0) return;
  if (domain != AF_INET && domain != AF_INET6) return;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
}

// Saves the terminal settings of a tty line and puts it in raw mode; notes a
// modem line. Lines that are not ttys pass unchanged.
bool TakeTerminal(Line* line, std::string* error) {
  int fd = TermiosFd(*line);
  if (fd < 0) return true;
  if (!GetTermios(fd, &line->savedTermios)) {
    SetError(error, "KVR_COM" + std::to_string(line->port + 1) + "=" + line->spec +
                        ": cannot read the terminal settings: " + ErrnoText(errno));
    return false;
  }
  int status = 0;
  line->modemStatus = ioctl(fd, TIOCMGET, &status) == 0;
  if (!SetTermios(fd, RawFrom(line->savedTermios, line->modemStatus))) {
    SetError(error, "KVR_COM" + std::to_string(line->port + 1) + "=" + line->spec +
                        ": cannot set raw mode: " + ErrnoText(errno));
    return false;
  }
  line->termiosSaved = true;
  return true;
}

// "fd:N" with N a plain decimal number.
std::optional<int> ParseDescriptor(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The access mode of an open descriptor, or -1 when it is not open.
int AccessMode(int fd) {
  int flags = Retry([&] { return fcntl(fd, F_GETFL); });
  return flags < 0 ? -1 : (flags & O_ACCMODE);
}

bool Readable(int mode) { return mode == O_RDONLY || mode == O_RDWR; }
bool Writable(int mode) { return mode == O_WRONLY || mode == O_RDWR; }

// Fills the descriptors of a new line from its spec; on failure nothing is
// left open.
bool OpenLine(Line* line, std::string* error) {
  const std::string where = "KVR_COM" + std::to_string(line->port + 1) + "=" + line->spec + ": ";
  if (line->spec == "stdio") {
    line->kind = LineKind::kStdio;
    if (!Readable(AccessMode(0))) {
      SetError(error, where + "standard input is not open for reading");
      return false;
    }
    if (!Writable(AccessMode(1))) {
      SetError(error, where + "standard output is not open for writing");
      return false;
    }
    line->readFd = 0;
    line->writeFd = 1;
    return true;
  }
  std::string_view descriptorSpec = line->spec;
  if (descriptorSpec.starts_with(kTelnetPrefix)) {
    descriptorSpec.remove_prefix(kTelnetPrefix.size());
    line->telnet = true;
  }
  if (descriptorSpec.starts_with("fd:")) {
    line->kind = LineKind::kDescriptor;
    std::optional<int> fd = ParseDescriptor(descriptorSpec.substr(3));
    if (!fd) {
      SetError(error, where + (line->telnet ? "not a descriptor number (telnet:fd:N with N from 0)"
                                            : "not a descriptor number (fd:N with N from 0)"));
      return false;
    }
    if (Retry([&] { return fcntl(*fd, F_GETFD); }) < 0) {
      SetError(error, where + "descriptor " + std::to_string(*fd) + " is not open");
      return false;
    }
    if (AccessMode(*fd) != O_RDWR) {
      SetError(error, where + "descriptor " + std::to_string(*fd) + " is not open for reading and writing");
      return false;
    }
    line->readFd = line->writeFd = *fd;
    return true;
  }
  if (line->telnet) {
    SetError(error, where + "a telnet line is a descriptor (telnet:fd:N)");
    return false;
  }
  if (line->spec == kNoLineSetting) {
    SetError(error, where + "no caller on this line");
    return false;
  }
  if (!line->spec.starts_with('/')) {
    SetError(error, where + "unknown line setting; the forms are " + std::string(kLineSettingForms));
    return false;
  }
  line->kind = LineKind::kDevice;
  // Non-blocking so that the open does not wait for DCD on a modem line
  // (CLOCAL may be off); blocking again once the settings are made.
  int fd = Retry([&] { return open(line->spec.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    SetError(error, where + "cannot open: " + ErrnoText(errno));
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    close(fd);
    SetError(error, where + "a regular file is not a line");
    return false;
  }
  line->readFd = line->writeFd = fd;
  line->ownsFd = true;
  return true;
}

// Polls the line's descriptors without waiting; true when one shows the far
// end gone.
bool PollShowsHangUp(const Line& line) {
  pollfd polled[2] = {{line.readFd, POLLIN | POLLRDHUP, 0}, {line.writeFd, 0, 0}};
  nfds_t count = line.writeFd != line.readFd && line.writeFd >= 0 ? 2 : 1;
  if (Retry([&] { return poll(polled, count, 0); }) < 0) return false;
  return (polled[0].revents & kGoneEvents) != 0 || (polled[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Waits until `fd` is readable or shows a hang-up and returns its events;
// nullopt when an end signal is pending. The end signals are blocked except
// inside the wait itself, so one noted just before cannot be slept through.
std::optional<short> WaitReadable(int fd) {
  sigset_t ends;
  sigset_t previous;
  sigemptyset(&ends);
  for (int signal : kEndSignals) sigaddset(&ends, signal);
  sigprocmask(SIG_BLOCK, &ends, &previous);
  std::optional<short> events;
  while (PendingEndSignal() == 0) {
    pollfd polled{fd, POLLIN | POLLRDHUP, 0};
    int rc = ppoll(&polled, 1, nullptr, &previous);
    if (rc > 0) {
      events = polled.revents;
      break;
    }
    if (rc < 0 && errno != EINTR) {
      events = POLLERR;
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return events;
}

// Points `fd` at the null device, keeping its number and close-on-exec flag:
// our end of the line is closed while nothing else can take the number.
void ReplaceWithNull(int fd) {
  int fdFlags = Retry([&] { return fcntl(fd, F_GETFD); });
  if (fdFlags < 0) return;
  int null = Retry([&] { return open("/dev/null", O_RDWR | O_CLOEXEC); });
  if (null < 0) return;
  if (null != fd) {
    int cloexec = (fdFlags & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0;
    Retry([&] { return dup3(null, fd, cloexec); });
    close(null);
  }
}

// The character set named by the setting `name` (unset or empty: code
// page 437); false with a message for a value that names none.
bool ReadCharset(const std::string& name, const std::optional<std::string>& value, Charset* charset,
                 std::string* error) {
  std::optional<Charset> parsed = ParseCharset(value.value_or(""));
  if (!parsed) {
    SetError(error, name + "=" + *value + ": not a character set (cp437 or utf-8)");
    return false;
  }
  *charset = *parsed;
  return true;
}

bool RawWrite(Line* line, std::string_view bytes);

// Opens a new line from its spec and starts using it: raw mode, keepalive on
// a socket, the telnet negotiation opened; `*line` becomes the line.
bool TakeOpened(Line* opened, Line* line, std::string* error);

}  // namespace

bool LineSettingIsNone(const PortSetting& setting) { return setting.line == kNoLineSetting; }

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool DescriptorIsFile(int fd, const struct stat& file) {
  struct stat status {};
  return Retry([&] { return fstat(fd, &status); }) == 0 && SameFile(status, file);
}

}  // namespace

bool StandardErrorIsALine(const PortSettings& ports) {
  struct stat standardError {};
  if (Retry([&] { return fstat(2, &standardError); }) != 0) return false;
  for (const PortSetting& port : ports) {
    if (!port.line || port.line->empty()) continue;
    const char* value = port.line->c_str();
    std::string_view spec = *port.line;
    if (spec == "stdio") {
      if (DescriptorIsFile(0, standardError) || DescriptorIsFile(1, standardError)) return true;
      continue;
    }
    if (spec.starts_with(kTelnetPrefix)) spec.remove_prefix(kTelnetPrefix.size());
    if (spec.starts_with("fd:")) {
      std::optional<int> fd = ParseDescriptor(spec.substr(3));
      if (fd && DescriptorIsFile(*fd, standardError)) return true;
      continue;
    }
    struct stat device {};
    if (spec.starts_with('/') && Retry([&] { return stat(value, &device); }) == 0 && SameFile(device, standardError))
      return true;
  }
  return false;
}

bool LineAcquire(Line* line, int port, const PortSetting& setting, std::string* error) {
  if (port < 0 || port >= kPortCount) {
    SetError(error, "port " + std::to_string(port) + " is not COM1 to COM4");
    return false;
  }
  if (line->readFd >= 0) {
    if (port != line->port) {
      SetError(error, "the line is already open on COM" + std::to_string(line->port + 1));
      return false;
    }
    if (line->acquired) return true;
    // Taking the line back from a child: raw mode from the settings first
    // found (a killed child leaves its own mode, IXON included), which stay
    // the ones the final release restores.
    int fd = TermiosFd(*line);
    if (line->termiosSaved && fd >= 0) SetTermios(fd, RawFrom(line->savedTermios, line->modemStatus));
    // The child may have read the rest of a character begun before it ran.
    Utf8KeyReset(&line->utf8Keys);
    line->acquired = true;
    return true;
  }

  Line opened;
  opened.port = port;
  std::string name = "KVR_COM" + std::to_string(port + 1);
  if (!ReadCharset(name + "_CHARSET", setting.charset, &opened.charset, error)) return false;
  opened.spec = setting.line && !setting.line->empty() ? *setting.line : "/dev/ttyS" + std::to_string(port);
  return TakeOpened(&opened, line, error);
}

bool LineAcquireConsole(Line* line, std::string* error) {
  if (line->readFd >= 0) {
    SetError(error, "the line is already open on COM" + std::to_string(line->port + 1));
    return false;
  }
  Line opened;
  opened.spec = "stdio";
  opened.charset = Charset::kUtf8;
  return TakeOpened(&opened, line, error);
}

namespace {

bool TakeOpened(Line* opened, Line* line, std::string* error) {
  if (!OpenLine(opened, error)) return false;
  if (!TakeTerminal(opened, error)) {
    if (opened->ownsFd) close(opened->readFd);
    return false;
  }
  if (opened->ownsFd) ClearNonBlocking(opened->readFd);
  opened->socket = IsSocket(opened->readFd);
  if (opened->socket) SetKeepAlive(opened->readFd);
  if (opened->writeFd != opened->readFd && IsSocket(opened->writeFd)) SetKeepAlive(opened->writeFd);
  opened->acquired = true;
  *line = *opened;
  // The door is the telnet server: it opens the negotiation (a child door
  // taking the same connection offers again, which a client already agreed
  // leaves unanswered).
  if (line->telnet) RawWrite(line, TelnetOpening(&line->telnetState));
  return true;
}

}  // namespace

void LineRelease(Line* line) {
  if (!line->acquired) return;
  int fd = TermiosFd(*line);
  if (line->termiosSaved && fd >= 0) SetTermios(fd, line->savedTermios);
  ClearNonBlocking(line->readFd);
  if (line->writeFd != line->readFd) ClearNonBlocking(line->writeFd);
  line->acquired = false;
}

bool LineCarrier(Line* line) {
  if (line->readFd < 0 || line->hungUp) return false;
  if (line->modemStatus) {
    int status = 0;
    if (Retry([&] { return ioctl(TermiosFd(*line), TIOCMGET, &status); }) != 0 || (status & TIOCM_CAR) == 0) {
      line->hungUp = true;
      return false;
    }
  }
  if (PollShowsHangUp(*line)) {
    line->hungUp = true;
    return false;
  }
  return true;
}

namespace {

// The byte-level calls below work on the descriptor as it is; the public
// ones put a telnet line's protocol around them.
bool RawByteReady(Line* line) {
  if (!line->acquired || line->readFd < 0 || line->hungUp) return false;
  pollfd polled{line->readFd, POLLIN | POLLRDHUP, 0};
  if (Retry([&] { return poll(&polled, 1, 0); }) <= 0) return false;
  // A peer that sent bytes and then hung up shows POLLIN with the hang-up:
  // the line is gone, as when a modem drops carrier.
  if ((polled.revents & kGoneEvents) != 0) {
    line->hungUp = true;
    return false;
  }
  return (polled.revents & POLLIN) != 0;
}

std::optional<uint8_t> RawReadByte(Line* line) {
  while (line->readFd >= 0 && !line->hungUp) {
    // Waiting in poll rather than read lets a non-blocking descriptor wait too.
    std::optional<short> events = WaitReadable(line->readFd);
    if (!events) return std::nullopt;
    if ((*events & kGoneEvents) != 0) {
      line->hungUp = true;
      return std::nullopt;
    }
    uint8_t byte = 0;
    ssize_t n = read(line->readFd, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && IsTransient(errno)) {
      if (PendingEndSignal() != 0) return std::nullopt;
      continue;
    }
    line->hungUp = true;
  }
  return std::nullopt;
}

bool RawWrite(Line* line, std::string_view bytes) {
  if (line->writeFd < 0 || line->hungUp) return false;
  bool useSend = line->socket;
  while (!bytes.empty()) {
    ssize_t n = useSend ? send(line->writeFd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                        : write(line->writeFd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    // A write stuck on a caller who stopped reading must not hold up the end
    // of the run: an ending signal gives up the rest.
    if (n < 0 && errno == EINTR) {
      if (PendingEndSignal() != 0) return false;
      continue;
    }
    if (n < 0 && errno == ENOTSOCK && useSend) {
      useSend = false;  // stdio with only the input end on a socket
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd polled{line->writeFd, POLLOUT, 0};
      int ready = poll(&polled, 1, -1);
      if (ready < 0 && errno == EINTR) {
        if (PendingEndSignal() != 0) return false;
        continue;
      }
      if (ready >= 0 && (polled.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
    }
    // EPIPE, EIO, ECONNRESET and whatever else a retry cannot cure.
    line->hungUp = true;
    return false;
  }
  return true;
}

// A line whose received bytes are not all keys one for one.
bool Decodes(const Line& line) { return line.telnet || line.charset == Charset::kUtf8; }

// Feeds one received byte through the line's layers: the telnet decoder
// (sending the negotiation replies it gives) outside, the UTF-8 decoder
// inside; the keys that come out wait in `keys`.
void TakeReceived(Line* line, uint8_t byte) {
  std::string data;
  if (line->telnet) {
    std::string reply;
    TelnetFeed(&line->telnetState, byte, &data, &reply);
    if (!reply.empty()) RawWrite(line, reply);
  } else {
    data.push_back(static_cast<char>(byte));
  }
  if (line->charset != Charset::kUtf8) {
    line->keys += data;
    return;
  }
  for (char c : data) Utf8KeyFeed(&line->utf8Keys, static_cast<uint8_t>(c), &line->keys);
}

}  // namespace

// On a telnet or UTF-8 line a received byte may be no key (a command, the
// first bytes of a character): bytes are taken one at a time (never more than
// one key ahead) until a key is decoded or nothing more is waiting.
bool LineByteReady(Line* line) {
  if (!Decodes(*line)) return RawByteReady(line);
  if (!line->acquired || line->hungUp) return false;
  while (line->keys.empty() && RawByteReady(line)) {
    std::optional<uint8_t> byte = RawReadByte(line);
    if (!byte) return false;
    TakeReceived(line, *byte);
  }
  return !line->keys.empty();
}

std::optional<uint8_t> LineReadByte(Line* line) {
  if (!Decodes(*line)) return RawReadByte(line);
  while (line->keys.empty()) {
    std::optional<uint8_t> byte = RawReadByte(line);
    if (!byte) return std::nullopt;
    TakeReceived(line, *byte);
  }
  auto key = static_cast<uint8_t>(line->keys.front());
  line->keys.erase(0, 1);
  return key;
}

// Translated first, escaped second: the telnet layer is the outer one (and
// finds no 255 to double in UTF-8).
bool LineWrite(Line* line, std::string_view bytes) {
  if (line->charset == Charset::kUtf8) {
    std::string text = Utf8CallerOutput(bytes);
    return RawWrite(line, line->telnet ? TelnetEscape(text) : text);
  }
  return line->telnet ? RawWrite(line, TelnetEscape(bytes)) : RawWrite(line, bytes);
}

// Lowering DTR where there is none must still make the far end see the
// hang-up. A socket is shut down (for every holder, the BBS included). A pty
// slave, a terminal descriptor or a pipe pair has no such call: the terminal
// settings are restored first, then our descriptors are pointed at the null
// device, which closes our end while keeping the numbers taken (fd 0 and 1 of
// a stdio line must not be reused by the next open). The far end sees EOF or
// EIO once no other process (a child, the BBS) holds the same end.
void LineSetDtr(Line* line, bool raise) {
  if (line->readFd < 0) return;
  if (line->modemStatus) {
    int bits = TIOCM_DTR;
    Retry([&] { return ioctl(TermiosFd(*line), raise ? TIOCMBIS : TIOCMBIC, &bits); });
    return;
  }
  if (raise) return;
  if (line->socket) {
    shutdown(line->readFd, SHUT_RDWR);
    if (line->writeFd != line->readFd && IsSocket(line->writeFd)) shutdown(line->writeFd, SHUT_RDWR);
  } else {
    int fd = TermiosFd(*line);
    if (line->termiosSaved && fd >= 0) SetTermios(fd, line->savedTermios);
    line->termiosSaved = false;
    ReplaceWithNull(line->readFd);
    if (line->writeFd != line->readFd) ReplaceWithNull(line->writeFd);
  }
  line->hungUp = true;
}

void LineDropInput(Line* line) {
  if (line->readFd < 0 || line->hungUp) return;
  line->keys.clear();
  Utf8KeyReset(&line->utf8Keys);
  if (line->telnet) TelnetResetInput(&line->telnetState);
  if (TermiosFd(*line) == line->readFd) {
    Retry([&] { return tcflush(line->readFd, TCIFLUSH); });
    return;
  }
  // Sockets and pipes: read away what is waiting now, never blocking and
  // never more than that (a caller still sending would keep us here).
  int waiting = 0;
  if (ioctl(line->readFd, FIONREAD, &waiting) != 0) return;
  char buffer[512];
  while (waiting > 0) {
    pollfd polled{line->readFd, POLLIN, 0};
    if (Retry([&] { return poll(&polled, 1, 0); }) <= 0 || (polled.revents & POLLIN) == 0) return;
    size_t want = std::min(sizeof buffer, static_cast<size_t>(waiting));
    ssize_t n = Retry([&] { return read(line->readFd, buffer, want); });
    if (n == 0) line->hungUp = true;
    if (n <= 0) return;
    waiting -= static_cast<int>(n);
  }
}

std::string LineChildSpec(const Line& line) {
  int fd = LineInheritedFd(line);
  if (fd < 0) return line.spec;
  return (line.telnet ? std::string(kTelnetPrefix) : std::string()) + "fd:" + std::to_string(fd);
}

// A stdio line gives its input descriptor: the child-program code moves it
// where the child expects it, since the child's own standard input and output
// are the local console.
int LineInheritedFd(const Line& line) { return line.kind == LineKind::kDevice ? -1 : line.readFd; }

}  // namespace kvr
