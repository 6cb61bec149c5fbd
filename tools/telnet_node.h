// kvr_telnetd: a telnet node listener for a board. Each connection becomes
// one node: a `kvr` session whose line is the caller's raw telnet socket
// (KVR_COM1=telnet:fd:N), run in the node's view of the board
// (board/node_view): <board>/nodes/<n>/ with its BBS directory (RA) ra/,
// work directory (KVR_WORK) work/ and transfer log (DSZLOG) there. A path
// the board's configuration names relative to the directory the doors run
// in (the protocol table's ra\FILESDWN.LST) is so the node's own.
//
//   kvr_telnetd [--address A] [--port P] [--board DIR] [--nodes N]
//               [--program PATH] [--charset cp437|utf-8]
//               [--first-byte-limit SECONDS] [--caller-record N] [-- ARGS...]
//
// Defaults: 127.0.0.1, port 2323, the current directory, 4 nodes,
// <board>/prog/kvr with the argument MNU, 30 seconds. Port 0 lets the kernel
// choose; the address in use is printed as "listening on A:P" on standard
// output. --charset sets KVR_COM1_CHARSET for every node: utf-8 serves
// callers whose telnet clients are plain UTF-8 terminals, not BBS terminals
// (without it the nodes inherit the listener's own setting, code page 437
// when unset).
// A connection that sends no byte at all within --first-byte-limit (not
// even an answer to the node's telnet negotiation; 0: no limit) is hung up,
// which ends its node's session as any hang-up does and frees the node: the
// listener watches the socket it shares with the node by peeking, so the
// door still reads every byte the caller sends.
// The node's drop files: DORINFO1.DEF written for COM1 with the caller's
// address, EXITINFO.BBS the board's template. Each connection is a caller
// of its own, who starts with no file tagged; with --caller-record N every
// connection is the caller with user record N, whose tags are kept between
// calls under <board>/nodes/callers/N/.
// Every event goes to standard error as one line, "kvr_telnetd[PID]: ...".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace kvr {

struct TelnetOptions {
  std::string address = "127.0.0.1";
  int port = 2323;
  std::string board = ".";
  int nodes = 4;
  std::string program;  // empty: <board>/prog/kvr; relative: in the board
  std::string charset;  // KVR_COM1_CHARSET for the nodes; empty: inherited
  int firstByteLimit = 30;  // seconds; 0: none
  uint32_t callerRecord = 0;  // 0: each connection a caller of its own
  std::vector<std::string> arguments = {"MNU"};
};

// The command line after the program name; false with a message.
bool ParseTelnetOptions(const std::vector<std::string>& args, TelnetOptions* options, std::string* error);

// Listens and serves until SIGTERM, SIGINT or SIGHUP, which hang every node
// up; the exit code (1 when the listener cannot start). `env` is the
// environment read at the start (the nodes get PATH with the board's
// program directory first).
int ServeTelnetNodes(const TelnetOptions& options, const Environment& env);

}  // namespace kvr
