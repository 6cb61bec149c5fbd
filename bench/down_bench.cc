// down_bench: times the real download door kvr_down on its generated board
// (board_generator.h), each job alternating with its baseline in the same
// run, one warm-up round first; medians. The caller's side answers every
// prompt as it appears.
//   counter: the caller takes one file of the 10,000-line FILES.BBS with a
//     protocol that only writes its DSZ log line, on a socketpair; timed is
//     the door's settle path, from the arrival of "Checking download ..." to
//     that of the totals line (the log read, the file looked up, the activity
//     log, the counter raised with FILES.BKP written first, KVRTODAY.DWN),
//     against `sed -i` making the same change on a copy of the list.
//   zmodem: the caller takes the large file through the front end dsz on a
//     pty pair, rz receiving on the master; timed is the rz session, against
//     bare `sz -b` to rz over a pty pair the same way (and dsz alone).
//   unpack: the command interpreter kvr_cmd unpacks a ZIP of 20,000 files in
//     one directory as a transfer door has it do for an upload
//     (PKUNZIP -d -o into an empty scratch directory), against Info-ZIP's
//     `unzip -q -o` into another.
// Usage: down_bench --data DIR [--rounds N] [--jobs counter,zmodem,unpack] [--megabytes N] [--summary FILE]
#include <unistd.h>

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

namespace fs = std::filesystem;

const std::string kSendPrompt = "<ENTER> to send, <A> to abort...";

harness::Board DoorBoard(const DownloadBoard& board) {
  return harness::Board{board.root, board.ra, board.programDir, board.root + "/work", board.root + "/screen.txt"};
}

