// The scripted caller; see caller.h. The caller's end is non-blocking and
// read through poll(); libvterm runs in UTF-8 mode and is fed each code page
// 437 byte above 127 as its glyph, so that bytes 128..159 never act as C1
// controls and 250 and 254 show as the dot and the square.
#include "tests/harness/caller.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/screen.h"

namespace kvr::harness {
namespace {

using Clock = std::chrono::steady_clock;

// The pty's window size, the libvterm screen and the bounds in CellAt all use these two values, so
// the door and the test see the same screen.
constexpr int kRows = 25;
constexpr int kColumns = 80;
// Limits a whole Send call, not each partial write within it.
constexpr int kSendTimeoutMs = 5000;

// Never negative, because poll() takes a negative time-out as waiting forever. The fraction is
// dropped, so less than one millisecond left counts as expired.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Non-blocking mode lets Drain read until the line is empty without hanging. Close-on-exec keeps
// the door from inheriting the caller's end, since an inherited copy would keep the line open
// after HangUp.
bool SetFlags(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// Setting -1 makes a second close do nothing, so the destructor can run after HangUp or
// CloseDoorEnd.
void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);   // never retried: the descriptor is gone either way
  *fd = -1;
}

// Encodes one code point in one to four bytes. For example 0x2588 takes the three-byte branch:
// 0xE0 | 2, 0x80 | 0x16 and 0x80 | 0x08 give E2 96 88.
void AppendUtf8(std::string* out, uint32_t code) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The log gets the bytes before any conversion, so WaitForBytes matches what the door really sent,
// whatever the terminal is shown.
void Feed(Caller* caller, const char* data, size_t size) {
  caller->raw.append(data, size);
  if (caller->utf8Output) {
    vterm_input_write(caller->vterm, data, size);
    return;
  }
  std::string utf8;
  // Only a starting size: a byte above 127 becomes several bytes, as 254 becomes the three bytes
  // of the square.
  utf8.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    auto byte = static_cast<uint8_t>(data[i]);
    if (byte < 0x80) utf8.push_back(static_cast<char>(byte));
    else utf8 += kvr::Cp437ToUtf8(byte);
  }
  vterm_input_write(caller->vterm, utf8.data(), utf8.size());
}

// Reads everything the line has now; marks the door's hang-up.
bool Drain(Caller* caller) {
  bool any = false;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(caller->callerFd, buffer, sizeof buffer);
    if (n > 0) {
      Feed(caller, buffer, static_cast<size_t>(n));
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The normal way out: the line is empty for now. This depends on the descriptor being
    // non-blocking.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return any;
    // 0 from a socket, EIO from a pty master whose slave is closed, or a reset.
    caller->doorHungUp = true;
    // A hang-up counts as news even when no bytes came with it, so PumpOnce returns true for it.
    return true;
  }
}

// Once either side has hung up, the line is no longer polled. A closed line would report itself
// ready at once every time and turn the wait loops into busy loops.
bool Listening(const Caller& caller) { return caller.callerFd >= 0 && !caller.doorHungUp; }

// The default test comes first because libvterm marks a default colour with a flag on top of its
// indexed or direct form.
int ColourIndex(const VTermColor& colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return -2;   // a direct colour, which the doors never send
}

}  // namespace

// Also cleans up after an OpenCaller that failed half way. The screen belongs to the terminal and
// goes with vterm_free, so it is not freed separately.
Caller::~Caller() {
  CloseFd(&callerFd);
  CloseFd(&doorFd);
  if (vterm != nullptr) vterm_free(vterm);
}

std::string_view LineKindName(LineKind kind) {
  switch (kind) {
    case LineKind::kSocket: return "socket";
    case LineKind::kPty: return "pty";
  }
  return "?";
}

