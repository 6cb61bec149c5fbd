// kvr_bench: times the real lister over a socketpair line on the generated
// board (board_generator.h), each job alternating with its baseline in the
// same run: after one warm-up round, every round runs each job once and then
// its baselines; medians. The caller's side answers each prompt as it
// appears. A scan's own time runs from its prompt's arrival (answered at
// once) to the end-of-list prompt; the whole run, start-up and the pause at
// the end included, is shown beside it. Prints Markdown tables.
// The short-line job measures memory: the peak of a browse of a list of
// short lines against the list's own size.
// Usage: kvr_bench [--areas N] [--files N] [--rounds N] --data DIR
//                  [--jobs start,L,K,F,N,listing,short] [--short-megabytes N] [--summary FILE]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/board_generator.h"
#include "tests/harness/board.h"
#include "tests/harness/runner.h"

namespace kvr::bench {
namespace {

const std::string kAreaPrompt = "[N]ext area [A]gain...";
const std::string kEndPrompt = "End of list...[G]o ahead [A]gain";
const std::string kPagePrompt = "[S]elect area [A]gain...";

struct Baseline {
  std::string label;
  std::vector<std::vector<std::string>> commands;   // run one after the other
  std::vector<double> times{};
};

// What a job's figure is.
enum class Measure {
  kWhole,        // the whole run
  kToFirstMark,  // from the start to the first mark (the first page)
  kBetweenMarks, // from the first mark to the second (a scan)
  kThroughput,   // bytes per second between the marks, against cat's through a socketpair
  kPeakMemory,   // the peak memory against the list's size (and the time to the first mark)
};

struct Job {
  std::string key;    // its name in --jobs
  std::string name;   // its row
  std::string ra;
  std::vector<std::string> args{};
  std::vector<Reply> replies{};
  std::vector<std::string> marks{};
  Measure measure = Measure::kWhole;
  double goal = 0;    // the ratio's limit (kThroughput: the least share)
  std::vector<Baseline> baselines{};
  std::vector<double> jobTimes{};
  std::vector<double> wholeTimes{};
  size_t bytes = 0;          // to the caller in the whole run
  size_t windowBytes = 0;    // between the marks
  long maxRssKb = 0;
  std::string catFile{};     // kThroughput: the bytes for cat
  int64_t listBytes = 0;     // kPeakMemory: the list's size
};

// A scan over the areas, run on without prompts to the end of the list.
Job ScanJob(std::string key, std::string name, const std::string& ra, const std::string& command,
            const std::string& prompt, const std::string& answer) {
  return Job{.key = std::move(key),
             .name = std::move(name),
             .ra = ra,
             .args = {command},
             .replies = {{prompt, answer}, {kAreaPrompt, "-"}, {kEndPrompt, "G", 1, true}},
             .marks = {prompt, kEndPrompt},
             .measure = Measure::kBetweenMarks,
             .goal = 1.5};
}

harness::Board ProgramBoard(const BenchBoard& board, const std::string& ra) {
  return harness::Board{board.root, ra, board.programDir, board.root + "/work", board.root + "/screen.txt"};
}

double JobSeconds(const Job& job, const LineResult& run) {
  switch (job.measure) {
    case Measure::kWhole:
      return run.seconds;
    case Measure::kToFirstMark:
    case Measure::kPeakMemory:
      return run.markSeconds[0];
    case Measure::kBetweenMarks:
    case Measure::kThroughput:
      return run.markSeconds[1] - run.markSeconds[0];
  }
  return run.seconds;
}

// cat of the file through a socketpair to a caller that drains it; seconds or -1.
double CatThroughSocket(const std::string& file) {
  LineRun run;
  run.spec.argv = {"/bin/cat", file};
  run.lineOnStdio = true;
  LineResult result = RunOnLine(run);
  return result.ok ? result.seconds : -1;
}

double MegabytesPerSecond(size_t bytes, double seconds) { return seconds > 0 ? bytes / 1048576.0 / seconds : 0; }

int Usage() {
  std::fprintf(stderr,
               "usage: kvr_bench [--areas N] [--files N] [--rounds N] --data DIR [--jobs start,L,K,F,N,listing,short]"
               " [--short-megabytes N] [--summary FILE]\n");
  return 2;
}

int Main(int argc, char** argv) {
  BoardShape shape;
  int rounds = 5;
  int shortMegabytes = 100;
  std::string data, summaryPath, jobList = "start,L,K,F,N,listing,short";
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (option == "--areas") shape.areas = std::atoi(value.c_str());
    else if (option == "--files") shape.filesPerArea = std::atoi(value.c_str());
    else if (option == "--rounds") rounds = std::atoi(value.c_str());
    else if (option == "--data") data = value;
    else if (option == "--jobs") jobList = value;
    else if (option == "--summary") summaryPath = value;
    else if (option == "--short-megabytes") shortMegabytes = std::atoi(value.c_str());
    else return Usage();
  }
  if (data.empty() || shape.areas < 1 || shape.filesPerArea < 1 || rounds < 1 || shortMegabytes < 1) return Usage();
  data = std::filesystem::absolute(data).string();
  std::set<std::string> wanted;
  std::stringstream jobWords(jobList);
  for (std::string word; std::getline(jobWords, word, ',');) wanted.insert(word);

