// kvr_bench: times the real lister over a socketpair line on the generated
// board (board_generator.h) and, in the same run, grep and find over the
// same lists and directories. The caller's side answers each prompt as it
// appears; every measurement is repeated, alternating the lister with its
// baseline after one warm-up round, and the medians are printed as a
// Markdown table. Usage: kvr_bench [--areas N] [--files N] [--rounds N] --data DIR
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/board_generator.h"
#include "tests/harness/board.h"
#include "tests/harness/runner.h"

extern char** environ;

namespace kvr::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kQuietLimitMs = 120000;   // no output for this long: the run is given up
constexpr size_t kWindowKeep = 1024;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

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

// A prompt of the lister and the keys that answer it, at most `times` times
// (-1: every time).
struct Reply {
  std::string prompt;
  std::string keys;
  int times = 1;
};

struct KvrResult {
  double seconds = 0;
  size_t bytes = 0;     // what the lister sent to the caller
  bool ok = false;
  std::string error;
};

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

KvrResult RunKvr(const BenchBoard& bench, const std::string& ra, const std::vector<std::string>& args,
                 std::vector<Reply> replies) {
  KvrResult result;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    result.error = std::string("socketpair: ") + std::strerror(errno);
    return result;
  }
  harness::Board board{bench.root, ra, bench.programDir, bench.root + "/work", bench.root + "/screen.txt"};
  harness::ProgramSpec spec = harness::DoorSpec(board, "kvr", args);
  harness::SetEnvironment(&spec, "KVR_COM1", "fd:" + std::to_string(ends[1]));
  spec.inheritedFds.push_back(ends[1]);
  Clock::time_point start = Clock::now();
  harness::Running running;
  if (!harness::StartProgram(spec, &running, &result.error)) {
    close(ends[0]);
    close(ends[1]);
    return result;
  }
  close(ends[1]);

  ControlStripper stripper;
  std::string window;        // the stripped text's tail
  size_t dropped = 0;        // stripped characters cut off the window's front
  size_t answered = 0;       // stripped position after the last prompt answered
  std::vector<char> buffer(1 << 16);
  bool gaveUp = false;
  for (;;) {
    pollfd p{ends[0], POLLIN, 0};
    int ready = poll(&p, 1, kQuietLimitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      gaveUp = true;
      break;
    }
    ssize_t n = read(ends[0], buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.bytes += static_cast<size_t>(n);
    stripper.Feed(buffer.data(), static_cast<size_t>(n), &window);
    for (bool again = true; again;) {
      again = false;
      for (Reply& reply : replies) {
        if (reply.times == 0) continue;
        size_t at = window.find(reply.prompt, answered > dropped ? answered - dropped : 0);
        if (at == std::string::npos) continue;
        answered = dropped + at + reply.prompt.size();
        if (reply.times > 0) --reply.times;
        SendAll(ends[0], reply.keys);
        again = true;
      }
    }
    if (window.size() > 4 * kWindowKeep) {
      size_t cut = window.size() - kWindowKeep;
      window.erase(0, cut);
      dropped += cut;
    }
  }
  close(ends[0]);
  harness::ProcessEnd end = harness::WaitProgram(&running, gaveUp ? 0 : 60000);
  result.seconds = Seconds(start);
  result.ok = !gaveUp && end == harness::Exited(0);
  if (!result.ok) result.error = gaveUp ? "no output for 120 s" : "kvr did not end normally";
  return result;
}

// Runs a tool with its output thrown away; seconds, or a negative number
// when it could not be run.
double RunTool(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Clock::time_point start = Clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  double seconds = Seconds(start);
  // grep exits 1 when nothing matched, which is still a run.
  return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? seconds : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return 0;
  size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// One measurement: the lister's run and the baselines timed beside it.
struct Task {
  std::string name;
  std::string ra;
  std::vector<std::string> args;
  std::vector<Reply> replies;
  std::vector<std::pair<std::string, std::vector<std::string>>> baselines;   // label, argv
  std::vector<double> kvrTimes{};
  std::vector<std::vector<double>> baselineTimes{};
  size_t bytes = 0;
};

// The CPUs this process may run on, as nproc counts them.
int CpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

// The first field of /proc/loadavg: how busy the machine was meanwhile.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first.empty() ? "unknown" : first;
}

int Usage() {
  std::fprintf(stderr, "usage: kvr_bench [--areas N] [--files N] [--rounds N] --data DIR\n");
  return 2;
}

