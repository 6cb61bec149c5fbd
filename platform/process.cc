// The running program and its child programs; see process.h. Everything the
// child needs (argv, environment, the opened streams) is prepared before
// fork(), so the child runs only async-signal-safe calls; a failed exec comes
// back through a close-on-exec pipe. The wait polls a pidfd (and the capture
// pipe and the watched line), so neither a time limit nor a hang-up needs a
// timer signal.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/sys.h"

extern char** environ;

namespace kvr {
namespace {

// Without a pidfd the wait looks at the child this often.
constexpr int kPollFallbackMs = 10;

void CloseIfOpen(int fd) {
  if (fd >= 0) close(fd);
}

// Moves a descriptor that landed on a standard number (when ours are
// closed) to 3 or above, close-on-exec, so the child's dup2 onto 0 to 2
// never overwrites a source still needed.
int Lifted(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  close(fd);
  errno = saved;
  return lifted;
}

int OpenLifted(const std::string& path, int flags) {
  return Lifted(Retry([&] { return open(path.c_str(), flags | O_CLOEXEC, 0666); }));
}

// The descriptor that becomes standard stream `stream` in the child, -1 for
// "leave ours"; for a capture, `*captureRead` gets the parent's end.
bool PrepareStream(const ChildStream& stream, bool forInput, int* source, int* captureRead, int* error) {
  *source = -1;
  switch (stream.kind) {
    case ChildStreamKind::kInherit:
      return true;
    case ChildStreamKind::kDescriptor:
      *source = fcntl(stream.fd, F_DUPFD_CLOEXEC, 3);
      break;
    case ChildStreamKind::kNullDevice:
      *source = OpenLifted("/dev/null", O_RDWR);
      break;
    case ChildStreamKind::kReadFile:
      *source = OpenLifted(stream.path, O_RDONLY);
      break;
    case ChildStreamKind::kCreateFile:
      *source = OpenLifted(stream.path, O_WRONLY | O_CREAT | O_TRUNC);
      break;
    case ChildStreamKind::kAppendFile:
      *source = OpenLifted(stream.path, O_WRONLY | O_CREAT | O_APPEND);
      break;
    case ChildStreamKind::kCapture: {
      if (forInput || *captureRead >= 0) {
        *error = EINVAL;
        return false;
      }
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) break;
      *captureRead = Lifted(ends[0]);
      *source = Lifted(ends[1]);
      if (*captureRead < 0 || *source < 0) {
        CloseIfOpen(*captureRead);
        CloseIfOpen(*source);
        *captureRead = *source = -1;
        break;
      }
      fcntl(*captureRead, F_SETFL, fcntl(*captureRead, F_GETFL) | O_NONBLOCK);
      return true;
    }
  }
  if (*source < 0) {
    *error = errno;
    return false;
  }
  return true;
}

void ReportErrno(int fd, int error) {
  Retry([&] { return write(fd, &error, sizeof error); });
}

[[noreturn]] void StartInChild(const ChildSpec& spec, pid_t parent, const int sources[3], char** argv, char** envp,
                               int reportFd) {
  // Killed when the parent ends, also by SIGKILL. A parent that ended before
  // this call would never be noticed, so the parent is checked once after it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  if (spec.cpuLimitSeconds > 0) {
    const auto seconds = static_cast<rlim_t>(spec.cpuLimitSeconds);
    const rlimit cpu{seconds, seconds + 1};
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CPU, &cpu);
    setrlimit(RLIMIT_CORE, &noCore);
  }
  if (spec.ownProcessGroup) setpgid(0, 0);
  for (int stream = 0; stream < 3; ++stream) {
    if (sources[stream] >= 0 && Retry([&] { return dup2(sources[stream], stream); }) < 0) {
      ReportErrno(reportFd, errno);
      _exit(127);
    }
  }
  for (int fd : spec.inheritedFds)
    if (fd > 2) fcntl(fd, F_SETFD, 0);
  ResetSignalsForChild();
  if (!spec.directory.empty() && chdir(spec.directory.c_str()) != 0) {
    ReportErrno(reportFd, errno);
    _exit(127);
  }
  execve(spec.path.c_str(), argv, envp);
  ReportErrno(reportFd, errno);
  _exit(127);
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

// Ignores SIGINT and SIGQUIT for its lifetime, putting back what was there.
class InterruptsIgnored {
 public:
  InterruptsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &savedInt_);
    sigaction(SIGQUIT, &ignore, &savedQuit_);
  }
  ~InterruptsIgnored() {
    sigaction(SIGINT, &savedInt_, nullptr);
    sigaction(SIGQUIT, &savedQuit_, nullptr);
  }
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

 private:
  struct sigaction savedInt_ {};
  struct sigaction savedQuit_ {};
};