// Expects a fresh Caller, because existing descriptors and terminal would be overwritten.
// Descriptors are stored in the Caller as soon as they exist, so the error returns below leave
// closing to the destructor.
bool OpenCaller(Caller* caller, LineKind kind, std::string* error) {
  caller->kind = kind;
  if (kind == LineKind::kSocket) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      if (error != nullptr) *error = std::string("socketpair: ") + std::strerror(errno);
      return false;
    }
    // The two ends are equal; the door's one is passed on by number, so descriptor 7 gives the
    // line "fd:7".
    caller->callerFd = ends[0];
    caller->doorFd = ends[1];
    caller->doorLine = "fd:" + std::to_string(ends[1]);
  } else {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = kRows;
    size.ws_col = kColumns;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
      if (error != nullptr) *error = std::string("openpty: ") + std::strerror(errno);
      return false;
    }
    caller->callerFd = master;
    caller->doorFd = slave;
    // openpty leaves both ends inheritable; the slave is reached by its path.
    if (fcntl(slave, F_SETFD, FD_CLOEXEC) != 0) {
      if (error != nullptr) *error = std::string("fcntl: ") + std::strerror(errno);
      return false;
    }
    const char* name = ttyname(slave);
    if (name == nullptr) {
      if (error != nullptr) *error = std::string("ttyname: ") + std::strerror(errno);
      return false;
    }
    // Copies the name at once, since ttyname returns a static buffer that a later call may
    // overwrite.
    caller->doorLine = name;
  }
  // Only the caller's end becomes non-blocking. The door's end has its own file status flags and
  // stays blocking, as a door would find it.
  if (!SetFlags(caller->callerFd)) {
    if (error != nullptr) *error = std::string("fcntl: ") + std::strerror(errno);
    return false;
  }
  caller->vterm = vterm_new(kRows, kColumns);
  // UTF-8 mode must be on before any output arrives, because Feed hands the terminal UTF-8 in both
  // of its modes.
  vterm_set_utf8(caller->vterm, 1);
  caller->screen = vterm_obtain_screen(caller->vterm);
  vterm_screen_reset(caller->screen, 1);
  return true;
}

void CloseDoorEnd(Caller* caller) { CloseFd(&caller->doorFd); }

// Sends in as many pieces as the line accepts. Empty input returns true at once, even on a closed
// line. After false, part of the bytes may already have gone out.
bool Send(Caller* caller, std::string_view bytes) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
  while (!bytes.empty()) {
    if (caller->callerFd < 0) return false;
    // MSG_NOSIGNAL turns a write to a closed socket into an error return instead of a SIGPIPE that
    // would end the test. send() works on sockets only, so the pty uses write().
    ssize_t n = caller->kind == LineKind::kSocket
                    ? send(caller->callerFd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                    : write(caller->callerFd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The door is not reading: keep reading its output so it can get back to us.
    if (RemainingMs(deadline) == 0) return false;
    pollfd entry{caller->callerFd, POLLIN | POLLOUT, 0};
    // Waits in slices of at most 50 ms and then tries to write again. Anything besides POLLOUT,
    // including a hang-up or error, goes to Drain, which records it.
    if (poll(&entry, 1, std::min(RemainingMs(deadline), 50)) > 0 && (entry.revents & ~POLLOUT) != 0)
      Drain(caller);
  }
  return true;
}

bool SendAfter(Caller* caller, int delayMs, std::string_view bytes) {
  Pump(caller, delayMs);
  return Send(caller, bytes);
}

bool PumpOnce(std::span<Caller* const> callers, int ms) {
  // entries and polled are filled together, so index i names the same line in both; callers that
  // are no longer listening are in neither.
  std::vector<pollfd> entries;
  std::vector<Caller*> polled;
  for (Caller* caller : callers) {
    if (!Listening(*caller)) continue;
    entries.push_back({caller->callerFd, POLLIN, 0});
    polled.push_back(caller);
  }
  int ready;
  do ready = poll(entries.data(), entries.size(), ms);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  bool any = false;
  // Drain stands before the || so that it runs for each ready line. The other order would skip the
  // remaining lines after the first one that had data.
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].revents != 0) any = Drain(polled[i]) || any;
  return any;
}

// Runs for the full time even after a hang-up: PumpOnce then polls no descriptors and simply
// sleeps, so delays in a script keep their length.
void Pump(Caller* caller, int ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  Caller* const callers[] = {caller};
  while (RemainingMs(deadline) > 0) PumpOnce(callers, RemainingMs(deadline));
}

bool WaitFor(Caller* caller, const std::function<bool(const Caller&)>& done, int timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Caller* const callers[] = {caller};
  for (;;) {
    // Tested before the hang-up and the time-out, so output that arrived together with the hang-up
    // still counts. A time-out of 0 checks the present state once without reading.
    if (done(*caller)) return true;
    if (!Listening(*caller) || RemainingMs(deadline) == 0) return false;
    PumpOnce(callers, RemainingMs(deadline));
  }
}

