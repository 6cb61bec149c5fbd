// The benchmarks' runner; see bench_support.h. The caller's end stays
// blocking (it is read only after poll() says so, and rz needs it blocking);
// the program's end is watched through a pidfd, so that its exit is seen at
// once, and its memory comes from wait4().
#include "bench/bench_support.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <spawn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace kvr::bench {
namespace {

constexpr int kQuietLimitMs = 120000;   // no output and no end for this long: the run is given up
constexpr size_t kWindowKeep = 4096;
constexpr std::string_view kZmodemRequest = "\x18" "B00";   // the hex header of ZRQINIT

// Removes CSI sequences (and two-byte escapes) from a byte stream, so that
// prompts drawn character by character in colours can be found as text.
struct ControlStripper {
  enum class Phase { kGround, kEscape, kCsi } phase = Phase::kGround;
  void Feed(const char* data, size_t size, std::string* out) {
    for (size_t i = 0; i < size; ++i) {
      auto byte = static_cast<unsigned char>(data[i]);
      switch (phase) {
        case Phase::kGround:
          if (byte == 0x1B) phase = Phase::kEscape;
          else out->push_back(static_cast<char>(byte));
          break;
        case Phase::kEscape:
          phase = byte == '[' ? Phase::kCsi : Phase::kGround;
          break;
        case Phase::kCsi:
          if (byte >= 0x40 && byte <= 0x7E) phase = Phase::kGround;
          break;
      }
    }
  }
};

struct Line {
  int callerFd = -1;
  int doorFd = -1;
  std::string name;   // KVR_COM1's value
};

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

bool OpenLine(harness::LineKind kind, Line* line, std::string* error) {
  if (kind == harness::LineKind::kSocket) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      *error = std::string("socketpair: ") + std::strerror(errno);
      return false;
    }
    line->callerFd = ends[0];
    line->doorFd = ends[1];
    line->name = "fd:" + std::to_string(ends[1]);
    return true;
  }
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&line->callerFd, &line->doorFd, nullptr, nullptr, &size) != 0) {
    *error = std::string("openpty: ") + std::strerror(errno);
    return false;
  }
  fcntl(line->callerFd, F_SETFD, FD_CLOEXEC);
  fcntl(line->doorFd, F_SETFD, FD_CLOEXEC);
  termios raw{};
  tcgetattr(line->doorFd, &raw);
  cfmakeraw(&raw);
  tcsetattr(line->doorFd, TCSANOW, &raw);
  const char* path = ttyname(line->doorFd);
  if (path == nullptr) {
    *error = std::string("ttyname: ") + std::strerror(errno);
    return false;
  }
  line->name = path;
  return true;
}

bool SendAll(int fd, harness::LineKind kind, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = kind == harness::LineKind::kSocket ? send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                                   : write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

pid_t Spawn(const std::vector<std::string>& argv, int stdioFd, const std::string& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdioFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdioFd, 0);
    posix_spawn_file_actions_adddup2(&actions, stdioFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitStatus(pid_t pid, rusage* usage) {
  int status = 0;
  while (wait4(pid, &status, 0, usage) < 0 && errno == EINTR) {
  }
  return status;
}

bool ExitedWith(int status, int most) { return WIFEXITED(status) && WEXITSTATUS(status) <= most; }

// rz on the caller's end for one ZMODEM session: its seconds, -1 when it
// failed, or kStalled when it was still running after `stallLimitMs` (then
// killed).
constexpr double kStalled = -2;

std::string StalledText(int stallLimitMs) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", stallLimitMs / 1000.0);
  return std::string("a ZMODEM session stalled: rz still ran after ") + seconds + " s";
}

double ReceiveWithRz(int fd, const std::string& dir, int stallLimitMs) {
  Clock::time_point start = Clock::now();
  pid_t pid = Spawn({"rz", "-b", "-y", "-q"}, fd, dir);
  if (pid < 0) return -1;
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool stalled = false;
  if (pidFd >= 0) {
    for (;;) {
      int left = stallLimitMs - static_cast<int>(Seconds(start) * 1000);
      pollfd p{pidFd, POLLIN, 0};
      int ready = left > 0 ? poll(&p, 1, left) : 0;
      if (ready < 0 && errno == EINTR) continue;
      stalled = ready == 0;
      break;
    }
    close(pidFd);
  }
  if (stalled) kill(pid, SIGKILL);
  rusage usage{};
  int status = WaitStatus(pid, &usage);
  if (stalled) return kStalled;
  return ExitedWith(status, 0) ? Seconds(start) : -1;
}

// VmHWM of the running process: its own peak resident set since its exec.
long PeakOfRunning(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string text; std::getline(status, text);)
    if (text.rfind("VmHWM:", 0) == 0) return std::atol(text.c_str() + 6);
  return 0;
}

// Everything the loop keeps about the caller's side of the line.
struct CallerSide {
  LineRun* run;
  LineResult* result;
  Clock::time_point start;
  pid_t pid = -1;
  ControlStripper stripper{};
  std::string window{};    // the stripped text's tail
  size_t dropped = 0;      // stripped characters cut off the window's front
  size_t answered = 0;     // stripped position after the last prompt answered
  size_t unlocked = 0;     // replies up to this index may answer
  size_t nextMark = 0;
  size_t markFrom = 0;     // stripped position after the last mark
  std::string rawTail{};   // the last raw bytes, for the ZMODEM request

