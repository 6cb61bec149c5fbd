// The door run: the DoorSession record (the caller, the line, both screens)
// and its life from DoorInit to the exit handler. Every end of a door program
// goes through EndProgram, which unwinds to RunDoor; RunDoor then runs the
// exit handler exactly once, whatever the cause (normal end, FatalError, a
// lost carrier, a run-time error, SIGHUP or SIGTERM).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/drop_files.h"
#include "board/exit_info.h"
#include "door/run_program.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/keyboard.h"
#include "platform/line.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/terminal.h"

namespace kvr {

// Which door is running: decides the log tag and the configuration reading.
enum class DoorProgram { kLister, kDownload, kUpload };

struct DoorSession {
  // The caller and the line, as the door programs use them.
  bool local = true;
  bool remoteCaller = false;   // the drop file put a caller on a port (anything but COM0)
  uint16_t port = 0;
  bool carrierWatch = true;
  bool statusLine = false;
  ExitInfoImage exitInfo{};
  bool exitInfoLoaded = false;
  std::string programDir;      // ends in a separator
  uint8_t lowerColor = 15;
  uint8_t upperColor = 7;
  uint8_t otherColor = 9;
  uint8_t digitColor = 11;
  uint8_t lastKey = 0;
  int64_t idleLimitMs = 0;     // a key wait's limit without a key (0: none), from DoorInit
  // How long a transfer door's child still runs after the caller hung up
  // before it is told (see RunProgram): a protocol, and a command run while
  // the results are settled (from DoorInit).
  int protocolNoticeMs = kHangUpNoticeMs;
  int settlingNoticeMs = kSettlingHangUpNoticeMs;

  // What the run is built on.
  DoorProgram program = DoorProgram::kLister;
  Environment env;             // the settings the door was started with, defaults filled in
  // What every child program's environment adds to the door's own: the
  // settings the door filled in (COMSPEC, the work directory it made, the
  // download door's DSZLOG), so that a child finds what the door uses.
  EnvironmentChanges childEnvironment;
  Line line;
  bool portOpen = false;       // between SerialOpen and SerialClose
  Screen screen;               // the local screen
  Terminal terminal;           // the sysop's terminal showing it
  KeyDecoder callerKeys = CallerKeyDecoder();   // an ESC sequence being taken in
  Clock clock;                 // what pauses and key waits run on
  std::string lineOut;         // bytes of the console operation in progress
  int operationDepth = 0;
  bool ending = false;         // the exit handler is running
  bool endRequested = false;   // EndProgram was called

  // The command interpreter of RunProgram, looked up at its first need.
  bool interpreterLookedUp = false;
  std::string interpreterPath;       // host path; empty: there is none
  std::string interpreterArguments;  // its leading arguments, ending in a blank
  int spinnerPosition = 1;           // ShowSpinner's next character, 1 to 8

  // The errors of the run, each with the path or setting it concerns: written
  // to standard error once the sysop's terminal is given back (see NoteForSysop).
  std::vector<std::string> sysopNotes;
};

// How a door program ended.
struct ProgramEnd {
  int exitCode = 0;
};

// Initial values, the settings `env` (the environment read at the
// program's start) with their defaults, the program directory, the work
// directory, the end signals, the local terminal.
void DoorInit(DoorSession& session, DoorProgram program, Environment env);

// Runs `body` as the door program and then the exit handler, once; returns
// the exit code. A run-time error ends the program with its message on the
// local screen and in the activity log.
int RunDoor(DoorSession& session, const std::function<void()>& body);

// Keeps an error for the sysop: when the run ends, after the terminal is
// given back (so that no redraw or restore can hide it), each one goes to
// standard error as "<program>: <text>", unless standard error is the
// caller's line.
void NoteForSysop(DoorSession& session, std::string_view text);

// Ends the program with `exitCode`; the exit handler runs in RunDoor.
[[noreturn]] void EndProgram(DoorSession& session, int exitCode);

// Ends the program with a run-time error: the message goes to the local
// screen, the activity log and the sysop's notes, and the exit code is 1.
[[noreturn]] void RunTimeError(DoorSession& session, std::string_view message);

// The same for a file operation that failed with `error` (an errno):
// "Runtime error: <what> <file>: <system text>".
[[noreturn]] void RunTimeError(DoorSession& session, std::string_view what, std::string_view file,
                               int error);

// The exit code of a run that ended with a run-time error.
constexpr int kRunTimeErrorExitCode = 1;

// Reads DORINFO<node>.DEF: the port line sets `local` and `port`, then the
// status line is switched on and the port opened. False when it cannot be
// opened (a local message and a 2-second pause).
bool ReadDorInfo(DoorSession& session, std::string_view node);

// True when somebody can answer a prompt: the sysop at the keyboard of a
// local session (a run with "!", a drop file naming COM0 or none at all), or
// a remote caller whose carrier is there. A remote caller who has hung up
// cannot, so a prompt that nobody would answer is not waited at.
bool SomeoneToAnswer(DoorSession& session);

// Reads the first 2363 bytes of EXITINFO.BBS. False, changing nothing, when
// it cannot be opened; a shorter file is a run-time error.
bool LoadExitInfo(DoorSession& session);

// Writes the record back: a new file beside the old one, renamed over it.
void SaveExitInfo(DoorSession& session);

// The exit handler (run by RunDoor; exposed for tests).
void DoorExitHandler(DoorSession& session);

}  // namespace kvr