// Reads what the capture pipe holds now; false once it reached its end.
bool DrainCapture(int fd, std::string* out) {
  char buffer[4096];
  for (;;) {
    ssize_t n = Retry([&] { return read(fd, buffer, sizeof buffer); });
    if (n > 0) {
      out->append(buffer, static_cast<size_t>(n));
      continue;
    }
    return n < 0 && errno == EAGAIN;
  }
}

// The events of a watched line that mean the far end is gone; POLLIN is
// not asked for, so bytes for the child neither wake the wait nor get taken.
constexpr short kLineGoneEvents = POLLHUP | POLLERR | POLLRDHUP | POLLNVAL;

// The poll time-out until `untilMs` (-1: none), at most `capMs` when that
// is not negative.
int PollTimeout(int64_t nowMs, int64_t untilMs, int capMs) {
  if (untilMs < 0) return capMs;
  int64_t left = std::clamp<int64_t>(untilMs - nowMs, 0, INT_MAX);
  return capMs < 0 ? static_cast<int>(left) : static_cast<int>(std::min<int64_t>(left, capMs));
}

// Waits for the child, collecting a capture, watching the line and taking
// the steps of ChildWatchStep with the real time.
void WaitForChild(const ChildSpec& spec, pid_t pid, int captureFd, ChildResult* result) {
  int pidFd = OpenPidFd(pid);
  const pid_t target = spec.ownProcessGroup ? -pid : pid;
  ChildWatch watch = StartChildWatch(spec, MonotonicMs());
  ChildEvents events;
  int64_t nextLineCheck = MonotonicMs() + kLineCheckMs;
  int status = 0;
  bool reaped = false;
  int waitError = 0;
  for (;;) {
    pid_t done = Retry([&] { return waitpid(pid, &status, WNOHANG); });
    if (done < 0) waitError = errno;
    events.childEnded = done == pid || done < 0;
    reaped = done == pid;
    const int64_t now = MonotonicMs();
    if (!events.childEnded && watch.watchingLine && spec.lineAlive && now >= nextLineCheck) {
      events.lineGone = events.lineGone || !spec.lineAlive();
      nextLineCheck = now + kLineCheckMs;
    }
    events.endSignal = PendingEndSignal();
    ChildAction action = ChildWatchStep(&watch, now, events);
    if (action.kind == ChildAction::kDone) break;
    if (action.kind == ChildAction::kSignal) {
      kill(target, action.signal);
      continue;
    }
    pollfd fds[3];
    nfds_t count = 0;
    int lineIndex = -1;
    if (captureFd >= 0) fds[count++] = {captureFd, POLLIN, 0};
    if (pidFd >= 0) fds[count++] = {pidFd, POLLIN, 0};
    if (watch.watchingLine && spec.hangUpFd >= 0) {
      lineIndex = static_cast<int>(count);
      fds[count++] = {spec.hangUpFd, POLLRDHUP, 0};
    }
    int timeout = PollTimeout(now, action.untilMs, pidFd >= 0 ? -1 : kPollFallbackMs);
    if (watch.watchingLine && spec.lineAlive) timeout = PollTimeout(now, nextLineCheck, timeout);
    poll(fds, count, timeout);
    if (lineIndex >= 0 && (fds[lineIndex].revents & kLineGoneEvents) != 0) events.lineGone = true;
    if (captureFd >= 0 && !DrainCapture(captureFd, &result->captured)) {
      close(captureFd);
      captureFd = -1;
    }
  }
  result->timedOut = watch.timedOut;
  result->hungUp = watch.hungUp;
  if (watch.killSent && spec.ownProcessGroup) kill(-pid, SIGKILL);  // leftovers of the group
  // Whatever the child wrote before its end; a grandchild holding the pipe
  // open does not hold us up.
  if (captureFd >= 0) {
    DrainCapture(captureFd, &result->captured);
    close(captureFd);
  }
  CloseIfOpen(pidFd);
  if (!reaped) {
    result->end = ChildEnd::kNotStarted;
    result->error = waitError;
  } else if (WIFEXITED(status)) {
    result->end = ChildEnd::kExited;
    result->exitCode = WEXITSTATUS(status);
  } else {
    result->end = ChildEnd::kSignaled;
    result->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (spec.cpuLimitSeconds > 0 && result->signal == SIGXCPU) result->timedOut = true;
  }
}

}  // namespace