  size_t WindowAt(size_t position) const { return position > dropped ? position - dropped : 0; }

  void Take(int fd, const char* data, size_t size) {
    result->bytes += size;
    if (run->keepRaw) result->raw.append(data, size);
    size_t before = window.size();
    stripper.Feed(data, size, &window);
    // Only text that arrived now can complete a prompt not found before.
    auto from = [&](size_t position, const std::string& text) {
      size_t fresh = before >= text.size() ? before - text.size() + 1 : 0;
      return std::max(WindowAt(position), fresh);
    };
    while (nextMark < run->marks.size()) {
      size_t at = window.find(run->marks[nextMark], from(markFrom, run->marks[nextMark]));
      if (at == std::string::npos) break;
      result->markSeconds[nextMark] = Seconds(start);
      result->markBytes[nextMark] = result->bytes;
      markFrom = dropped + at + run->marks[nextMark].size();
      ++nextMark;
    }
    for (bool again = true; again;) {
      again = false;
      for (size_t i = 0; i < run->replies.size() && i <= unlocked; ++i) {
        Reply& reply = run->replies[i];
        if (reply.times == 0) continue;
        size_t at = window.find(reply.prompt, from(answered, reply.prompt));
        if (at == std::string::npos) continue;
        answered = dropped + at + reply.prompt.size();
        if (reply.times > 0) --reply.times;
        unlocked = std::max(unlocked, i + 1);
        if (reply.sampleMemory) result->ownPeakKb = std::max(result->ownPeakKb, PeakOfRunning(pid));
        SendAll(fd, run->kind, reply.keys);
        again = true;
      }
    }
    if (window.size() > 4 * kWindowKeep) {
      size_t cut = window.size() - kWindowKeep;
      window.erase(0, cut);
      dropped += cut;
    }
    if (run->receiveZmodem) {
      rawTail.append(data, size);
      if (rawTail.find(kZmodemRequest) != std::string::npos) {
        rawTail.clear();
        result->zmodemSeconds.push_back(ReceiveWithRz(fd, run->receiveDir, run->stallLimitMs));
        if (result->zmodemSeconds.back() == kStalled) result->stalled = true;
      } else if (rawTail.size() > kZmodemRequest.size()) {
        rawTail.erase(0, rawTail.size() - kZmodemRequest.size());
      }
    }
  }
};

// Reads what the line holds now without waiting; false once it is closed.
bool DrainNow(int fd, CallerSide* side, std::vector<char>* buffer) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return true;
    ssize_t n = read(fd, buffer->data(), buffer->size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    side->Take(fd, buffer->data(), static_cast<size_t>(n));
  }
}

}  // namespace

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

LineResult RunOnLine(LineRun run) {
  LineResult result;
  result.markSeconds.assign(run.marks.size(), -1);
  result.markBytes.assign(run.marks.size(), 0);
  Line line;
  if (!OpenLine(run.kind, &line, &result.error)) {
    CloseFd(&line.callerFd);
    CloseFd(&line.doorFd);
    return result;
  }
  if (run.lineOnStdio) {
    run.spec.stdioFd = line.doorFd;
  } else {
    harness::SetEnvironment(&run.spec, "KVR_COM1", line.name);
    if (run.kind == harness::LineKind::kSocket) run.spec.inheritedFds.push_back(line.doorFd);
  }

  // The forked child's peak memory starts from the benchmark's own: the
  // free memory of its heap goes back to the system first.
  malloc_trim(0);
  CallerSide side{&run, &result, Clock::now()};
  harness::Running running;
  if (!harness::StartProgram(run.spec, &running, &result.error)) {
    CloseFd(&line.callerFd);
    CloseFd(&line.doorFd);
    return result;
  }
  // A socket's only other end is now the program's, and so is a pty slave
  // the program holds as its stdin and stdout: the caller sees the hang-up
  // when it ends. A slave named by KVR_COM1 stays open here, so that the line
  // lives on while the door hands it to a protocol. (sz flushes its tty on
  // its way out, its closing "OO" with it; rz then ends at the hang-up, and
  // with the slave held open here it would wait 10 s for the "OO".)
  if (run.kind == harness::LineKind::kSocket || run.lineOnStdio) CloseFd(&line.doorFd);
  side.pid = running.pid;
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, running.pid, 0));
  if (pidFd >= 0) fcntl(pidFd, F_SETFD, FD_CLOEXEC);

  // A bare sender's first bytes go straight to rz, as on a terminal whose
  // receiver waits already.
  if (run.receiveZmodem && run.rzFromStart) {
    result.zmodemSeconds.push_back(ReceiveWithRz(line.callerFd, run.receiveDir, run.stallLimitMs));
    if (result.zmodemSeconds.back() == kStalled) result.stalled = true;
  }
  std::vector<char> buffer(1 << 16);
  bool lineOpen = true, ended = false;
  Clock::time_point quietSince = Clock::now();
  while (!ended && !result.stalled) {
    pollfd entries[2] = {{lineOpen ? line.callerFd : -1, POLLIN, 0}, {pidFd, POLLIN, 0}};
    // Without a pidfd the end is looked for every few milliseconds.
    int ready = poll(entries, 2, pidFd >= 0 ? 1000 : 2);
    if (ready < 0 && errno == EINTR) continue;
    if (entries[0].revents != 0) {
      ssize_t n = read(line.callerFd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        side.Take(line.callerFd, buffer.data(), static_cast<size_t>(n));
        quietSince = Clock::now();
      } else {
        lineOpen = false;   // end of file on the socket, EIO on a pty master
      }
    }
    if (pidFd >= 0) {
      ended = entries[1].revents != 0;
    } else {
      siginfo_t info{};
      ended = waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
              info.si_pid != 0;
    }
    if (!ended && Seconds(quietSince) * 1000 > kQuietLimitMs) break;   // Running kills it
    if (result.stalled) break;
  }
  if (ended) {
    result.seconds = Seconds(side.start);
    if (lineOpen) DrainNow(line.callerFd, &side, &buffer);
    rusage usage{};
    int status = WaitStatus(running.pid, &usage);
    running.pid = -1;
    result.maxRssKb = usage.ru_maxrss;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!result.ok) result.error = "the program did not end with exit code 0";
  } else {
    result.error = result.stalled ? StalledText(run.stallLimitMs) : "no output and no end for 120 s";
  }
  if (pidFd >= 0) close(pidFd);
  CloseFd(&line.callerFd);
  CloseFd(&line.doorFd);
  if (result.ok && side.nextMark < run.marks.size()) {
    result.ok = false;
    result.error = "never saw \"" + run.marks[side.nextMark] + "\"";
  }
  for (double seconds : result.zmodemSeconds)
    if (seconds < 0) {
      result.ok = false;
      result.error = seconds == kStalled ? StalledText(run.stallLimitMs) : "rz failed";
    }
  return result;
}

