// A byte relay between a protocol program and the caller's line: the program
// gets one end of a socketpair, a thread copies bytes both ways at once, and
// once the program has ended every byte it wrote still reaches the line. It
// lets lrzsz flush its own descriptor at exit without discarding its last
// bytes (on a pty that flush drops what the far end has not read yet), and
// on a telnet line speaks the telnet protocol on the program's behalf (byte
// 255 doubled towards the caller, and CR sent as CR NUL to a client that
// refused binary mode; commands taken out of what the caller sends,
// negotiation answered). Times are milliseconds.
#pragma once

#include <thread>

#include "platform/telnet.h"

namespace kvr {

// How long the relay may still take, after the program closed its end, to
// hand the rest of its bytes to a line that does not take them.
constexpr int kRelayDrainLimitMs = 30000;

struct ByteRelay {
  int lineRead = -1;
  int lineWrite = -1;
  int inner = -1;          // the relay's end of the socketpair
  int lineFlags[2] = {-1, -1};  // the lines' file status flags, put back at the end
  TelnetState* telnet = nullptr;  // set before starting for a telnet line; used by the thread only
                                  // (which sets its foldCr by the client's binary mode)
  std::thread thread;
};

// True when the descriptor is a terminal (a pty slave or a serial device).
bool IsTerminal(int fd);

// Starts relaying between the line's descriptors and a new socketpair whose
// other end, close-on-exec, is put in `*programFd` for the program's
// standard input and output. With `relay->telnet` set, the line carries the
// telnet protocol around the program's bytes. False with the errno in `*error`.
bool StartByteRelay(ByteRelay* relay, int lineRead, int lineWrite, int* programFd, int* error);

// Waits until the relay has passed on everything the program wrote (the
// caller must have closed its copy of `programFd` and the program must have
// ended), then releases the line as it was found. When the line hangs up,
// the program reads the end of its input and its further output is dropped.
void FinishByteRelay(ByteRelay* relay);

}  // namespace kvr
