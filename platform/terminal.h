// The sysop's terminal: shows the local screen and gives the local keys.
// $KVR_CONSOLE names a terminal device, "none" means no terminal; unset means
// the controlling terminal (/dev/tty), unless the caller's line is on stdio.
// The terminal runs in raw mode while the door has it; glyphs are shown as
// UTF-8 and colours as the 16 standard terminal colours, using terminfo for
// the control sequences; each redraw sends only the cells that changed.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace kvr {

// The control sequences the renderer sends, read from terminfo when the
// terminal opens (parameterised ones expanded with tiparm at each use).
struct TerminalCaps {
  std::string cursorAddress;   // cup
  std::string attributesOff;   // sgr0
  std::string bold;            // bold
  std::string blink;           // blink
  std::string foreground;      // setaf
  std::string background;      // setab
  std::string clearScreen;     // clear
  std::string cursorHidden;    // civis
  std::string cursorNormal;    // cnorm
  std::string audibleBell;     // bel
  int colors = 8;              // 16 and up: bright foregrounds as colours 8-15
  bool lastCellScrolls = false;  // auto margins without the newline glitch
};

struct Terminal {
  int fd = -1;                 // -1: no terminal; nothing shown, no keys
  bool ownsFd = false;
  bool termiosSaved = false;
  termios savedTermios{};
  std::string termName;        // $TERM, for terminfo
  bool suspended = false;
  Screen shown{};              // what the terminal shows now
  bool shownValid = false;     // false: the next render repaints everything
  int beepsShown = 0;
  KeyDecoder keys;
  TerminalCaps caps;
  bool hungUp = false;         // the terminal closed: no more keys
  std::string unfitReason;     // set when TerminalOpen found a terminal that cannot show the screen
  // The time the key bytes are stamped with when read and their sequence
  // time-outs are measured against (tests put a clock of their own here).
  int64_t (*clock)() = MonotonicMs;
};

// Opens the sysop's terminal as the setting says (KVR_CONSOLE: its device,
// "none" for no terminal, unset for /dev/tty; TERM: its terminfo entry,
// unset for xterm); `lineOnStdio` keeps the
// controlling terminal free when the caller is on stdio. Returns false (with
// `fd` -1) when there is none, which is not an error, and also when the
// terminal cannot show the 80x25 screen (smaller, TERM=dumb, no cursor
// addressing in terminfo): `unfitReason` then says why in a few words.
bool TerminalOpen(Terminal* terminal, const ConsoleSetting& setting, bool lineOnStdio);

// Puts the terminal back as it was found: settings, colours, cursor shown,
// cursor below the drawn screen.
void TerminalClose(Terminal* terminal);

// Draws `screen`, sending only what changed since the last render. Keys the
// terminal has sent are taken in first and while it is slow to take the
// output, so that each is stamped when it came, not when the render is done.
void TerminalRender(Terminal* terminal, const Screen& screen);

// Around a child program: the terminal back in its own mode for the child,
// then raw again and fully repainted at the next render.
void TerminalSuspend(Terminal* terminal);
void TerminalResume(Terminal* terminal);

// A decoded key byte is waiting (reads what the terminal has sent, without
// blocking, and lets an ESC's time-out expire; reads nothing while suspended).
bool TerminalKeyReady(Terminal* terminal);

// Takes the next key byte, waiting for one; nullopt without a terminal or
// when it closed (also while suspended, or once an ending signal is pending,
// so a hang-up or termination is never held up by a key wait).
std::optional<uint8_t> TerminalReadKey(Terminal* terminal);

}  // namespace kvr