int Main(int argc, char** argv) {
  BoardShape shape;
  int rounds = 5;
  std::string data;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (option == "--areas") shape.areas = std::atoi(value.c_str());
    else if (option == "--files") shape.filesPerArea = std::atoi(value.c_str());
    else if (option == "--rounds") rounds = std::atoi(value.c_str());
    else if (option == "--data") data = value;
    else return Usage();
  }
  if (data.empty() || shape.areas < 1 || shape.filesPerArea < 1 || rounds < 1) return Usage();
  data = std::filesystem::absolute(data).string();

  std::string error;
  BenchBoard board;
  Clock::time_point generated = Clock::now();
  std::fprintf(stderr, "kvr_bench: board of %d areas x %d files in %s\n", shape.areas, shape.filesPerArea, data.c_str());
  if (!EnsureBoard(data, shape, &board, &error)) {
    std::fprintf(stderr, "kvr_bench: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "kvr_bench: board ready after %.1f s\n", Seconds(generated));
  harness::Board prog{board.root, board.scanRa, board.programDir, board.root + "/work", board.root + "/screen.txt"};
  if (!harness::InstallProgram(prog, "kvr", &error)) {
    std::fprintf(stderr, "kvr_bench: %s\n", error.c_str());
    return 1;
  }

  const std::string areaPrompt = "[N]ext area [A]gain...";
  const std::string endPrompt = "End of list...[G]o ahead [A]gain";
  std::vector<std::string> allLists = {"grep", "-c", "-i", "-F", kKeyword};
  for (int area = 1; area <= shape.areas; ++area) {
    char name[16];
    std::snprintf(name, sizeof name, "/a%04d", area);
    allLists.push_back(board.filesDir + name + "/FILES.BBS");
  }
  std::vector<Task> tasks = {
      {"no command word: start, tag file, the 200 ms pause at the end", board.scanRa, {}, {}, {}},
      {"L: browse " + std::to_string(shape.bigAreaFiles) + " files page by page",
       board.browseRa,
       {"-1", "L"},
       {{"[S]elect area [A]gain...", "G", -1}},
       {{"grep -c -i -F KESTREL FILES.BBS", {"grep", "-c", "-i", "-F", kKeyword, board.bigArea + "/FILES.BBS"}},
        {"find <area>", {"find", board.bigArea}}}},
      {std::string("K: keyword ") + kKeyword + ", non-stop",
       board.scanRa,
       {"K"},
       {{"(wildcards not accepted): ", std::string(kKeyword) + "\r"}, {areaPrompt, "-"}, {endPrompt, "G"}},
       {{"grep -c -i -F KESTREL <all lists>", allLists}}},
      {std::string("F: filename ") + kPattern + ", non-stop",
       board.scanRa,
       {"F"},
       {{"(wildcards accepted): ", std::string(kPattern) + "\r"}, {areaPrompt, "-"}, {endPrompt, "G"}},
       {{"find <areas> -iname '*.lzh'", {"find", board.filesDir, "-iname", "*.lzh"}}}},
      {std::string("N: new since ") + kNewSince + ", non-stop",
       board.scanRa,
       {"N"},
       {{"(YYMMDD): ", "\r"}, {areaPrompt, "-"}, {endPrompt, "G"}},
       {{std::string("find <areas> -newermt ") + kNewSinceIso, {"find", board.filesDir, "-newermt", kNewSinceIso}}}},
  };
  tasks.back().baselines.push_back({"find <areas> (every entry)", {"find", board.filesDir}});

  std::string loadBefore = LoadAverage();
  for (int round = 0; round <= rounds; ++round) {
    for (Task& task : tasks) {
      KvrResult run = RunKvr(board, task.ra, task.args, task.replies);
      if (!run.ok) {
        std::fprintf(stderr, "kvr_bench: %s: %s\n", task.name.c_str(), run.error.c_str());
        return 1;
      }
      task.baselineTimes.resize(task.baselines.size());
      std::vector<double> times;
      for (auto& [label, command] : task.baselines) times.push_back(RunTool(command));
      if (round == 0) continue;   // the warm-up round fills the caches
      task.kvrTimes.push_back(run.seconds);
      task.bytes = run.bytes;
      for (size_t i = 0; i < times.size(); ++i) task.baselineTimes[i].push_back(times[i]);
      std::fprintf(stderr, "kvr_bench: round %d: %s %.3f s\n", round, task.name.c_str(), run.seconds);
    }
  }

  std::printf("Board: %d areas x %d files (and one area of %d files for L); %d rounds after a warm-up, medians.\n",
              shape.areas, shape.filesPerArea, shape.bigAreaFiles, rounds);
  std::printf("Machine: %d CPUs (nproc), %s; load average %s before, %s after.\n\n", CpuCount(),
              CpuModel().c_str(), loadBefore.c_str(), LoadAverage().c_str());
  std::printf("| Run | kvr (s) | bytes to the caller | Baseline | baseline (s) | kvr / baseline |\n");
  std::printf("|---|---:|---:|---|---:|---:|\n");
  for (const Task& task : tasks) {
    double kvr = Median(task.kvrTimes);
    if (task.baselines.empty()) std::printf("| %s | %.3f | %zu | | | |\n", task.name.c_str(), kvr, task.bytes);
    for (size_t i = 0; i < task.baselines.size(); ++i) {
      double base = Median(task.baselineTimes[i]);
      std::printf("| %s | %.3f | %zu | `%s` | %.3f | %.1f |\n", i == 0 ? task.name.c_str() : "",
                  kvr, task.bytes, task.baselines[i].first.c_str(), base, base > 0 ? kvr / base : 0.0);
    }
  }
  return 0;
}

}  // namespace
}  // namespace kvr::bench

int main(int argc, char** argv) { return kvr::bench::Main(argc, argv); }
