// The caller's line: the Linux stand-in for the serial port driver. Port
// index 0 to 3 (COM1 to COM4) selects the line through its setting, the
// program's KVR_COM1..KVR_COM4 (see environment.h):
//   a device path  a serial device or pty slave, opened without becoming the
//                  controlling terminal, raw mode, speed and flow untouched;
//                  unset means /dev/ttyS0 to /dev/ttyS3
//   "stdio"        the caller on standard input and output
//   "fd:N"         an inherited socket or terminal descriptor
//   "telnet:fd:N"  an inherited raw telnet socket: the line speaks the telnet
//                  protocol on it (255 doubled, negotiation answered,
//                  commands stripped from the caller's keys; see telnet.h)
//   "none"         no caller on this line: what a local session gives its
//                  child programs, so that none of them opens a port
// Anything else is refused as an unknown line setting, naming these forms.
// KVR_COMn_CHARSET names the caller's terminal: "cp437" (the default, a BBS
// terminal) or "utf-8" (also "utf8"; any case): the door's bytes go out as
// UTF-8 and UTF-8 keys come back as code page 437 bytes (see charset.h).
// Only LineWrite, LineByteReady and LineReadByte translate, inside the telnet
// layer; a child program gets the raw descriptor, so a protocol always has
// the line untranslated (a door run as a child reads the same setting from
// the environment it inherits).
// Hang-up is an event, never "no data": read() == 0, EIO, ECONNRESET, POLLHUP,
// POLLERR, POLLRDHUP and a dropped DCD all mean the carrier is gone, and once
// gone it stays gone for this run.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/charset.h"
#include "platform/environment.h"
#include "platform/telnet.h"

namespace kvr {

enum class LineKind { kDevice, kStdio, kDescriptor };

struct Line {
  int port = 0;               // 0 to 3
  LineKind kind = LineKind::kDevice;
  std::string spec;           // the KVR_COMn value in effect
  int readFd = -1;
  int writeFd = -1;           // the same as readFd except on stdio
  bool ownsFd = false;        // opened by us (a device path), not inherited
  bool acquired = false;      // the door is using the line (between open and release)
  bool modemStatus = false;   // TIOCMGET works: carrier from DCD
  bool socket = false;
  bool hungUp = false;
  bool termiosSaved = false;
  termios savedTermios{};
  bool telnet = false;        // a "telnet:fd:N" line
  TelnetState telnetState;    // its decoder and option states
  Charset charset = Charset::kCp437;  // the caller's terminal ($KVR_COMn_CHARSET)
  Utf8KeyDecoder utf8Keys;    // a UTF-8 caller's partly received character
  std::string keys;           // key bytes decoded (telnet, UTF-8) and not yet taken
};

// The value of KVR_COMn that says there is no caller on the line.
constexpr std::string_view kNoLineSetting = "none";

// The forms a KVR_COMn value may take, for messages about a wrong one.
constexpr std::string_view kLineSettingForms =
    "a device path (/dev/ttyS0), stdio, fd:N, telnet:fd:N or none";

// The port's KVR_COMn is "none": nobody is on that line.
bool LineSettingIsNone(const PortSetting& setting);

// Standard error is (one end of) a caller's line that one of `ports` names,
// so that a message written there would reach the caller instead of the sysop.
bool StandardErrorIsALine(const PortSettings& ports);

// Starts using the line of `port` as `setting` says (opening it the first
// time, taking it back after a release). On failure (a bad KVR_COMn or
// KVR_COMn_CHARSET, a line that cannot be opened) returns false with a
// message in `*error`.
bool LineAcquire(Line* line, int port, const PortSetting& setting, std::string* error);

// Starts using the program's own standard input and output as the line,
// with UTF-8 output as on the sysop's terminal: the console a child program
// of a local run has instead of a caller's line. False with a message when
// they are not open for reading and writing.
bool LineAcquireConsole(Line* line, std::string* error);

// Stops the door's use of the line so a child can have it: restores the
// terminal settings it found, clears O_NONBLOCK. The descriptor stays open.
// Harmless when not acquired.
void LineRelease(Line* line);

// The carrier is present: DCD on a modem line, otherwise the far end has not
// hung up. False when the line was never opened.
bool LineCarrier(Line* line);

// A received byte is waiting (false after a hang-up or when not acquired).
// On a UTF-8 line a partly received character is no byte yet: this stays
// false until its last byte arrives, so a timed key wait times out as usual.
bool LineByteReady(Line* line);

// Takes the next byte, waiting for it; nullopt when the far end hung up, and
// also (without counting as a hang-up) when an ending signal is pending.
std::optional<uint8_t> LineReadByte(Line* line);

// Sends all bytes, retrying short writes and EINTR; false when the far end is
// gone (EPIPE, EIO, ECONNRESET), after which the line counts as hung up.
bool LineWrite(Line* line, std::string_view bytes);

// Raises or lowers DTR on a serial device; lowering it on a socket or stdio
// line ends the connection (shutdown), the only hang-up there is. On a pty or
// pipe it closes our end: the descriptors then refer to the null device.
void LineSetDtr(Line* line, bool raise);

// Drops bytes waiting on input (protocol leftovers after a child program),
// a partly received telnet command or UTF-8 character included.
void LineDropInput(Line* line);

// The value a child program finds in its KVR_COMn to reach this line:
// "fd:N" for descriptors (the descriptor is inherited), "telnet:fd:N" for a
// telnet line, the device path for devices.
std::string LineChildSpec(const Line& line);

// The descriptor a child inherits for the line, or -1 for a device.
int LineInheritedFd(const Line& line);

}  // namespace kvr
