// The program runner; see runner.h. Everything the child needs (argv, the
// environment, the null device) is prepared before fork(), so the child runs
// only async-signal-safe calls; an exec failure comes back through a
// close-on-exec pipe.
#include "tests/harness/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/process.h"

namespace kvr::harness {
namespace {

using Clock = std::chrono::steady_clock;

// DoorSpec and the Attach functions fill a ProgramSpec; StartProgram forks, and RunChild turns the
// child into the program or reports an errno. WaitProgram polls for the end while it pumps the
// lines, then FinishLines drains and closes them. A pid above 0 in Running means a child not yet
// reaped, so it is reset to -1 once the child is collected. The lines are borrowed Caller pointers
// and must outlive the run.
constexpr int kPollSliceMs = 5;
constexpr int kDrainQuietMs = 20;
constexpr int kDrainLimitMs = 1000;

// Never negative, and rounded down: 0.9 ms left gives 0, which the loops here take as expired.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// An int is far below the size up to which pipe writes are atomic, so the reader gets the whole
// number or nothing.
void WriteErrno(int fd, int error) {
  while (write(fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
}

int Dup2(int from, int to) {
  int result;
  do result = dup2(from, to);
  while (result < 0 && errno == EINTR);
  return result;
}

// Runs between fork and exec and never returns. Every failure on the way sends errno to the parent
// and leaves with _exit, which skips the exit handlers and stdio buffers copied from the test.
[[noreturn]] void RunChild(const ProgramSpec& spec, char** argv, char** envp, int nullFd, int errorFd,
                           int reportFd) {
  // The child becomes leader of a new session and process group, both numbered by its pid.
  // KillAndReap needs that group, and TIOCSCTTY below works only for a session leader.
  setsid();
  int input = spec.stdioFd >= 0 ? spec.stdioFd : nullFd;
  if (Dup2(input, 0) < 0 || (spec.stdioFd >= 0 && Dup2(spec.stdioFd, 1) < 0) ||
      (errorFd >= 0 && Dup2(errorFd, 2) < 0)) {
    WriteErrno(reportFd, errno);
    _exit(127);
  }
  // Comes after the stdio step, so a terminal takes over all three streams, even stderr that was
  // sent to an error file.
  if (spec.terminalFd >= 0 &&
      (ioctl(spec.terminalFd, TIOCSCTTY, 0) != 0 || Dup2(spec.terminalFd, 0) < 0 ||
       Dup2(spec.terminalFd, 1) < 0 || Dup2(spec.terminalFd, 2) < 0)) {
    WriteErrno(reportFd, errno);
    _exit(127);
  }
  // Descriptor flags belong to one process, so clearing close-on-exec here leaves the test's own
  // copies marked.
  for (int fd : spec.inheritedFds) fcntl(fd, F_SETFD, 0);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  // Ignored signals and the signal mask survive an exec, so a program could otherwise inherit the
  // test's settings. SIGKILL and SIGSTOP cannot be changed.
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // A relative argv[0] is therefore looked up from the new directory, while a relative error file
  // was opened from the test's directory before the fork.
  if (!spec.directory.empty() && chdir(spec.directory.c_str()) != 0) {
    WriteErrno(reportFd, errno);
    _exit(127);
  }
  execve(argv[0], argv, envp);
  WriteErrno(reportFd, errno);
  _exit(127);
}

ProcessEnd EndFromStatus(int status) {
  if (WIFEXITED(status)) return Exited(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return Signaled(WTERMSIG(status));
  return ProcessEnd{};
}

// The pid must be a child not yet reaped, since a freed number may belong to another process. The
// wait has no limit of its own because SIGKILL cannot be caught or ignored.
void KillAndReap(pid_t pid, int* status) {
  kill(-pid, SIGKILL);   // the whole session: a shell's children too
  kill(pid, SIGKILL);
  while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

// Reads the lines until they stay quiet, closes the door's ends, then reads
// on until each caller has seen the hang-up.
void FinishLines(std::vector<Caller*>& lines) {
  Clock::time_point limit = Clock::now() + std::chrono::milliseconds(kDrainLimitMs);
  while (RemainingMs(limit) > 0 && PumpOnce(lines, kDrainQuietMs)) {
  }
  // The test holds the door's ends open as well, so no hang-up can reach a caller before they are
  // closed here, even with the child gone.
  for (Caller* caller : lines) CloseDoorEnd(caller);
  // One limit is shared by all callers: if the first takes 700 ms, the rest have 300 ms together.
  limit = Clock::now() + std::chrono::milliseconds(kDrainLimitMs);
  for (Caller* caller : lines) WaitForDoorHangUp(caller, RemainingMs(limit));
}

}  // namespace

ProgramSpec DoorSpec(const Board& board, std::string_view program, std::vector<std::string> args) {
  ProgramSpec spec;
  spec.argv.push_back(ProgramPath(board, program));
  for (std::string& arg : args) spec.argv.push_back(std::move(arg));
  spec.directory = board.root;
  SetEnvironment(&spec, "RA", board.raDir);
  SetEnvironment(&spec, "KVR_CONSOLE", "none");
  SetEnvironment(&spec, "KVR_SCREEN_DUMP", board.screenDump);
  SetEnvironment(&spec, "KVR_WORK", board.workDir);
  for (int port = 1; port <= 4; ++port) UnsetEnvironment(&spec, "KVR_COM" + std::to_string(port));
  return spec;
}

// Any earlier change of the name is dropped first, so the last call wins and a name set through
// here appears once.
void SetEnvironment(ProgramSpec* spec, std::string_view name, std::string_view value) {
  std::erase_if(spec->environment, [&](const auto& change) { return change.first == name; });
  spec->environment.emplace_back(std::string(name), std::string(value));
}

void UnsetEnvironment(ProgramSpec* spec, std::string_view name) {
  std::erase_if(spec->environment, [&](const auto& change) { return change.first == name; });
  // The empty entry is needed: erasing the change alone would let the test's own value through to
  // the child.
  spec->environment.emplace_back(std::string(name), std::nullopt);
}

void PrependPath(ProgramSpec* spec, std::string_view dir) {
  const char* path = std::getenv("PATH");
  // Built from the test's PATH, not the spec's, so a second call replaces the first directory
  // instead of stacking on it.
  SetEnvironment(spec, "PATH", std::string(dir) + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
}

void AttachLine(ProgramSpec* spec, int port, Caller* caller) {
  SetEnvironment(spec, "KVR_COM" + std::to_string(port + 1), caller->doorLine);
  // A pty is named by its line, so its descriptor is not passed on.
  if (caller->kind == LineKind::kSocket) spec->inheritedFds.push_back(caller->doorFd);
  spec->lines.push_back(caller);
}

void AttachStdio(ProgramSpec* spec, Caller* caller) {
  // Needs no entry in inheritedFds, because the child duplicates it onto 0 and 1.
  spec->stdioFd = caller->doorFd;
  spec->lines.push_back(caller);
}

void AttachControllingTerminal(ProgramSpec* spec, Caller* caller) {
  spec->terminalFd = caller->doorFd;
  spec->lines.push_back(caller);
}

Running::~Running() {
  // The guard is vital: with -1, KillAndReap would signal process 1 and then, through kill(-1),
  // every process the user may signal.
  if (pid <= 0) return;
  int status;
  KillAndReap(pid, &status);
}

// Returns once the exec has succeeded or failed. `running` must not hold a live program, because
// its pid is overwritten and that child would never be reaped.
bool StartProgram(const ProgramSpec& spec, Running* running, std::string* error) {
  if (spec.argv.empty()) {
    if (error != nullptr) *error = "no program given";
    return false;
  }
  std::vector<std::string> argvTexts = spec.argv;
  std::vector<std::string> envTexts = kvr::EnvironmentWith(spec.environment);
  std::vector<char*> argv = kvr::ExecPointers(argvTexts);
  std::vector<char*> envp = kvr::ExecPointers(envTexts);

  int nullFd;
  do nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
  while (nullFd < 0 && errno == EINTR);
  int errorFd = -1;
  if (!spec.errorFile.empty()) {
    do errorFd = open(spec.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    while (errorFd < 0 && errno == EINTR);
  }
  int report[2];
  if (nullFd < 0 || (!spec.errorFile.empty() && errorFd < 0) || pipe2(report, O_CLOEXEC) != 0) {
    if (error != nullptr) *error = std::string("open /dev/null, the error file or a pipe: ") + std::strerror(errno);
    if (nullFd >= 0) close(nullFd);
    if (errorFd >= 0) close(errorFd);
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) RunChild(spec, argv.data(), envp.data(), nullFd, errorFd, report[1]);
  // Saved at once, since the close calls below may change errno.
  int forkError = errno;
  close(nullFd);
  if (errorFd >= 0) close(errorFd);
  // The parent's copy of the write end must go before the read, which would otherwise never see
  // end-of-file after a successful exec.
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    if (error != nullptr) *error = std::string("fork: ") + std::strerror(forkError);
    return false;
  }
  int execError = 0;
  ssize_t n;
  // A successful exec closes the child's end and gives 0 bytes; a failure gives the errno.
  do n = read(report[0], &execError, sizeof execError);
  while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n > 0) {
    int status;
    // The child has already left with 127; collecting it here avoids a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (error != nullptr) *error = "cannot start " + spec.argv[0] + ": " + std::strerror(execError);
    return false;
  }
  running->pid = pid;
  running->lines = spec.lines;
  return true;
}

ProcessEnd Exited(int code) {
  ProcessEnd end;
  end.exitCode = code;
  return end;
}

ProcessEnd Signaled(int signal) {
  ProcessEnd end;
  end.signal = signal;
  return end;
}

std::ostream& operator<<(std::ostream& out, const ProcessEnd& end) {
  // Tested first, because a timed-out program normally has a signal set as well.
  if (end.timedOut) return out << "timed out (killed with signal " << end.signal << ")";
  if (end.signal != 0) return out << "killed by signal " << end.signal << " (" << strsignal(end.signal) << ")";
  if (end.exitCode >= 0) return out << "exit code " << end.exitCode;
  return out << "not run";
}

// For a program that was not started or was already waited for, returns the "not run" value at
// once and leaves the lines alone.
ProcessEnd WaitProgram(Running* running, int timeoutMs) {
  ProcessEnd end;
  if (running->pid <= 0) return end;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(running->pid, &status, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done == running->pid) {
      end = EndFromStatus(status);
      break;
    }
    // Checked after waitpid, so an end already seen is not called a time-out. A program that ends
    // between that poll and the kill keeps its exit code but is marked timed out.
    if (RemainingMs(deadline) == 0) {
      KillAndReap(running->pid, &status);
      end = EndFromStatus(status);
      end.timedOut = true;
      break;
    }
    // Short slices bound how late the end is noticed; with 3 ms left the slice is 3, not 5.
    int slice = std::min(kPollSliceMs, RemainingMs(deadline));
    PumpOnce(running->lines, slice);   // sleeps the slice when there is no line
  }
  running->pid = -1;
  FinishLines(running->lines);
  return end;
}

// An empty `text` matches each process looked at, zombies included.
std::vector<ProcessSeen> ProcessesMentioning(std::string_view text) {
  std::vector<ProcessSeen> found;
  const std::string self = std::to_string(getpid());
  std::error_code error;
  // The error_code form does not throw when /proc cannot be opened; the loop then finds nothing.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name == self) continue;
    // A zombie's command line is empty: only live processes are seen.
    std::string words = ReadFileText(entry.path().string() + "/cmdline").value_or("");
    // The kernel separates the words with NUL bytes, so "sh", "-c" becomes "sh -c " with a blank
    // at the end.
    std::replace(words.begin(), words.end(), '\0', ' ');
    if (words.find(text) != std::string::npos) found.push_back({static_cast<pid_t>(std::stoi(name)), words});
  }
  return found;
}

std::optional<std::string> ReadScreenDump(const Board& board) { return ReadFileText(board.screenDump); }

}  // namespace kvr::harness