  std::string error;
  BenchBoard board;
  Clock::time_point generated = Clock::now();
  std::fprintf(stderr, "kvr_bench: board of %d areas x %d files in %s\n", shape.areas, shape.filesPerArea, data.c_str());
  if (!EnsureBoard(data, shape, &board, &error)) {
    std::fprintf(stderr, "kvr_bench: %s\n", error.c_str());
    return 1;
  }
  ShortLineBoard shortLines;
  if (wanted.count("short") != 0 && !EnsureShortLineBoard(data + "/short-lines", shortMegabytes, &shortLines, &error)) {
    std::fprintf(stderr, "kvr_bench: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "kvr_bench: board ready after %.1f s\n", Seconds(generated));
  if (!harness::InstallProgram(ProgramBoard(board, board.scanRa), "kvr", &error)) {
    std::fprintf(stderr, "kvr_bench: %s\n", error.c_str());
    return 1;
  }

  std::vector<std::string> allLists = {"grep", "-c", "-i", "-F", kKeyword};
  for (int area = 1; area <= shape.areas; ++area) allLists.push_back(AreaDirectory(board, area) + "/FILES.BBS");
  const std::string files = std::to_string(shape.bigAreaFiles);
  std::vector<Job> all;
  all.push_back({.key = "start", .name = "no command word: start-up, tag file, the 200 ms pause at the end",
                 .ra = board.scanRa});
  all.push_back({.key = "L",
                 .name = "L: first page of the " + files + "-line area of " + files + " files",
                 .ra = board.browseRa,
                 .args = {"-1", "L"},
                 .replies = {{kPagePrompt, "Q"}},
                 .marks = {kPagePrompt},
                 .measure = Measure::kToFirstMark,
                 .goal = 2,
                 .baselines = {{"cat FILES.BBS + ls -l <area>",
                                {{"cat", board.bigArea + "/FILES.BBS"}, {"ls", "-l", board.bigArea}}}}});
  all.push_back(ScanJob("K", std::string("K: keyword ") + kKeyword + ", non-stop", board.scanRa, "K",
                        "(wildcards not accepted): ", std::string(kKeyword) + "\r"));
  all.back().baselines = {{"grep -c -i -F KESTREL <all lists>", {allLists}}};
  all.push_back(ScanJob("F", std::string("F: filename ") + kPattern + ", non-stop", board.scanRa, "F",
                        "(wildcards accepted): ", std::string(kPattern) + "\r"));
  all.back().baselines = {
      {std::string("find <areas> -iname '") + kPatternLower + "'", {{"find", board.filesDir, "-iname", kPatternLower}}}};
  all.push_back(ScanJob("N", std::string("N: new since ") + kNewSince + ", non-stop", board.scanRa, "N", "(YYMMDD): ",
                        "\r"));
  all.back().baselines = {{std::string("find <areas> -newermt ") + kNewSinceIso,
                           {{"find", board.filesDir, "-newermt", kNewSinceIso}}},
                          {"find <areas> (every entry)", {{"find", board.filesDir}}}};
  all.push_back(ScanJob("listing",
                        "listing output: F *.* non-stop over " + std::to_string(board.listAreas) + " areas",
                        board.listRa, "F", "(wildcards accepted): ", "*.*\r"));
  all.back().measure = Measure::kThroughput;
  all.back().goal = 0.5;
  all.back().catFile = data + "/listing.bytes";
  all.back().baselines = {{"cat <the same bytes> through a socketpair", {}}};
  all.push_back({.key = "short",
                 .name = "L: a list of " + std::to_string(shortMegabytes) + " MB of short lines (" +
                         std::to_string(shortLines.listBytes / 3) + " lines \"A\")",
                 .ra = shortLines.ra,
                 .args = {"-1", "L"},
                 .replies = {{kPagePrompt, "Q"}},
                 .marks = {kPagePrompt},
                 .measure = Measure::kPeakMemory,
                 .goal = 2,
                 .baselines = {{"wc -l FILES.BBS", {{"wc", "-l", shortLines.area + "/FILES.BBS"}}}},
                 .listBytes = shortLines.listBytes});

  std::vector<Job> jobs;
  for (Job& job : all)
    if (wanted.count(job.key) != 0) jobs.push_back(std::move(job));
  if (jobs.empty()) return Usage();

  for (int round = 0; round <= rounds; ++round) {
    for (Job& job : jobs) {
      LineRun run;
      run.spec = harness::DoorSpec(ProgramBoard(board, job.ra), "kvr", job.args);
      run.replies = job.replies;
      run.marks = job.marks;
      run.keepRaw = job.measure == Measure::kThroughput && job.windowBytes == 0;
      LineResult result = RunOnLine(run);
      if (!result.ok) {
        std::fprintf(stderr, "kvr_bench: %s: %s\n", job.name.c_str(), result.error.c_str());
        return 1;
      }
      if (run.keepRaw) {
        job.windowBytes = result.markBytes[1] - result.markBytes[0];
        std::string_view window = std::string_view(result.raw).substr(result.markBytes[0], job.windowBytes);
        if (!harness::WriteFileBytes(job.catFile, window)) {
          std::fprintf(stderr, "kvr_bench: cannot write %s\n", job.catFile.c_str());
          return 1;
        }
      }
      std::vector<double> times;
      for (Baseline& baseline : job.baselines)
        times.push_back(job.measure == Measure::kThroughput ? CatThroughSocket(job.catFile)
                                                            : RunTools(baseline.commands));
      for (size_t i = 0; i < times.size(); ++i)
        if (times[i] < 0) {
          std::fprintf(stderr, "kvr_bench: %s: baseline %s failed\n", job.name.c_str(),
                       job.baselines[i].label.c_str());
          return 1;
        }
      if (round == 0) continue;   // the warm-up round fills the caches
      job.jobTimes.push_back(JobSeconds(job, result));
      job.wholeTimes.push_back(result.seconds);
      job.bytes = result.bytes;
      if (job.measure == Measure::kThroughput)
        job.windowBytes = result.markBytes[1] - result.markBytes[0];
      job.maxRssKb = std::max(job.maxRssKb, result.maxRssKb);
      for (size_t i = 0; i < times.size(); ++i) job.baselines[i].times.push_back(times[i]);
      std::fprintf(stderr, "kvr_bench: round %d: %s %.3f s\n", round, job.name.c_str(), job.jobTimes.back());
    }
  }

  std::printf("Board: %d areas x %d files (and one area of %d files for L); %d rounds after a warm-up, medians.\n",
              shape.areas, shape.filesPerArea, shape.bigAreaFiles, rounds);
  std::printf("Machine: %s.\n", MachineText().c_str());
  std::printf("Peak RSS is ru_maxrss of the door from wait4(); /bin/true started the same way shows %.1f MB.\n\n",
              LaunchFloorRssKb() / 1024.0);
  std::printf("| Job | kvr: job (s) | kvr: whole run (s) | bytes to the caller | peak RSS (MB) | Baseline | "
              "baseline (s) | job / baseline |\n");
  std::printf("|---|---:|---:|---:|---:|---|---:|---:|\n");
  std::vector<SummaryRow> summary;
  for (const Job& job : jobs) {
    double jobSeconds = Median(job.jobTimes), whole = Median(job.wholeTimes);
    std::string rss = Fixed(job.maxRssKb / 1024.0, 1);
    if (job.baselines.empty())
      std::printf("| %s | %.3f | %.3f | %zu | %s | | | |\n", job.name.c_str(), jobSeconds, whole, job.bytes,
                  rss.c_str());
    for (size_t i = 0; i < job.baselines.size(); ++i) {
      double base = Median(job.baselines[i].times);
      std::printf("| %s | %.3f | %.3f | %zu | %s | `%s` | %.3f | %.2f |\n", i == 0 ? job.name.c_str() : "",
                  jobSeconds, whole, job.bytes, rss.c_str(), job.baselines[i].label.c_str(), base,
                  base > 0 ? jobSeconds / base : 0.0);
    }
    if (job.baselines.empty()) continue;
    double base = Median(job.baselines[0].times);
    SummaryRow row{.job = job.name, .maxRssKb = job.maxRssKb};
    if (job.measure == Measure::kPeakMemory) {
      double list = job.listBytes / 1024.0, share = list > 0 ? job.maxRssKb / list : 0;
      row.door = Fixed(job.maxRssKb / 1024.0, 1) + " MB peak RSS (" + Fixed(jobSeconds, 3) + " s to the first page)";
      row.baseline = Fixed(list / 1024.0, 1) + " MB, the list's size";
      row.measure = Fixed(share, 2) + "x the list's size";
      row.goal = "≤ " + Fixed(job.goal, 1) + "x";
      row.met = share <= job.goal;
    } else if (job.measure == Measure::kThroughput) {
      double door = MegabytesPerSecond(job.windowBytes, jobSeconds), cat = MegabytesPerSecond(job.windowBytes, base);
      double share = cat > 0 ? door / cat : 0;
      row.door = Fixed(door, 1) + " MB/s (" + std::to_string(job.windowBytes) + " bytes)";
      row.baseline = Fixed(cat, 1) + " MB/s, `cat` through a socketpair";
      row.measure = Fixed(share * 100, 0) + " % of cat's bytes/s";
      row.goal = "≥ 50 %";
      row.met = share >= job.goal;
    } else {
      double ratio = base > 0 ? jobSeconds / base : 0;
      row.door = Fixed(jobSeconds, 3) + " s" + (job.measure == Measure::kToFirstMark ? " to the first page" : " scan") +
                 " (" + Fixed(whole, 3) + " s whole run)";
      row.baseline = Fixed(base, 3) + " s, `" + job.baselines[0].label + "`";
      row.measure = Fixed(ratio, 2) + "x";
      row.goal = "≤ " + Fixed(job.goal, 1) + "x";
      row.met = ratio <= job.goal;
    }
    summary.push_back(row);
  }
  // The short-line list is measured against its own size, above.
  std::vector<SummaryRow> memoryJobs;
  for (const Job& job : jobs)
    if (job.measure != Measure::kPeakMemory) memoryJobs.push_back({.job = job.key, .maxRssKb = job.maxRssKb});
  if (!memoryJobs.empty()) summary.push_back(MemoryRow("kvr, each job above but the list of short lines", memoryJobs));
  // With --summary the rows go to the file (for the report) instead.
  if (summaryPath.empty()) {
    std::printf("\n");
    PrintSummary(summary);
  } else if (!AppendSummary(summaryPath, summary)) {
    std::fprintf(stderr, "kvr_bench: cannot write %s\n", summaryPath.c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace kvr::bench

int main(int argc, char** argv) { return kvr::bench::Main(argc, argv); }