// Searches the accumulated log, so a match split over two reads is found. Passing raw.size() taken
// before a key is sent as from skips earlier occurrences.
bool WaitForBytes(Caller* caller, std::string_view bytes, int timeoutMs, size_t from) {
  return WaitFor(
      caller,
      [&](const Caller& c) { return from <= c.raw.size() && c.raw.find(bytes, from) != std::string::npos; },
      timeoutMs);
}

// Looks at the screen as it stands after each read, so text that was cleared or scrolled away in
// between is missed, and text wrapped over two rows does not match.
bool WaitForText(Caller* caller, std::string_view text, int timeoutMs) {
  return WaitFor(
      caller, [&](const Caller& c) { return FindText(c, text, nullptr, nullptr); }, timeoutMs);
}

// Returns true at once if the hang-up was already seen. After the caller's own HangUp it does not
// wait and returns the flag as it stands.
bool WaitForDoorHangUp(Caller* caller, int timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Caller* const callers[] = {caller};
  while (Listening(*caller) && RemainingMs(deadline) > 0) PumpOnce(callers, RemainingMs(deadline));
  return caller->doorHungUp;
}

std::string RowText(const Caller& caller, int row) {
  std::string text;
  // Empty cells come back as spaces, so columns keep their places inside the row. A row outside 1
  // to 25 gives only spaces and thus an empty string.
  for (int col = 1; col <= kColumns; ++col) text += CellAt(caller, col, row).glyph;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string ScreenText(const Caller& caller) {
  std::string text;
  // Blank rows still add their newline, so the result has 25 lines even for an empty screen.
  for (int row = 1; row <= kRows; ++row) text += RowText(caller, row) + "\n";
  return text;
}

// Rows are searched from the top and the leftmost match in a row wins. col and row may be null and
// stay unchanged when nothing is found.
bool FindText(const Caller& caller, std::string_view text, int* col, int* row) {
  for (int r = 1; r <= kRows; ++r) {
    std::string line = RowText(caller, r);
    size_t at = line.find(text);
    if (at == std::string::npos) continue;
    if (row != nullptr) *row = r;
    if (col != nullptr) {
      // Count the glyphs before the match: every byte but UTF-8 continuation bytes.
      int glyphs = 0;
      // Turns a byte offset into a column: with two block glyphs of three bytes and a space before
      // the match, at is 7, glyphs is 3 and the column is 4.
      for (size_t i = 0; i < at; ++i) glyphs += (static_cast<uint8_t>(line[i]) & 0xC0) != 0x80;
      *col = glyphs + 1;
    }
    return true;
  }
  return false;
}

CellStyle CellAt(const Caller& caller, int col, int row) {
  CellStyle style;
  VTermScreenCell cell;
  // Positions off the screen and a Caller without a terminal give a plain blank with default
  // colours, so callers need no checks of their own. libvterm counts from 0, hence the
  // subtractions.
  if (caller.screen == nullptr || col < 1 || col > kColumns || row < 1 || row > kRows ||
      vterm_screen_get_cell(caller.screen, VTermPos{row - 1, col - 1}, &cell) == 0) {
    style.glyph = " ";
    return style;
  }
  // Zero is an empty cell, and -1 marks the right half of a double-width glyph. Both become one
  // space.
  if (cell.chars[0] == 0 || cell.chars[0] == static_cast<uint32_t>(-1)) {
    style.glyph = " ";
  } else {
    // A cell may hold a base character with combining marks. The list ends at a zero or at the
    // array's full length, so both are tested.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
      AppendUtf8(&style.glyph, cell.chars[i]);
  }
  style.foreground = ColourIndex(cell.fg, true);
  style.background = ColourIndex(cell.bg, false);
  style.bold = cell.attrs.bold != 0;
  style.blink = cell.attrs.blink != 0;
  return style;
}

void CursorOf(const Caller& caller, int* col, int* row) {
  // Without a terminal the position stays 0, 0 and is reported as column 1, row 1.
  VTermPos pos{0, 0};
  if (caller.vterm != nullptr) vterm_state_get_cursorpos(vterm_obtain_state(caller.vterm), &pos);
  *col = pos.col + 1;
  *row = pos.row + 1;
}

// The log and the screen stay readable afterwards, but nothing more is read and Send returns false
// for any bytes. The held door end stays open until CloseDoorEnd or the destructor.
void HangUp(Caller* caller) {
  CloseFd(&caller->callerFd);
  caller->callerHungUp = true;
}

}  // namespace kvr::harness
