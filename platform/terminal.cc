// The sysop's terminal: raw mode, terminfo sequences, the diffing renderer
// and the key reader; see terminal.h. Rows and columns are 1-based here as on
// the screen; cup takes them 0-based.
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/sys.h"

// Only the terminfo functions are wanted, not curses' function-like macros;
// term.h comes last as it defines a macro for every capability name.
#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

namespace kvr {
namespace {

// PC colour numbers (black, blue, green, cyan, red, magenta, brown, grey)
// as ANSI colour numbers; the table is its own inverse.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// How long a write waits for a terminal that does not take output before
// the render is given up, so a stalled terminal cannot stop the door.
constexpr int kWriteStallMs = 10000;

// More BELs in one render than this ring no louder.
constexpr int kMaxBellsPerRender = 3;

// The xterm sequences, used where terminfo has no entry for the terminal.
TerminalCaps BuiltInCaps() {
  TerminalCaps caps;
  caps.cursorAddress = "\x1b[%i%p1%d;%p2%dH";
  caps.attributesOff = "\x1b[m";
  caps.bold = "\x1b[1m";
  caps.blink = "\x1b[5m";
  caps.foreground = "\x1b[3%p1%dm";
  caps.background = "\x1b[4%p1%dm";
  caps.clearScreen = "\x1b[H\x1b[2J";
  caps.cursorHidden = "\x1b[?25l";
  caps.cursorNormal = "\x1b[?25h";
  caps.audibleBell = "\x07";
  caps.colors = 8;
  caps.lastCellScrolls = false;
  return caps;
}

std::string StringCap(const char* name) {
  const char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

// Reads the capabilities of `term` from terminfo, leaving the process's
// current terminfo terminal as it was.
bool LoadTerminfoCaps(const std::string& term, int fd, TerminalCaps* caps) {
  TERMINAL* previous = cur_term;
  int error = 0;
  if (setupterm(const_cast<char*>(term.c_str()), fd, &error) != OK) {
    set_curterm(previous);
    return false;
  }
  TERMINAL* loaded = cur_term;
  TerminalCaps builtIn = BuiltInCaps();
  caps->cursorAddress = StringCap("cup");
  caps->clearScreen = StringCap("clear");
  // Without cursor addressing the screen cannot be drawn at all (the opener
  // refuses such a terminal); a missing clear is done the ANSI way.
  if (caps->clearScreen.empty()) caps->clearScreen = builtIn.clearScreen;
  caps->attributesOff = StringCap("sgr0");
  caps->bold = StringCap("bold");
  caps->blink = StringCap("blink");
  caps->foreground = StringCap("setaf");
  caps->background = StringCap("setab");
  caps->cursorHidden = StringCap("civis");
  caps->cursorNormal = StringCap("cnorm");
  caps->audibleBell = StringCap("bel");
  caps->colors = std::max(0, tigetnum(const_cast<char*>("colors")));
  caps->lastCellScrolls = tigetflag(const_cast<char*>("am")) > 0 && tigetflag(const_cast<char*>("xenl")) <= 0;
  set_curterm(previous);
  del_curterm(loaded);
  return true;
}

std::string Expand(const std::string& cap, int first, int second = 0) {
  if (cap.empty()) return {};
  const char* expanded = tiparm(cap.c_str(), first, second);
  return expanded == nullptr ? std::string() : std::string(expanded);
}

std::string CursorTo(const TerminalCaps& caps, int col, int row) {
  return Expand(caps.cursorAddress, row - 1, col - 1);
}

// The sequence that sets the terminal's pen to a PC attribute.
std::string AttributeSequence(const TerminalCaps& caps, uint8_t attr) {
  int foreground = attr & 0x0F;
  int background = (attr >> 4) & 0x07;
  std::string out = caps.attributesOff;
  if (caps.colors >= 16) {
    int ansi = kPcToAnsi[foreground & 0x07] + (foreground >= 8 ? 8 : 0);
    out += Expand(caps.foreground, ansi);
  } else {
    if (foreground >= 8) out += caps.bold;
    out += Expand(caps.foreground, kPcToAnsi[foreground & 0x07]);
  }
  if ((attr & 0x80) != 0) out += caps.blink;
  out += Expand(caps.background, kPcToAnsi[background]);
  return out;
}

bool SetAttributes(int fd, const termios& settings) {
  return Retry([&] { return tcsetattr(fd, TCSADRAIN, &settings); }) == 0;
}

// Raw input and output as cfmakeraw gives them; reads return what is there
// (the descriptor is non-blocking, so an empty read is EAGAIN and a read of
// 0 bytes is the hang-up it says).
bool SetRaw(int fd, const termios& saved) {
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return SetAttributes(fd, raw);
}

int OpenDevice(const char* path) {
  return sys::Open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
}

// Feeds whatever the terminal has sent to the decoder, stamped with the
// moment it was read.
void ReadAvailable(Terminal* terminal) {
  uint8_t buffer[256];
  while (!terminal->hungUp) {
    ssize_t n = read(terminal->fd, buffer, sizeof buffer);
    if (n > 0) {
      int64_t now = terminal->clock();
      for (ssize_t i = 0; i < n; ++i) KeyDecoderFeed(&terminal->keys, buffer[i], now);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    terminal->hungUp = true;
  }
}

// Writes all of `data`, waiting while the non-blocking terminal is full and
// taking in the keys it sends meanwhile; false when the terminal failed or
// took nothing for kWriteStallMs, so a stalled terminal cannot stop the door.
bool WriteWhileReading(Terminal* terminal, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(terminal->fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      short wanted = terminal->suspended || terminal->hungUp ? POLLOUT : POLLOUT | POLLIN;
      pollfd polled{terminal->fd, wanted, 0};
      int rc = poll(&polled, 1, kWriteStallMs);
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0 || (polled.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
      if ((polled.revents & POLLIN) != 0) ReadAvailable(terminal);
      continue;
    }
    return false;
  }
  return true;
}

void Send(Terminal* terminal, const std::string& data) {
  if (terminal->fd < 0 || data.empty()) return;
  if (!WriteWhileReading(terminal, data) && errno == EIO) terminal->hungUp = true;
}

// Why the terminal on `fd`, of type `caps` as terminfo gives it, cannot show
// the 80x25 local screen; empty when it can. A size of 0x0 is unknown (a
// serial console) and taken as fit.
std::string UnfitReason(int fd, const std::string& termName, const TerminalCaps& caps) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col != 0 && size.ws_row != 0 &&
      (size.ws_col < kScreenColumns || size.ws_row < kScreenRows))
    return "the terminal is " + std::to_string(size.ws_col) + "x" + std::to_string(size.ws_row) +
           ", smaller than " + std::to_string(kScreenColumns) + "x" + std::to_string(kScreenRows);
  if (termName == "dumb" || caps.cursorAddress.empty())
    return "TERM=" + termName + " has no cursor addressing in terminfo";
  return {};
}

}  // namespace

bool TerminalOpen(Terminal* terminal, const ConsoleSetting& setting, bool lineOnStdio) {
  *terminal = Terminal{};
  const char* path = "/dev/tty";
  if (setting.device && !setting.device->empty()) {
    if (*setting.device == "none") return false;
    path = setting.device->c_str();
  } else if (lineOnStdio) {
    return false;
  }
  int fd = OpenDevice(path);
  if (fd < 0) return false;
  termios saved{};
  if (!isatty(fd) || tcgetattr(fd, &saved) != 0) {
    close(fd);
    return false;
  }
  std::string termName = setting.term && !setting.term->empty() ? *setting.term : "xterm";
  TerminalCaps caps;
  if (!LoadTerminfoCaps(termName, fd, &caps) && !LoadTerminfoCaps("xterm", fd, &caps)) caps = BuiltInCaps();
  std::string unfit = UnfitReason(fd, termName, caps);
  if (!unfit.empty() || !SetRaw(fd, saved)) {
    close(fd);
    terminal->unfitReason = std::move(unfit);
    return false;
  }
  terminal->fd = fd;
  terminal->ownsFd = true;
  terminal->savedTermios = saved;
  terminal->termiosSaved = true;
  terminal->termName = std::move(termName);
  terminal->caps = std::move(caps);
  KeyDecoderInit(&terminal->keys, DefaultKeyBindings(terminal->termName.c_str()));
  return true;
}

void TerminalClose(Terminal* terminal) {
  if (terminal->fd < 0) return;
  const TerminalCaps& caps = terminal->caps;
  if (!terminal->hungUp)
    Send(terminal, caps.attributesOff + caps.cursorNormal + CursorTo(caps, 1, kScreenRows) + "\r\n");
  if (terminal->termiosSaved) SetAttributes(terminal->fd, terminal->savedTermios);
  if (terminal->ownsFd) close(terminal->fd);
  terminal->fd = -1;
  terminal->ownsFd = false;
  terminal->termiosSaved = false;
  terminal->suspended = false;
  terminal->shownValid = false;
}

void TerminalRender(Terminal* terminal, const Screen& screen) {
  if (terminal->fd < 0 || terminal->suspended || terminal->hungUp) return;
  ReadAvailable(terminal);
  if (terminal->hungUp) return;
  const TerminalCaps& caps = terminal->caps;
  const Screen& shown = terminal->shown;
  const bool full = !terminal->shownValid;
  std::string out;
  if (full) out += caps.attributesOff + caps.clearScreen;
  // Where the terminal's cursor is (row 0: not known) and its pen.
  int atRow = 0, atCol = 0;
  bool penKnown = false;
  uint8_t pen = 0;
  bool drew = false;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenColumns; ++col) {
      const Cell& cell = CellAt(screen, col, row);
      if (!full && cell == CellAt(shown, col, row)) continue;
      if (row == kScreenRows && col == kScreenColumns && caps.lastCellScrolls) continue;
      if (atRow != row || atCol != col) out += CursorTo(caps, col, row);
      if (!penKnown || pen != cell.attr) {
        out += AttributeSequence(caps, cell.attr);
        pen = cell.attr;
        penKnown = true;
      }
      out += Cp437ToUtf8(cell.ch);
      drew = true;
      // After the last column the terminal waits to wrap; only an address
      // puts the cursor anywhere known again.
      atRow = col == kScreenColumns ? 0 : row;
      atCol = col + 1;
    }
  }
  bool cursorMoved = screen.cursorCol != shown.cursorCol || screen.cursorRow != shown.cursorRow;
  if ((full || drew || cursorMoved) && (atRow != screen.cursorRow || atCol != screen.cursorCol))
    out += CursorTo(caps, screen.cursorCol, screen.cursorRow);
  if (full || screen.cursorVisible != shown.cursorVisible)
    out += screen.cursorVisible ? caps.cursorNormal : caps.cursorHidden;
  int newBeeps = std::min(screen.beeps - terminal->beepsShown, kMaxBellsPerRender);
  for (int i = 0; i < newBeeps; ++i) out += caps.audibleBell;
  Send(terminal, out);
  terminal->shown = screen;
  terminal->shownValid = true;
  terminal->beepsShown = screen.beeps;
}