long LaunchFloorRssKb() {
  LineRun run;
  run.spec.argv = {"/bin/true"};
  run.lineOnStdio = true;
  return RunOnLine(run).maxRssKb;
}

double RunTools(const std::vector<std::vector<std::string>>& commands) {
  Clock::time_point start = Clock::now();
  for (const std::vector<std::string>& argv : commands) {
    pid_t pid = Spawn(argv, -1, {});
    if (pid < 0) return -1;
    rusage usage{};
    if (!ExitedWith(WaitStatus(pid, &usage), 1)) return -1;
  }
  return Seconds(start);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return 0;
  size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

SummaryRow MemoryRow(std::string_view what, const std::vector<SummaryRow>& rows) {
  const SummaryRow* largest = nullptr;
  for (const SummaryRow& row : rows)
    if (largest == nullptr || row.maxRssKb > largest->maxRssKb) largest = &row;
  SummaryRow memory{.job = "peak memory (RSS) of " + std::string(what), .door = "", .baseline = "—"};
  if (largest == nullptr) return memory;
  memory.door = Fixed(largest->maxRssKb / 1024.0, 1) + " MB at most (" + largest->job + ")";
  memory.measure = "the largest";
  memory.goal = "< 16 MB";
  memory.met = largest->maxRssKb < kRssGoalKb;
  memory.maxRssKb = largest->maxRssKb;
  return memory;
}

namespace {

std::string SummaryLine(const SummaryRow& row) {
  std::string rss = row.maxRssKb > 0 ? Fixed(row.maxRssKb / 1024.0, 1) + row.rssNote : "";
  return "| " + row.job + " | " + row.door + " | " + row.baseline + " | " + row.measure + " | " + row.goal + " | " +
         (row.met ? "yes" : "**no**") + " | " + rss + " |\n";
}

}  // namespace

bool AppendSummary(const std::string& path, const std::vector<SummaryRow>& rows) {
  std::ofstream out(path, std::ios::app | std::ios::binary);
  for (const SummaryRow& row : rows) out << SummaryLine(row);
  return static_cast<bool>(out);
}

void PrintSummary(const std::vector<SummaryRow>& rows) {
  std::printf("| Job | Door | Baseline | Measure | Goal | Met | Peak RSS (MB) |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const SummaryRow& row : rows) std::printf("%s", SummaryLine(row).c_str());
}

std::string MachineText() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  std::string model = "unknown CPU", memory = "unknown", load = "unknown";
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string text; std::getline(cpuinfo, text);)
    if (text.rfind("model name", 0) == 0) {
      model = text.substr(text.find(':') + 2);
      break;
    }
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  long kb = 0;
  if (meminfo >> key >> kb && key == "MemTotal:") memory = Fixed(kb / 1048576.0, 1) + " GB";
  std::ifstream loadavg("/proc/loadavg");
  loadavg >> load;
  return std::to_string(cpus) + " CPUs (nproc), " + model + ", " + memory + " of memory, load average " + load;
}

}  // namespace kvr::bench