ChildWatch StartChildWatch(const ChildSpec& spec, int64_t startMs) {
  ChildWatch watch;
  if (spec.timeLimitMs > 0) watch.limitAt = startMs + spec.timeLimitMs;
  watch.graceMs = spec.graceMs;
  watch.hangUpNoticeMs = spec.hangUpNoticeMs;
  watch.hangUpGraceMs = spec.hangUpGraceMs;
  watch.watchingLine = spec.hangUpFd >= 0 || static_cast<bool>(spec.lineAlive);
  watch.passingOn = spec.passEndSignals;
  return watch;
}

namespace {

bool Due(int64_t atMs, int64_t nowMs) { return atMs >= 0 && nowMs >= atMs; }

// The first signal: nothing else is due but its SIGKILL after `graceMs`.
ChildAction SignalThenKill(ChildWatch* watch, int signal, int64_t nowMs, int graceMs) {
  watch->killAt = nowMs + graceMs;
  watch->limitAt = -1;
  watch->hangUpAt = -1;
  return ChildAction{ChildAction::kSignal, signal, -1};
}

}  // namespace

ChildAction ChildWatchStep(ChildWatch* watch, int64_t nowMs, const ChildEvents& events) {
  if (events.childEnded) return ChildAction{ChildAction::kDone, 0, -1};
  if (Due(watch->killAt, nowMs)) {
    watch->killAt = -1;
    watch->killSent = true;
    return ChildAction{ChildAction::kSignal, SIGKILL, -1};
  }
  if (Due(watch->limitAt, nowMs)) {
    watch->timedOut = true;
    return SignalThenKill(watch, SIGTERM, nowMs, watch->graceMs);
  }
  if (watch->passingOn && events.endSignal != 0) {
    watch->passingOn = false;
    return SignalThenKill(watch, events.endSignal, nowMs, watch->hangUpGraceMs);
  }
  if (Due(watch->hangUpAt, nowMs)) return SignalThenKill(watch, SIGHUP, nowMs, watch->hangUpGraceMs);
  if (watch->watchingLine && events.lineGone) {
    // The line is not looked at again: once gone it stays gone.
    watch->hungUp = true;
    watch->watchingLine = false;
    if (watch->killAt < 0) watch->hangUpAt = nowMs + watch->hangUpNoticeMs;
  }
  int64_t until = -1;
  for (int64_t at : {watch->limitAt, watch->killAt, watch->hangUpAt})
    if (at >= 0) until = until < 0 ? at : std::min(until, at);
  // The signal may be taken by another thread, so the wait does not count
  // on being interrupted by it: it looks again after a while.
  if (watch->passingOn) until = until < 0 ? nowMs + kLineCheckMs : std::min(until, nowMs + kLineCheckMs);
  return ChildAction{ChildAction::kWait, 0, until};
}

std::vector<std::string> EnvironmentWith(const EnvironmentChanges& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
  for (const auto& [name, value] : changes) {
    std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
    if (value) env.push_back(prefix + *value);
  }
  return env;
}

std::vector<char*> ExecPointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string RunningProgramPath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<size_t>(length));
}

ChildResult RunChild(const ChildSpec& spec) {
  ChildResult result;
  if (spec.argv.empty() || spec.path.empty()) {
    result.error = EINVAL;
    return result;
  }
  // Told to end already: the child would get the signal at once.
  if (spec.passEndSignals && PendingEndSignal() != 0) {
    result.error = EINTR;
    return result;
  }
  int sources[3] = {-1, -1, -1};
  int captureFd = -1;
  const ChildStream* streams[3] = {&spec.input, &spec.output, &spec.error};
  auto closeSources = [&] {
    for (int& fd : sources) CloseIfOpen(fd), fd = -1;
  };
  for (int stream = 0; stream < 3; ++stream) {
    if (!PrepareStream(*streams[stream], stream == 0, &sources[stream], &captureFd, &result.error)) {
      closeSources();
      CloseIfOpen(captureFd);
      result.end = ChildEnd::kStreamFailed;
      return result;
    }
  }
  std::vector<std::string> argvTexts = spec.argv;
  std::vector<std::string> envTexts = EnvironmentWith(spec.environment);
  std::vector<char*> argv = ExecPointers(argvTexts);
  std::vector<char*> envp = ExecPointers(envTexts);

  int report[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) == 0) {
    report[0] = Lifted(report[0]);
    report[1] = Lifted(report[1]);
  }
  if (report[0] < 0 || report[1] < 0) {
    result.error = errno;
    CloseIfOpen(report[0]);
    CloseIfOpen(report[1]);
    closeSources();
    CloseIfOpen(captureFd);
    return result;
  }
  // As system() does: while the child runs, an interrupt typed on the
  // sysop's terminal is the child's alone and does not end the door.
  InterruptsIgnored interruptsIgnored;
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) StartInChild(spec, parent, sources, argv.data(), envp.data(), report[1]);
  int forkError = errno;
  closeSources();
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    CloseIfOpen(captureFd);
    result.error = forkError;
    return result;
  }
  int execError = 0;
  ssize_t n = Retry([&] { return read(report[0], &execError, sizeof execError); });
  close(report[0]);
  if (n > 0) {
    int status;
    Retry([&] { return waitpid(pid, &status, 0); });
    CloseIfOpen(captureFd);
    result.error = execError;
    return result;
  }
  WaitForChild(spec, pid, captureFd, &result);
  return result;
}