void TerminalSuspend(Terminal* terminal) {
  if (terminal->fd < 0 || terminal->suspended) return;
  if (!terminal->hungUp) Send(terminal, terminal->caps.attributesOff + terminal->caps.cursorNormal);
  if (terminal->termiosSaved) SetAttributes(terminal->fd, terminal->savedTermios);
  terminal->suspended = true;
}

void TerminalResume(Terminal* terminal) {
  if (terminal->fd < 0 || !terminal->suspended) return;
  if (terminal->termiosSaved) SetRaw(terminal->fd, terminal->savedTermios);
  // The child shared the open terminal and may have made it blocking (a
  // program taking it as its line does); the keys are read up to EAGAIN.
  int flags = sys::Fcntl(terminal->fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) sys::Fcntl(terminal->fd, F_SETFL, flags | O_NONBLOCK);
  terminal->suspended = false;
  terminal->shownValid = false;
}

bool TerminalKeyReady(Terminal* terminal) {
  if (terminal->fd < 0) return false;
  if (!terminal->suspended) ReadAvailable(terminal);
  KeyDecoderExpire(&terminal->keys, terminal->clock());
  return !terminal->keys.keys.empty();
}

std::optional<uint8_t> TerminalReadKey(Terminal* terminal) {
  for (;;) {
    if (terminal->fd < 0 || terminal->suspended) return std::nullopt;
    if (TerminalKeyReady(terminal)) {
      uint8_t key = terminal->keys.keys.front();
      terminal->keys.keys.pop_front();
      return key;
    }
    if (terminal->hungUp || PendingEndSignal() != 0) return std::nullopt;
    int64_t deadline = KeyDecoderDeadline(terminal->keys);
    int timeoutMs = deadline < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, deadline - terminal->clock()));
    WaitForInput({terminal->fd}, timeoutMs);
  }
}

}  // namespace kvr