std::string Which(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool WriteTagFile(const DownloadBoard& board, const std::string& name) {
  return harness::WriteFileBytes(board.tagDir + "/BBSTAGFL.1", harness::TagFileBytes(std::string(101, '\0'), {name}));
}

// The door's run: the protocol chosen by `protocolKey`, the tagged file
// taken, sent, and the last key given once the totals are shown.
LineRun DoorRun(const DownloadBoard& board, const std::string& protocolKey, int64_t size) {
  LineRun run;
  run.spec = harness::DoorSpec(DoorBoard(board), "kvr_down");
  harness::SetEnvironment(&run.spec, "DSZLOG", board.root + "/DSZLOG.TXT");
  const std::string totals = "Downloaded " + std::to_string(size) + " bytes in 1 files";
  run.replies = {{"Protocol: ", protocolKey},
                 {"manually (y/N)? ", "n"},
                 {"select (Y/n/a/q)? ", "\r"},
                 {kSendPrompt, "\r"},
                 {totals, "\r", 1, true}};
  run.marks = {"Checking download and updating FILES.BBS", std::string("Downloaded ") + kCountedName, totals};
  return run;
}

struct Series {
  std::string label;
  std::vector<double> times{};
  long maxRssKb = 0;
  long ownPeakKb = 0;   // the door alone
  int stalls = 0;       // ZMODEM rounds run again after a handshake time-out
};

constexpr int kStallRetries = 5;

double MegabytesPerSecond(int64_t bytes, double seconds) { return seconds > 0 ? bytes / 1048576.0 / seconds : 0; }

int Usage() {
  std::fprintf(stderr,
               "usage: down_bench --data DIR [--rounds N] [--jobs counter,zmodem,unpack] [--megabytes N] "
               "[--summary FILE]\n");
  return 2;
}

int Main(int argc, char** argv) {
  int rounds = 5;
  DownloadShape shape;
  std::string data, summaryPath, jobList = "counter,zmodem,unpack";
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (option == "--rounds") rounds = std::atoi(value.c_str());
    else if (option == "--data") data = value;
    else if (option == "--jobs") jobList = value;
    else if (option == "--megabytes") shape.payloadBytes = std::atoll(value.c_str()) * 1024 * 1024;
    else if (option == "--summary") summaryPath = value;
    else return Usage();
  }
  if (data.empty() || rounds < 1 || shape.payloadBytes < 1) return Usage();
  // The caller's download limit is 65535 KB.
  if (shape.payloadBytes > 63LL * 1024 * 1024) return Usage();
  data = fs::absolute(data).string();
  std::set<std::string> wanted;
  std::stringstream jobWords(jobList);
  for (std::string word; std::getline(jobWords, word, ',');) wanted.insert(word);
  const bool counterJob = wanted.count("counter") != 0, zmodemJob = wanted.count("zmodem") != 0;
  const bool unpackJob = wanted.count("unpack") != 0;
  if (!counterJob && !zmodemJob && !unpackJob) return Usage();

  std::string error;
  DownloadBoard board;
  if (!EnsureDownloadBoard(data, shape, &board, &error)) {
    std::fprintf(stderr, "down_bench: %s\n", error.c_str());
    return 1;
  }
  for (const char* program : {"kvr_down", "dsz", "kvr_cmd"})
    if (!harness::InstallProgram(DoorBoard(board), program, &error)) {
      std::fprintf(stderr, "down_bench: %s\n", error.c_str());
      return 1;
    }
  const std::string sz = Which("sz");
  const std::string unzip = Which("unzip");
  if (unpackJob && unzip.empty()) {
    std::fprintf(stderr, "down_bench: needs Info-ZIP's unzip on PATH\n");
    return 2;
  }
  if (zmodemJob && (sz.empty() || Which("rz").empty())) {
    std::fprintf(stderr, "down_bench: needs lrzsz's sz and rz on PATH\n");
    return 2;
  }
  const std::string list = board.counterArea + "/FILES.BBS";
  const std::string sedCopy = board.root + "/sed/FILES.BBS";
  const std::string inbox = board.root + "/inbox";
  const std::string pristine = harness::ReadFileText(board.pristineList).value_or("");
  // s/^DL009000\.ZIP \[041\]/DL009000.ZIP [042]/
  std::string pattern;
  for (char c : std::string(kCountedName) + " " + kCountedCounter) {
    if (c == '.' || c == '[' || c == ']') pattern += '\\';
    pattern += c;
  }
  const std::string sedScript = "s/^" + pattern + "/" + kCountedName + " " + kCountedRaised + "/";
  fs::create_directories(board.root + "/sed");

  Series settle{"kvr_down: settle path"}, counter{"kvr_down: from the file's line to the totals"},
      counterWhole{"kvr_down: whole run"}, sed{"sed -i on a copy"},
      sedSynced{"sed -i on a copy, then sync of the copy and its directory"};
  Series zDoor{"kvr_down + dsz, the rz session"}, zDoorWhole{"kvr_down + dsz: whole run"},
      zFront{"dsz port 1 sz alone"}, zBare{"bare sz -b"};
  Series unpackCmd{"kvr_cmd /C PKUNZIP -d -o"}, unpackUnzip{"unzip -q -o"};
  const std::string unpackDirs[] = {board.root + "/unpack/kvr_cmd", board.root + "/unpack/unzip"};
  std::string raised;   // the list as sed leaves it: what the door must leave too

  for (int round = 0; round <= rounds; ++round) {
    const bool measured = round > 0;
    if (counterJob) {
      std::error_code ignored;
      fs::remove(board.counterArea + "/FILES.BKP", ignored);
      if (!harness::WriteFileBytes(list, pristine) || !WriteTagFile(board, kCountedName)) {
        std::fprintf(stderr, "down_bench: cannot reset the counter area\n");
        return 1;
      }
      LineResult run = RunOnLine(DoorRun(board, "\r", kCountedSize));
      if (!run.ok) {
        std::fprintf(stderr, "down_bench: counter: %s\n", run.error.c_str());
        return 1;
      }
      if (!harness::WriteFileBytes(sedCopy, pristine)) return 1;
      double sedSeconds = RunTools({{"sed", "-i", sedScript, sedCopy}});
      if (sedSeconds < 0) {
        std::fprintf(stderr, "down_bench: sed failed\n");
        return 1;
      }
      // The same change made as durably as the door makes it: synced to
      // disk with its directory.
      if (!harness::WriteFileBytes(sedCopy, pristine)) return 1;
      double syncedSeconds = RunTools({{"sed", "-i", sedScript, sedCopy}, {"sync", sedCopy, board.root + "/sed"}});
      if (raised.empty()) raised = harness::ReadFileText(sedCopy).value_or("");
      if (raised == pristine || harness::ReadFileText(list) != raised) {
        std::fprintf(stderr, "down_bench: the door's FILES.BBS differs from sed's\n");
        return 1;
      }
      if (measured) {
        settle.times.push_back(run.markSeconds[2] - run.markSeconds[0]);
        counter.times.push_back(run.markSeconds[2] - run.markSeconds[1]);
        counterWhole.times.push_back(run.seconds);
        sed.times.push_back(sedSeconds);
        if (syncedSeconds >= 0) sedSynced.times.push_back(syncedSeconds);   // sync FILE needs coreutils 8.24
        settle.maxRssKb = std::max(settle.maxRssKb, run.maxRssKb);
        settle.ownPeakKb = std::max(settle.ownPeakKb, run.ownPeakKb);
        std::fprintf(stderr, "down_bench: round %d: settle %.4f s, sed %.4f s\n", round, settle.times.back(),
                     sedSeconds);
      }
    }
    if (unpackJob) {
      std::error_code ignored;
      for (const std::string& dir : unpackDirs) {
        fs::remove_all(dir, ignored);
        fs::create_directories(dir);
      }
      double door = RunTools(
          {{board.programDir + "/kvr_cmd", "/C", "PKUNZIP -d -o " + board.unpackArchive + " " + unpackDirs[0] + "/"}});
      double base = RunTools({{unzip, "-q", "-o", board.unpackArchive, "-d", unpackDirs[1]}});
      for (const std::string& dir : unpackDirs) {
        auto files = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
        if (files != shape.unpackMembers || door < 0 || base < 0) {
          std::fprintf(stderr, "down_bench: unpack: %s holds %ld files, not %d\n", dir.c_str(),
                       static_cast<long>(files), shape.unpackMembers);
          return 1;
        }
      }
      if (measured) {
        unpackCmd.times.push_back(door);
        unpackUnzip.times.push_back(base);
        std::fprintf(stderr, "down_bench: round %d: unpack %.3f s, unzip %.3f s\n", round, door, base);
      }
    }
    if (zmodemJob) {
      struct Variant {
        Series* series;
        Series* whole;
        LineRun run;
      };
      LineRun door = DoorRun(board, "z", shape.payloadBytes);
      door.marks.clear();
      LineRun front;
      front.spec = harness::DoorSpec(DoorBoard(board), "dsz", {"port", "1", "sz", board.payload});
      harness::SetEnvironment(&front.spec, "DSZLOG", board.root + "/DSZ.LOG");
      LineRun bare;
      bare.spec.argv = {sz, "-b", "-q", board.payload};
      bare.lineOnStdio = true;
      // The two bare senders meet a waiting rz; the door's is started when
      // the door's protocol asks for it, as a caller's terminal does.
      front.rzFromStart = true;
      bare.rzFromStart = true;
      Variant variants[] = {{&zDoor, &zDoorWhole, door}, {&zFront, nullptr, front}, {&zBare, nullptr, bare}};
      for (Variant& variant : variants) {
        std::error_code ignored;
        fs::remove_all(inbox, ignored);
        fs::create_directories(inbox);
        if (!WriteTagFile(board, kPayloadName)) return 1;
        variant.run.kind = harness::LineKind::kPty;
        variant.run.receiveZmodem = true;
        variant.run.receiveDir = inbox;
        LineResult run = RunOnLine(variant.run);
        // Bare sz on a pty now and then loses its opening handshake and would
        // wait out its 30 s time-out (dsz relays a pty line through a
        // socketpair for this reason): such a round says nothing about
        // throughput; it is ended after 10 s and run again, and counted.
        for (int retry = 0; retry < kStallRetries && run.stalled; ++retry) {
          ++variant.series->stalls;
          fs::remove_all(inbox, ignored);
          fs::create_directories(inbox);
          if (!WriteTagFile(board, kPayloadName)) return 1;
          run = RunOnLine(variant.run);
        }
        bool whole = fs::file_size(inbox + "/" + kPayloadName, ignored) == static_cast<uintmax_t>(shape.payloadBytes);
        if (!run.ok || run.zmodemSeconds.empty() || !whole) {
          std::fprintf(stderr, "down_bench: zmodem, %s: %s%s\n", variant.series->label.c_str(),
                       run.ok ? "the file did not arrive whole" : run.error.c_str(),
                       run.stalled ? (", in each of " + std::to_string(kStallRetries + 1) + " runs").c_str() : "");
          return 1;
        }
        if (!measured) continue;
        variant.series->times.push_back(run.zmodemSeconds.front());
        variant.series->maxRssKb = std::max(variant.series->maxRssKb, run.maxRssKb);
        variant.series->ownPeakKb = std::max(variant.series->ownPeakKb, run.ownPeakKb);
        if (variant.whole != nullptr) variant.whole->times.push_back(run.seconds);
        std::fprintf(stderr, "down_bench: round %d: %s %.3f s (%zu rz sessions)\n", round,
                     variant.series->label.c_str(), run.zmodemSeconds.front(), run.zmodemSeconds.size());
      }
    }
  }

  std::printf("Download door: a FILES.BBS of %d lines; a file of %lld MB for ZMODEM; a ZIP of %d files to unpack; %d "
              "rounds after a warm-up, medians.\n",
              shape.counterLines, static_cast<long long>(shape.payloadBytes >> 20), shape.unpackMembers, rounds);
  std::printf("Machine: %s.\n", MachineText().c_str());
  std::printf("Peak RSS is ru_maxrss from wait4(), the door's reaped children (dsz, sz) included; /bin/true started "
              "the same way shows %.1f MB.\n\n",
              LaunchFloorRssKb() / 1024.0);
  std::vector<SummaryRow> summary;
  if (counterJob) {
    std::printf("The counter job's ru_maxrss: %.1f MB; kvr_down alone (VmHWM before the last key): %.1f MB.\n\n",
                settle.maxRssKb / 1024.0, settle.ownPeakKb / 1024.0);
    std::printf("| Counter update | median (s) |\n|---|---:|\n");
    for (const Series* series : {&settle, &counter, &counterWhole, &sed, &sedSynced})
      std::printf("| %s | %.4f |\n", series->label.c_str(), Median(series->times));
    std::printf("\n");
    double door = Median(settle.times), base = Median(sed.times);
    double ratio = base > 0 ? door / base : 0;
    summary.push_back({.job = "download counter update, " + std::to_string(shape.counterLines) + "-line FILES.BBS",
                       .door = Fixed(door * 1000, 1) + " ms settle path (" + Fixed(Median(counterWhole.times), 2) +
                               " s whole run)",
                       .baseline = Fixed(base * 1000, 1) + " ms, `sed -i` on a copy",
                       .measure = Fixed(ratio, 2) + "x",
                       .goal = "≤ 1.5x",
                       .met = ratio <= 1.5,
                       .maxRssKb = settle.maxRssKb});
  }
  if (zmodemJob) {
    std::printf("| ZMODEM, %lld MB over a pty pair to rz | median (s) | MB/s | ru_maxrss (MB) | rounds run again "
                "after a stalled handshake |\n"
                "|---|---:|---:|---:|---:|\n",
                static_cast<long long>(shape.payloadBytes >> 20));
    for (const Series* series : {&zDoor, &zFront, &zBare})
      std::printf("| %s | %.3f | %.1f | %.1f | %d |\n", series->label.c_str(), Median(series->times),
                  MegabytesPerSecond(shape.payloadBytes, Median(series->times)), series->maxRssKb / 1024.0,
                  series->stalls);
    std::printf("| %s | %.3f | | | |\n", zDoorWhole.label.c_str(), Median(zDoorWhole.times));
    std::printf("| kvr_down alone: VmHWM before the last key | | | %.1f | |\n\n", zDoor.ownPeakKb / 1024.0);
    double door = MegabytesPerSecond(shape.payloadBytes, Median(zDoor.times));
    double bare = MegabytesPerSecond(shape.payloadBytes, Median(zBare.times));
    double share = bare > 0 ? door / bare : 0;
    summary.push_back({.job = "ZMODEM download of " + std::to_string(shape.payloadBytes >> 20) +
                              " MB through kvr_down and dsz",
                       .door = Fixed(door, 1) + " MB/s",
                       .baseline = Fixed(bare, 1) + " MB/s, bare `sz -b` to `rz`",
                       .measure = Fixed(share * 100, 0) + " % of its bytes/s",
                       .goal = "≥ 90 %",
                       .met = share >= 0.9,
                       .maxRssKb = zDoor.ownPeakKb,
                       .rssNote = " (door alone; " + Fixed(zDoor.maxRssKb / 1024.0, 1) + " with dsz and sz)"});
  }
  if (unpackJob) {
    std::printf("| Unpack of a ZIP of %d files in one directory | median (s) |\n|---|---:|\n", shape.unpackMembers);
    for (const Series* series : {&unpackCmd, &unpackUnzip})
      std::printf("| %s | %.3f |\n", series->label.c_str(), Median(series->times));
    std::printf("\n");
    double door = Median(unpackCmd.times), base = Median(unpackUnzip.times);
    double ratio = base > 0 ? door / base : 0;
    summary.push_back({.job = "unpack of a ZIP of " + std::to_string(shape.unpackMembers) + " files through kvr_cmd",
                       .door = Fixed(door, 2) + " s",
                       .baseline = Fixed(base, 2) + " s, `unzip -q -o`",
                       .measure = Fixed(ratio, 2) + "x",
                       .goal = "≤ 1.5x",
                       .met = ratio <= 1.5});
  }
  std::vector<SummaryRow> memoryJobs;
  if (counterJob) memoryJobs.push_back({.job = "counter", .maxRssKb = settle.maxRssKb});
  if (zmodemJob) memoryJobs.push_back({.job = "zmodem", .maxRssKb = zDoor.ownPeakKb});
  if (!memoryJobs.empty()) summary.push_back(MemoryRow("kvr_down, each job above", memoryJobs));
  // With --summary the rows go to the file (for the report) instead.
  if (summaryPath.empty()) {
    std::printf("\n");
    PrintSummary(summary);
  } else if (!AppendSummary(summaryPath, summary)) {
    std::fprintf(stderr, "down_bench: cannot write %s\n", summaryPath.c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace kvr::bench

int main(int argc, char** argv) { return kvr::bench::Main(argc, argv); }
