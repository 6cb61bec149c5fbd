// ZMODEM throughput of the protocol front end against bare lrzsz: a 50 MB
// file sent over a pty pair to rz on the master, once by `dsz port 1 sz FILE`
// on the slave and once by `sz -b FILE` there, alternating after a warm-up.
// A run's time is from the start until the sender has ended (the receiver
// has acknowledged the whole file); the file is then checked. Prints the
// medians and their ratio. Sizes in bytes, times in milliseconds.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kFileSize = 50u * 1024 * 1024;
constexpr int kRounds = 7;
constexpr int kReceiverLimitMs = 60000;

struct Options {
  std::string dsz;      // the front end's binary
  std::string sz, rz;   // lrzsz's
  fs::path root;        // scratch directory
};

std::string Which(const char* name) {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= rest.size()) {
    size_t colon = rest.find(':', start);
    std::string dir = rest.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

// Starts `argv` with `fd` as its standard input and output, in `dir`, its
// standard error on the null device.
pid_t Start(const std::vector<std::string>& argv, int fd, const fs::path& dir, const std::vector<std::string>& env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 0);
  posix_spawn_file_actions_adddup2(&actions, fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envTexts;
  for (char** e = environ; *e != nullptr; ++e) envTexts.emplace_back(*e);
  envTexts.insert(envTexts.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : envTexts) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits at most `ms` for the child, then kills it; its exit code or -1.
int WaitExitWithin(pid_t pid, int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  while (Clock::now() < deadline) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(2000);
  }
  kill(pid, SIGKILL);
  WaitExit(pid);
  return -1;
}

enum class Path { kFrontEnd, kBare };

// One transfer; its time in ms, or a negative value when it failed.
double RunOnce(const Options& options, Path path, const fs::path& file) {
  fs::path inbox = options.root / "inbox";
  fs::remove_all(inbox);
  fs::create_directories(inbox);
  int master = -1, slave = -1;
  char name[128];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return -1;
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);

  auto start = Clock::now();
  pid_t receiver = Start({options.rz, "-b", "-q"}, master, inbox, {});
  pid_t sender = -1;
  if (path == Path::kFrontEnd) {
    sender = Start({options.dsz, "port", "1", "sz", file.native()}, slave, options.root,
                   {"KVR_COM1=" + std::string(name), "DSZLOG=" + (options.root / "DSZ.LOG").native(),
                    "KVR_WORK=" + options.root.native()});
  } else {
    sender = Start({options.sz, "-b", file.native()}, slave, options.root, {});
  }
  int senderCode = sender > 0 ? WaitExit(sender) : -1;
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  close(slave);
  int receiverCode = receiver > 0 ? WaitExitWithin(receiver, kReceiverLimitMs) : -1;
  close(master);
  std::error_code ignored;
  bool whole = fs::file_size(inbox / file.filename(), ignored) == kFileSize;
  if (senderCode != 0 || receiverCode != 0 || !whole) {
    std::fprintf(stderr, "run failed: sender %d, receiver %d, file %s\n", senderCode, receiverCode,
                 whole ? "whole" : "not whole");
    return -1;
  }
  return ms;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double MegabytesPerSecond(double ms) { return kFileSize / (1024.0 * 1024.0) / (ms / 1000.0); }

}  // namespace

int main(int argc, char** argv) {
  Options options;
  fs::path self = fs::canonical("/proc/self/exe");
  options.dsz = argc > 1 ? argv[1] : (self.parent_path() / "dsz").native();
  options.sz = Which("sz");
  options.rz = Which("rz");
  if (options.sz.empty() || options.rz.empty() || access(options.dsz.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "zmodem_bench: needs lrzsz's sz and rz on PATH and %s\n", options.dsz.c_str());
    return 2;
  }
  options.root = fs::temp_directory_path() / ("zmodem_bench_" + std::to_string(getpid()));
  fs::create_directories(options.root);
  fs::path file = options.root / "payload.bin";
  {
    std::mt19937_64 generator(42);
    std::string bytes(kFileSize, '\0');
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      uint64_t value = generator();
      std::memcpy(&bytes[i], &value, 8);
    }
    std::ofstream(file, std::ios::binary) << bytes;
  }

  std::printf("ZMODEM, %zu MB over a pty pair to rz -b on the master, %d rounds after a warm-up\n",
              kFileSize >> 20, kRounds);
  bool failed = RunOnce(options, Path::kFrontEnd, file) < 0 || RunOnce(options, Path::kBare, file) < 0;
  std::vector<double> frontEnd, bare;
  for (int round = 0; round < kRounds && !failed; ++round) {
    double a = RunOnce(options, Path::kFrontEnd, file);
    double b = RunOnce(options, Path::kBare, file);
    failed = a < 0 || b < 0;
    frontEnd.push_back(a);
    bare.push_back(b);
    std::printf("  round %d: dsz %7.0f ms   bare sz %7.0f ms\n", round + 1, a, b);
  }
  fs::remove_all(options.root);
  if (failed) {
    std::fprintf(stderr, "zmodem_bench: a transfer failed\n");
    return 1;
  }
  double a = Median(frontEnd), b = Median(bare);
  std::printf("median: dsz %.0f ms (%.1f MB/s), bare sz %.0f ms (%.1f MB/s)\n", a, MegabytesPerSecond(a), b,
              MegabytesPerSecond(b));
  std::printf("front end throughput / bare throughput = %.2f (goal 0.90)\n", b / a);
  return 0;
}
