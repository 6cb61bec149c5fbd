// kvr_door: runs one of the doors for a caller that a Linux BBS hands over
// with DOOR32.SYS or DOOR.SYS. It reads the drop file, makes the node's view
// of the board (board/node_view), writes DORINFO1.DEF and EXITINFO.BBS
// there, puts the caller's line on COM1, runs the door from the program
// directory beside kvr_door and ends with the door's exit code. With
// --write-back the counters the door changed go back into DOOR.SYS.
#pragma once

#include <string>
#include <vector>

#include "platform/environment.h"

namespace kvr {

enum class LauncherLine { kTelnet, kRaw, kStdio };

struct LauncherOptions {
  std::string board;            // empty: the current directory
  std::string door32;           // the DOOR32.SYS to read, or
  std::string doorSys;          // the DOOR.SYS to read
  LauncherLine line = LauncherLine::kTelnet;
  bool lineGiven = false;
  std::string charset;          // KVR_COM1_CHARSET; empty: inherited
  bool writeBack = false;
  std::string program;          // kvr, kvr_down or kvr_up
  std::vector<std::string> words;
};

// The command line after the program name; false with a message.
bool ParseLauncherArguments(const std::vector<std::string>& args, LauncherOptions* options, std::string* error);

// The whole run; the exit code: the door's, 1 for a drop file or board the
// door cannot be run with (told on stderr and in the board's RA.LOG), 2 for
// a wrong command line. `env` is the environment read at the start (the
// door gets PATH with the program directory first).
int LauncherMain(const std::vector<std::string>& args, const Environment& env);

}  // namespace kvr
