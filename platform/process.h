// The running program and its child programs: starting a child with its
// arguments, a changed copy of our environment, its standard streams and the
// descriptors it inherits, and waiting for its end, optionally under a time
// limit and watching the caller's line for a hang-up. Paths here are host
// paths (the door maps path texts before); times are milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.h"

namespace kvr {

// The full host path of the running program file ("" when unknown).
std::string RunningProgramPath();

// What one standard stream of a child is connected to.
enum class ChildStreamKind {
  kInherit,      // ours, as it is
  kDescriptor,   // the descriptor `fd` of ours
  kNullDevice,   // /dev/null
  kReadFile,     // `path` opened for reading
  kCreateFile,   // `path` created or truncated
  kAppendFile,   // `path` appended to, created when missing
  kCapture,      // a pipe whose bytes come back in ChildResult::captured (output only)
};

struct ChildStream {
  ChildStreamKind kind = ChildStreamKind::kInherit;
  int fd = -1;
  std::string path;
};

// The grace between SIGTERM and SIGKILL when a time limit runs out.
constexpr int kDefaultGraceMs = 2000;

// After the watched line hangs up, the time the child has to end on its own
// (a protocol notices a dead line itself and writes its log) before SIGHUP.
constexpr int kHangUpNoticeMs = 2000;

// The grace between SIGHUP and SIGKILL when the watched line has hung up.
constexpr int kHangUpGraceMs = 3000;

// How often the wait asks ChildSpec::lineAlive (a modem's DCD drop wakes no
// poll of its own).
constexpr int kLineCheckMs = 250;

// Our environment with `changes` applied, as "NAME=value" texts.
std::vector<std::string> EnvironmentWith(const EnvironmentChanges& changes);

// The null-terminated pointer array execve takes, pointing into `texts`.
std::vector<char*> ExecPointers(std::vector<std::string>& texts);

struct ChildSpec {
  std::string path;                  // the file executed; no PATH search
  std::vector<std::string> argv;     // argv[0] included
  EnvironmentChanges environment;
  ChildStream input, output, error;
  std::vector<int> inheritedFds;     // kept open across exec (3 and above)
  std::string directory;             // the child's current directory; empty: ours
  int timeLimitMs = 0;               // 0: no limit
  int graceMs = kDefaultGraceMs;
  bool ownProcessGroup = false;      // the time limit's and hang-up's signals reach its children too
  // The caller's line, watched while the child runs: after a hang-up the
  // child has hangUpNoticeMs to end by itself, then gets SIGHUP, then
  // SIGKILL after hangUpGraceMs. The descriptor is only polled for POLLHUP,
  // POLLERR and POLLRDHUP, never read (the child reads the line);
  // lineAlive, when set, is asked every kLineCheckMs too and false means
  // hung up. -1 and no callback: no watch.
  int hangUpFd = -1;
  std::function<bool()> lineAlive;
  int hangUpNoticeMs = kHangUpNoticeMs;
  int hangUpGraceMs = kHangUpGraceMs;
  // An ending signal noted by InstallEndSignals' handlers while the child
  // runs is passed on to it (then SIGKILL after hangUpGraceMs), so that a
  // front end told to stop ends its child and can still report what was done.
  // One noted before the start means the child is not started at all.
  bool passEndSignals = false;
  // The processor seconds the child may use, enforced by the kernel (SIGXCPU,
  // SIGKILL a second later), so the limit holds even when nobody waits for
  // the child any more; such a child dumps no core. 0: no limit.
  int cpuLimitSeconds = 0;
};

// How the child ended.
enum class ChildEnd {
  kExited,        // exitCode
  kSignaled,      // signal
  kNotStarted,    // error: the errno of the failed fork or exec
  kStreamFailed,  // error: a redirection file could not be opened; not started
};

struct ChildResult {
  ChildEnd end = ChildEnd::kNotStarted;
  int exitCode = 0;
  int signal = 0;
  int error = 0;
  bool timedOut = false;   // the time limit ran out and the child was signalled, or its CPU limit ended it
  bool hungUp = false;     // the watched line hung up while the child ran
  std::string captured;    // the bytes of a kCapture stream
};

// The watch over a running child, as a pure step: what has happened (and
// when) in, what to do out. Times are milliseconds of a steady clock; -1 is
// never.
struct ChildWatch {
  int64_t limitAt = -1;     // the time limit runs out: SIGTERM
  int64_t hangUpAt = -1;    // the notice after a hang-up is over: SIGHUP
  int64_t killAt = -1;      // the grace after the first signal is over: SIGKILL
  int graceMs = kDefaultGraceMs;
  int hangUpNoticeMs = kHangUpNoticeMs;
  int hangUpGraceMs = kHangUpGraceMs;
  bool watchingLine = false;
  bool passingOn = false;   // an ending signal noted is still to be passed on
  bool timedOut = false;
  bool hungUp = false;      // the line hung up while the child ran
  bool killSent = false;
};

// What the waiting loop has seen since the last step.
struct ChildEvents {
  bool childEnded = false;
  bool lineGone = false;    // the watched line hung up (stays so)
  int endSignal = 0;        // an ending signal noted by our handlers, else 0
};

struct ChildAction {
  enum Kind { kWait, kSignal, kDone } kind = kWait;
  int signal = 0;           // kSignal: the signal to send to the child
  int64_t untilMs = -1;     // kWait: the next step is due by then (-1: only an event)
};

// The watch of `spec`'s child started at `startMs`.
ChildWatch StartChildWatch(const ChildSpec& spec, int64_t startMs);

// One step at `nowMs`: the first of the time limit's SIGTERM, a noted
// ending signal passed on and the hang-up's SIGHUP (after its notice) goes
// out, SIGKILL after that one's grace; otherwise wait until the next is due.
ChildAction ChildWatchStep(ChildWatch* watch, int64_t nowMs, const ChildEvents& events);

// Starts the child and waits for its end. In the child, only the listed
// descriptors and the three standard streams stay open, and every signal is
// back at its default with nothing blocked. A time limit sends SIGTERM, then
// SIGKILL after the grace; a hang-up of the watched line sends SIGHUP after
// the notice time, then SIGKILL after its grace (the first of the two
// signals counts). Interrupted waits go on waiting.
// The child never outlives us: the kernel kills it (SIGKILL) when the thread
// that started it ends, however that comes, and since this call waits on
// that same thread until the child has been reaped, that means when we end.
// In a group of its own only the child itself is killed so: programs it
// starts in turn are reached by the group's signals while we live.
ChildResult RunChild(const ChildSpec& spec);

// A process of our own that runs `body` in a copy of this one and ends
// with its result: the worker of a server that must go on serving (the
// telnet listener's node). In the copy, every descriptor above 2 but
// `keptFds` is closed first (the copy holds nothing of its starter's that
// another process shares), and with `newSession` it leads a session of its
// own without a controlling terminal. Signal dispositions stay as they are.
// With `hangUpWithUs` the kernel sends it SIGHUP when we end, however we
// end, SIGKILL included (as HangUpProcess does at an orderly stop; at once
// when we have already ended as it starts); without, it outlives us. The
// pid, or -1 with the errno in `*error`. Only from a single-threaded
// program: the copy has this thread alone.
int StartProcess(const std::function<int()>& body, const std::vector<int>& keptFds, bool newSession,
                 bool hangUpWithUs, int* error);

// A process of ours that has ended, reaped.
struct EndedProcess {
  int pid = 0;
  bool exited = false;  // exitCode, else killed by `signal`
  int exitCode = 0;
  int signal = 0;
};

// The next of our children that has ended, without waiting; none when none has.
std::optional<EndedProcess> ReapEndedProcess();

// Waits until the child `pid` has ended, and reaps it.
void WaitForProcess(int pid);

// Sends SIGHUP to the process `pid`: its caller is gone.
void HangUpProcess(int pid);

// This process's id.
int ProcessId();

// True when something other than a directory exists at the host path
// (links followed): a program file the search may offer. Compare
// IsPlainFile (names.h), which takes a path text and wants a regular file.
bool IsNonDirectoryAt(const std::string& hostPath);

// The first executable regular file called `name` in an absolute directory
// of `path`, a host PATH (colon-separated), or "".
std::string FindExecutableOnPath(std::string_view name, std::string_view path);

// A close-on-exec duplicate of `fd` numbered 3 or above, so a child can get
// a standard descriptor under another number; -1 with errno on failure.
int DuplicateDescriptor(int fd);

// Closes a descriptor of ours (harmless for -1).
void CloseDescriptor(int fd);

// Points our own standard stream `stream` (0 to 2) at `target` for the
// commands an interpreter runs itself; `*saved` keeps the old one for
// RestoreStandardStream. kInherit changes nothing; kCapture is not allowed.
// False with the errno in `*error` when the target cannot be opened.
bool RedirectStandardStream(int stream, const ChildStream& target, int* saved, int* error);

// Puts back what RedirectStandardStream replaced.
void RestoreStandardStream(int stream, int saved);

// Our standard input is a terminal (reading it would wait for the sysop).
bool StandardInputIsTerminal();

// Reads our standard input to its end, at most `limit` bytes.
bool ReadStandardInput(std::string* out, size_t limit, int* error);

// Writes all bytes to our standard output or error (stream 1 or 2).
void WriteStandardStream(int stream, std::string_view bytes);

// Ends this process with SIGALRM after `seconds` (0 cancels): a last guard
// against work that never finishes. Not inherited by children.
void SetProcessTimeLimit(unsigned seconds);

}  // namespace kvr
