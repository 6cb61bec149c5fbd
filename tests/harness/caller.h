// The scripted caller at the far end of a door's line (a socketpair or a
// pty): it types bytes, hangs up, and watches the door's output as a raw byte
// log and on a real 80x25 terminal (libvterm). Rows and columns are 1-based;
// screen texts are UTF-8 (code page 437 bytes are shown as their glyphs);
// times are milliseconds, and every wait is bounded.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace kvr::harness {

enum class LineKind { kSocket, kPty };

// One caller and its line; owns the caller's end, the held door end and the terminal.
struct Caller {
  LineKind kind = LineKind::kSocket;
  int callerFd = -1;          // the caller's end: a socket, or the pty master
  int doorFd = -1;            // the door's end, held until the door has ended: socket or pty slave
  std::string doorLine;       // the door's KVR_COMn: "fd:N" (N = doorFd) or the slave's path
  std::string raw;            // every byte the door sent, as sent
  bool doorHungUp = false;    // the door's side closed or shut down the line
  bool callerHungUp = false;  // HangUp was called
  // The far end sends UTF-8 (the sysop's terminal, a line with KVR_COMn_CHARSET=utf-8): its bytes go
  // to the terminal as they are, so anything not well-formed UTF-8 shows as U+FFFD. Off: each code
  // page 437 byte is shown as its glyph, as a BBS terminal does.
  bool utf8Output = false;
  VTerm* vterm = nullptr;
  VTermScreen* screen = nullptr;

  Caller() = default;
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  ~Caller();
};

// "socket" or "pty", for test names.
std::string_view LineKindName(LineKind kind);

// Opens a line of the kind and a blank terminal. A pty slave starts as
// openpty made it (cooked, 80x25): putting it in raw mode is the door's job.
bool OpenCaller(Caller* caller, LineKind kind, std::string* error);

// Closes the caller's copy of the door's end, so that the door's own close
// reaches the caller as a hang-up. The runner does this once the door ended.
void CloseDoorEnd(Caller* caller);

// Types bytes (the door's output is pumped meanwhile, so neither side can
// block the other); false when the line is gone or 5 s passed.
bool Send(Caller* caller, std::string_view bytes);

// Pumps for `delayMs`, then types the bytes.
bool SendAfter(Caller* caller, int delayMs, std::string_view bytes);

// Reads what the door sends for `ms` milliseconds.
void Pump(Caller* caller, int ms);

// Reads what arrives on any of the lines, waiting at most `ms` for the first
// byte; true when anything was read or a line hung up.
bool PumpOnce(std::span<Caller* const> callers, int ms);

// Pumps until `done` holds (true), the time-out passed or the door's side
// hung up with `done` still false (false).
bool WaitFor(Caller* caller, const std::function<bool(const Caller&)>& done, int timeoutMs);

// Pumps until the raw log holds `bytes` at or after offset `from`.
bool WaitForBytes(Caller* caller, std::string_view bytes, int timeoutMs, size_t from = 0);

// Pumps until a row of the screen holds the UTF-8 text.
bool WaitForText(Caller* caller, std::string_view text, int timeoutMs);

// Pumps until the door's side hung up.
bool WaitForDoorHangUp(Caller* caller, int timeoutMs);

// A row's text, trailing blanks removed.
std::string RowText(const Caller& caller, int row);

// The 25 rows, trailing blanks removed, each ending in "\n" (the format of
// the doors' screen dump).
std::string ScreenText(const Caller& caller);

// The first cell (col, row) where the text starts on one row; false if none.
bool FindText(const Caller& caller, std::string_view text, int* col, int* row);

// One cell as the terminal shows it; a colour is its palette index (0..7,
// 8..15 for the bright ones) or -1 for the terminal's default.
struct CellStyle {
  std::string glyph;
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool blink = false;
};
CellStyle CellAt(const Caller& caller, int col, int row);

// The terminal's cursor (1-based).
void CursorOf(const Caller& caller, int* col, int* row);

// Closes the caller's end (the master for a pty): the door sees the carrier drop.
void HangUp(Caller* caller);

}  // namespace kvr::harness
