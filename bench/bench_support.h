// What the benchmark commands share: a program run over a caller's line (a
// socketpair or a pty pair) whose prompts are answered as they appear, with
// the arrival of chosen texts timed, ZMODEM sessions received by rz, and the
// peak memory of the program from wait4(); baseline tools timed the same
// way; medians; the rows of the summary table. Times are seconds, memory
// kilobytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/caller.h"
#include "tests/harness/runner.h"

namespace kvr::bench {

using Clock = std::chrono::steady_clock;

// Seconds from `since` until now.
double Seconds(Clock::time_point since);

// A prompt and the keys that answer it, at most `times` times (-1: every
// time). Replies are ordered: one answers only after the one before it has.
// With sampleMemory the program's own peak (VmHWM of /proc/PID/status) is
// read right before the keys go out.
struct Reply {
  std::string prompt;
  std::string keys;
  int times = 1;
  bool sampleMemory = false;
};

// One run of a program with the caller's side played by the benchmark.
struct LineRun {
  harness::ProgramSpec spec;             // the program; the line is added by RunOnLine
  harness::LineKind kind = harness::LineKind::kSocket;
  bool lineOnStdio = false;              // the line is its stdin and stdout, not KVR_COM1
  std::vector<Reply> replies;
  std::vector<std::string> marks;        // texts whose arrival is timed, each after the one before
  bool receiveZmodem = false;            // every ZMODEM session on the line is received by rz
  bool rzFromStart = false;              // with receiveZmodem: rz runs from the start (a bare sender)
  int stallLimitMs = 10000;              // an rz session still running after this is stalled (killed)
  std::string receiveDir;                // where rz puts the files
  bool keepRaw = false;                  // keep every byte the program sent
};

// How a run went. Mark times count from the start; a mark not seen is -1.
struct LineResult {
  bool ok = false;
  std::string error;
  double seconds = 0;                    // from the start to the program's end
  size_t bytes = 0;                      // bytes the program sent on the line
  std::vector<double> markSeconds;
  std::vector<size_t> markBytes;         // bytes received by each mark's arrival
  std::vector<double> zmodemSeconds;     // each rz session, from its start to its end
  bool stalled = false;                  // an rz session ran past 10 s and was ended, with the program
  long maxRssKb = 0;                     // ru_maxrss from wait4() (its reaped children included)
  long ownPeakKb = 0;                    // VmHWM at the last sampling reply: the program alone
  std::string raw;                       // with keepRaw
};

// Opens the line, starts the program, plays the caller until the program
// has ended and reaps it. ok when it exited with code 0 and every mark was seen.
LineResult RunOnLine(LineRun run);

// Runs the commands one after the other, output to the null device; the
// total seconds, or a negative number when one could not be run or failed
// (exit code 1, as grep gives for no match, counts as a run).
double RunTools(const std::vector<std::vector<std::string>>& commands);

// ru_maxrss of /bin/true started as RunOnLine starts a program: a forked
// child's figure includes the anonymous memory the benchmark itself had at
// the fork, so a job showing no more than this used at most this much.
long LaunchFloorRssKb();

double Median(std::vector<double> values);

// "1.23" style figures.
std::string Fixed(double value, int decimals);

// One row of the summary: the job, the door's figure, the baseline's, the
// measure compared with its goal and whether it is met.
struct SummaryRow {
  std::string job{};
  std::string door{};
  std::string baseline{};
  std::string measure{};
  std::string goal{};
  bool met = false;
  long maxRssKb = 0;        // the door's peak: ru_maxrss, or VmHWM where children would count
  std::string rssNote{};    // shown after the figure
};

// The peak memory goal of every job, in kilobytes.
constexpr long kRssGoalKb = 16 * 1024;

// The summary row of the jobs' peak memory: the largest and its job.
SummaryRow MemoryRow(std::string_view what, const std::vector<SummaryRow>& rows);

// Appends the rows to `path` as Markdown table rows (nothing when empty);
// false when it cannot be written.
bool AppendSummary(const std::string& path, const std::vector<SummaryRow>& rows);

// Prints the rows as a Markdown table with its heading to stdout.
void PrintSummary(const std::vector<SummaryRow>& rows);

// The machine: nproc, the CPU model, the memory, the load average.
std::string MachineText();

}  // namespace kvr::bench