int StartProcess(const std::function<int()>& body, const std::vector<int>& keptFds, bool newSession,
                 bool hangUpWithUs, int* error) {
  const pid_t starter = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    *error = errno;
    return -1;
  }
  if (pid > 0) return pid;
  if (hangUpWithUs) {
    // A starter that ended before this call would never be noticed: checked
    // once after it, and the hang-up raised as the kernel would have sent it.
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != starter) raise(SIGHUP);
  }
  std::vector<int> kept;
  for (int fd : keptFds)
    if (fd > 2) kept.push_back(fd);
  std::sort(kept.begin(), kept.end());
  unsigned from = 3;
  for (int fd : kept) {
    if (static_cast<unsigned>(fd) > from) syscall(SYS_close_range, from, static_cast<unsigned>(fd) - 1, 0u);
    from = static_cast<unsigned>(fd) + 1;
  }
  syscall(SYS_close_range, from, ~0u, 0u);
  if (newSession) setsid();
  _exit(body());
}

std::optional<EndedProcess> ReapEndedProcess() {
  int status = 0;
  pid_t pid = Retry([&] { return waitpid(-1, &status, WNOHANG); });
  if (pid <= 0) return std::nullopt;
  EndedProcess ended;
  ended.pid = pid;
  ended.exited = WIFEXITED(status);
  ended.exitCode = ended.exited ? WEXITSTATUS(status) : 0;
  ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return ended;
}

void WaitForProcess(int pid) { Retry([&] { return waitpid(pid, nullptr, 0); }); }

void HangUpProcess(int pid) {
  if (pid > 0) kill(pid, SIGHUP);
}

int ProcessId() { return getpid(); }

bool IsNonDirectoryAt(const std::string& hostPath) {
  struct stat st{};
  return sys::Stat(hostPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string FindExecutableOnPath(std::string_view name, std::string_view path) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  std::string_view rest(path);
  for (;;) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = std::string(dir) + (dir.back() == '/' ? "" : "/") + std::string(name);
      struct stat st{};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

int DuplicateDescriptor(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }

void CloseDescriptor(int fd) { CloseIfOpen(fd); }

bool RedirectStandardStream(int stream, const ChildStream& target, int* saved, int* error) {
  *saved = -1;
  if (target.kind == ChildStreamKind::kInherit) return true;
  int source = -1, capture = -1;
  if (target.kind == ChildStreamKind::kCapture) {
    *error = EINVAL;
    return false;
  }
  if (!PrepareStream(target, stream == 0, &source, &capture, error)) return false;
  *saved = fcntl(stream, F_DUPFD_CLOEXEC, 3);  // -1 when the stream was closed
  if (Retry([&] { return dup2(source, stream); }) < 0) {
    *error = errno;
    close(source);
    CloseIfOpen(*saved);
    *saved = -1;
    return false;
  }
  close(source);
  if (*saved < 0) *saved = -2;  // restore by closing
  return true;
}

void RestoreStandardStream(int stream, int saved) {
  if (saved == -1) return;
  if (saved == -2) {
    close(stream);
    return;
  }
  Retry([&] { return dup2(saved, stream); });
  close(saved);
}

bool StandardInputIsTerminal() { return isatty(0) == 1; }

bool ReadStandardInput(std::string* out, size_t limit, int* error) {
  out->clear();
  char buffer[4096];
  while (out->size() < limit) {
    ssize_t n = Retry([&] { return read(0, buffer, std::min(sizeof buffer, limit - out->size())); });
    if (n < 0) {
      *error = errno;
      return false;
    }
    if (n == 0) break;
    out->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

void WriteStandardStream(int stream, std::string_view bytes) { sys::WriteAll(stream, bytes); }

void SetProcessTimeLimit(unsigned seconds) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(SIGALRM, &standard, nullptr);
  alarm(seconds);
}

}  // namespace kvr
