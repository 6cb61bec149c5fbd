// Runs a door program as the board would: its argv, the test's environment
// with the board's variables and the lines of its callers, a chosen current
// directory; then waits for its end with a bounded time-out while the
// callers' lines are pumped. Times are milliseconds.
#pragma once

#include <sys/types.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/harness/board.h"
#include "tests/harness/caller.h"

namespace kvr::harness {

// What to start and how.
struct ProgramSpec {
  std::vector<std::string> argv;   // argv[0] is the program's path (no PATH search)
  std::string directory;           // the child's current directory; empty: the test's
  // Changes to the test's environment, applied in order; no value unsets.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  std::vector<int> inheritedFds;   // descriptors the child keeps (all others are close-on-exec)
  std::vector<Caller*> lines;      // pumped while the program runs, closed at its end
  int stdioFd = -1;                // test-only: becomes the child's stdin and stdout
  int terminalFd = -1;             // a pty slave: the child's controlling terminal, stdin, stdout and stderr
  std::string errorFile;           // non-empty: the child's stderr goes to this file (created empty)
};

// A door of the board: <programDir>/<program> with `args`, current directory
// the board's root, RA, KVR_CONSOLE=none, KVR_SCREEN_DUMP and KVR_WORK set,
// KVR_COM1..KVR_COM4 unset until AttachLine names them.
ProgramSpec DoorSpec(const Board& board, std::string_view program, std::vector<std::string> args = {});

// Sets or replaces one variable of the child's environment.
void SetEnvironment(ProgramSpec* spec, std::string_view name, std::string_view value);

// Removes one variable from the child's environment.
void UnsetEnvironment(ProgramSpec* spec, std::string_view name);

// Sets the child's PATH to `dir` followed by the test's own PATH (/usr/bin:/bin when it has none),
// so that the door finds the programs in `dir` first, as on a board.
void PrependPath(ProgramSpec* spec, std::string_view dir);

// Puts the caller on port `port` (0 = COM1): KVR_COM<port+1> names its line,
// a socket's descriptor is inherited, and the line is pumped.
void AttachLine(ProgramSpec* spec, int port, Caller* caller);

// Test-only: the caller's line becomes the child's stdin and stdout (for
// plain programs such as cat).
void AttachStdio(ProgramSpec* spec, Caller* caller);

// A started program; killed (with its process group) and reaped if it is
// still running when this goes out of scope.
struct Running {
  pid_t pid = -1;
  std::vector<Caller*> lines;
  Running() = default;
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running();
};

// Test-only: the caller's pty becomes the child's controlling terminal
// (/dev/tty) and its standard streams, as in a sysop's terminal session.
void AttachControllingTerminal(ProgramSpec* spec, Caller* caller);

// Starts the program in a session of its own, stdin the null device,
// stdout and stderr the test's. False with a message when it could not be
// started (the exec's error included).
bool StartProgram(const ProgramSpec& spec, Running* running, std::string* error);

// How a program ended.
struct ProcessEnd {
  bool timedOut = false;   // killed with SIGKILL by WaitProgram
  int exitCode = -1;       // the exit code of an ordinary end, else -1
  int signal = 0;          // the terminating signal, else 0
  bool operator==(const ProcessEnd&) const = default;
};
ProcessEnd Exited(int code);
ProcessEnd Signaled(int signal);
std::ostream& operator<<(std::ostream& out, const ProcessEnd& end);

// Waits for the program's end, pumping its lines; after `timeoutMs` kills it.
// Then reads what is left on the lines and closes the door's ends, so every
// caller sees the hang-up.
ProcessEnd WaitProgram(Running* running, int timeoutMs);

// A live process other than the test itself whose command line (its words
// joined by blanks) holds `text`: a board's unique root path finds every
// program of that board's runs, however far from the test it was started.
struct ProcessSeen {
  pid_t pid = -1;
  std::string commandLine;
};
std::vector<ProcessSeen> ProcessesMentioning(std::string_view text);

// The screen dump the program left at KVR_SCREEN_DUMP (UTF-8 text).
std::optional<std::string> ReadScreenDump(const Board& board);

}  // namespace kvr::harness
