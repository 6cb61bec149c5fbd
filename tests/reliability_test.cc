// Reliability of the three doors: a caller who hangs up at any key wait of a
// scripted session (one run per wait), a protocol that outlives its caller,
// and kvr_down killed with SIGKILL at many moments of its results. After
// each run the board's files are read back and parsed: EXITINFO.BBS whole,
// FILES.BBS, tag files and daily logs whole records, no scratch file outside
// the node's work directory. Every wait is bounded; times are milliseconds.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/daily_log.h"
#include "board/exit_info.h"
#include "door/config.h"
#include "platform/bytes.h"
#include "tests/harness/board.h"
#include "tests/harness/caller.h"
#include "tests/harness/runner.h"
#include "tests/harness/text.h"
#include "tests/harness/transfer.h"

namespace kvr::harness {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 10000;
constexpr int kEndMs = 15000;
constexpr size_t kTagRecord = 101;
constexpr size_t kDailyRecord = 14;

// Every regular file under `root`, as paths relative to it.
std::set<std::string> FilesUnder(const std::string& root) {
  std::set<std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    if (it->is_regular_file()) files.insert(fs::relative(it->path(), root).string());
  return files;
}

// One key wait of a scripted session: the text the caller waits to see for
// the `count`th time, then the keys typed there.
struct Step {
  std::string wait;
  size_t count = 1;
  std::string keys;
};

// A board with the doors installed, its caller and the checks after a run.
struct BoardRun {
  void MakeFreshBoard() {
    scoped = std::make_unique<ScopedBoard>();
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped->board, &error)) << error;
    for (std::string_view program : {"kvr", "kvr_down", "kvr_up", "kvr_cmd"})
      ASSERT_TRUE(InstallProgram(board(), program, &error)) << error;
    ASSERT_TRUE(MakeTransferDirs(board()));
    config = TransferDoorConfig(board());
    ASSERT_TRUE(WriteConfig(board(), config));
    original = MakeExitInfo({.security = 100, .screenLength = 25, .downloadLimit = 5000});
    ASSERT_TRUE(WriteTransferFiles(board(), original, kList));
  }

  const Board& board() const { return scoped->board; }
  std::string Path(std::string_view relative) const { return board().root + "/" + std::string(relative); }
  std::string TagFile() const { return Path("tags/BBSTAGFL.1"); }

  void Start(std::string_view program, std::vector<std::string> args = {}) {
    std::string error;
    caller = std::make_unique<Caller>();
    door = std::make_unique<Running>();
    ASSERT_TRUE(OpenCaller(caller.get(), LineKind::kSocket, &error)) << error;
    ProgramSpec spec = DoorSpec(board(), program, std::move(args));
    SetEnvironment(&spec, "DSZLOG", board().raDir + "/DSZ.LOG");
    if (!idleLimit.empty()) SetEnvironment(&spec, "KVR_IDLE_LIMIT", idleLimit);
    AttachLine(&spec, 0, caller.get());
    ASSERT_TRUE(StartProgram(spec, door.get(), &error)) << error;
  }

  bool WaitShown(const Step& step, int timeoutMs = kWaitMs) {
    return WaitFor(
        caller.get(), [&](const Caller& c) { return Count(StripControls(c.raw), step.wait) >= step.count; },
        timeoutMs);
  }

  std::vector<uint8_t> ExitInfoNow() const { return ReadExitInfo(board()).value_or(std::vector<uint8_t>{}); }

  // The board's files after a run: the record whole, every list, tag file
  // and log whole, and no new file outside the work directory but the
  // ones the doors keep.
  void CheckBoard(const std::set<std::string>& before) {
    std::vector<uint8_t> record = ExitInfoNow();
    EXPECT_EQ(record.size(), kvr::kExitInfoSize);
    for (const std::string& relative : FilesUnder(board().root)) {
      const std::string path = Path(relative);
      const std::string name = fs::path(relative).filename().string();
      const std::string bytes = ReadFileText(path).value_or("");
      if (name == "FILES.BBS" || name == "FILES.BKP" || name == "RA.LOG" || name == "FILESDWN.LST") {
        EXPECT_TRUE(WholeLines(bytes)) << relative << ":\n" << bytes;
      }
      if (name.starts_with("BBSTAGFL") || name.ends_with(".TAG")) {
        EXPECT_TRUE(!bytes.empty() && bytes.size() % kTagRecord == 0) << relative << ": " << bytes.size();
      }
      if (name.starts_with("KVRTODAY.")) {
        EXPECT_TRUE(!bytes.empty() && bytes.size() % kDailyRecord == 0) << relative << ": " << bytes.size();
      }
      if (before.contains(relative) || relative.starts_with("work/")) continue;
      static const std::set<std::string> kKept = {"FILES.BBS", "FILES.BKP", "RA.LOG", "KVRTODAY.DWN",
                                                  "KVRTODAY.UP", "screen.txt", "FILESDWN.LST", "EXITINFO.BBS",
                                                  "BBSTAGFL.1", "NEW.TXT", "TAGDUDE.HUH", "DSZ.LOG"};
      EXPECT_TRUE(kKept.contains(name)) << "a scratch file outside the work directory: " << relative;
    }
  }

  // Runs `steps` up to step `hangUpAt` and hangs up there (no hang-up when
  // it is steps.size()); then checks the end and the board.
  void RunAndHangUp(std::string_view program, std::vector<std::string> args, const std::vector<Step>& steps,
                    size_t hangUpAt) {
    const std::set<std::string> before = FilesUnder(board().root);
    ASSERT_NO_FATAL_FAILURE(Start(program, std::move(args)));
    for (size_t i = 0; i < steps.size(); ++i) {
      ASSERT_TRUE(WaitShown(steps[i])) << "step " << i << ": " << steps[i].wait << "\n"
                                       << StripControls(caller->raw);
      if (i == hangUpAt) break;
      ASSERT_TRUE(Send(caller.get(), steps[i].keys));
    }
    if (hangUpAt < steps.size()) HangUp(caller.get());
    EXPECT_EQ(WaitProgram(door.get(), kEndMs), Exited(0)) << StripControls(caller->raw);
    CheckBoard(before);
  }

  static constexpr std::string_view kList = "Area one's files\r\nFOO.ZIP      [007] The foo\r\n +more foo\r\n"
                                            "BAR.ZIP      [001] The bar\r\n";
  std::unique_ptr<ScopedBoard> scoped;
  std::string idleLimit;   // KVR_IDLE_LIMIT of the next Start, when not empty
  kvr::ConfigRecord config;
  kvr::ExitInfoImage original{};
  std::unique_ptr<Caller> caller;
  std::unique_ptr<Running> door;
};

class ReliabilityTest : public ::testing::Test, public BoardRun {};

// Runs `run(board, i)` for i from 0 to count - 1, side by side, each on a
// board of its own: the door's own pauses make each run last seconds.
void SideBySide(size_t count, const std::function<void(BoardRun&, size_t)>& run) {
  std::vector<std::unique_ptr<BoardRun>> boards;
  for (size_t i = 0; i < count; ++i) boards.push_back(std::make_unique<BoardRun>());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) threads.emplace_back([&, i] { run(*boards[i], i); });
  for (std::thread& thread : threads) thread.join();
}

TEST_F(ReliabilityTest, DownloadHangUpAtEveryKeyWaitKeepsWhatWasDone) {
  const std::vector<Step> steps = {
      {"Protocol: ", 1, "\r"},
      {"manually (y/N)? ", 1, "n"},
      {"select (Y/n/a/q)?", 1, "y"},
      {"<ENTER> to send, <A> to abort...", 1, "\r"},
      {"Downloaded 1500 bytes in 1 files", 1, "\r"},
  };
  SideBySide(steps.size() + 1, [&](BoardRun& run, size_t k) {
    SCOPED_TRACE("hang-up at step " + std::to_string(k));
    ASSERT_NO_FATAL_FAILURE(run.MakeFreshBoard());
    ASSERT_TRUE(WriteShellProtocol(run.board(), LogFooSentScript(run.board()), ""));
    ASSERT_NO_FATAL_FAILURE(run.RunAndHangUp("kvr_down", {}, steps, k));
    // Once the protocol ran, the file is counted everywhere.
    const bool sent = k >= 4;
    std::vector<uint8_t> record = run.ExitInfoNow();
    if (record.size() == kvr::kExitInfoSize) {
      EXPECT_EQ(kvr::GetI32(record, kvr::exit_info::kDownloads),
                kvr::GetI32(run.original, kvr::exit_info::kDownloads) + (sent ? 1 : 0));
    }
    EXPECT_EQ(Contains(ReadFileText(run.Path("files/one/FILES.BBS")).value_or(""), "FOO.ZIP      [008]"), sent);
    EXPECT_EQ(fs::exists(run.board().programDir + "/KVRTODAY.DWN"), sent);
    EXPECT_EQ(fs::exists(run.TagFile()), !sent);
  });
}

TEST_F(ReliabilityTest, UploadHangUpAtEveryKeyWaitKeepsWhatWasDone) {
  const std::vector<Step> steps = {
      {"private (y/N)", 1, "N"},
      {"Protocol:", 1, "\r"},
      {"to abort..", 1, "\r"},
      {"Describe ", 1, "A new text\r"},
      {"Jump on ENTER", 1, "\r"},
  };
  SideBySide(steps.size() + 1, [&](BoardRun& run, size_t k) {
    SCOPED_TRACE("hang-up at step " + std::to_string(k));
    ASSERT_NO_FATAL_FAILURE(run.MakeFreshBoard());
    ASSERT_TRUE(WriteShellProtocol(run.board(), "", ReceiveNewTextScript(run.board())));
    ASSERT_NO_FATAL_FAILURE(run.RunAndHangUp("kvr_up", {run.board().programDir + "/"}, steps, k));
    // Once the file came, it is listed and counted whatever the caller does.
    const bool received = k >= 3;
    std::vector<uint8_t> record = run.ExitInfoNow();
    if (record.size() == kvr::kExitInfoSize) {
      EXPECT_EQ(kvr::GetI32(record, kvr::exit_info::kUploads),
                kvr::GetI32(run.original, kvr::exit_info::kUploads) + (received ? 1 : 0));
    }
    EXPECT_EQ(Contains(ReadFileText(run.Path("up/FILES.BBS")).value_or(""), "NEW.TXT"), received);
    EXPECT_EQ(fs::exists(run.board().programDir + "/KVRTODAY.UP"), received);
  });
}

TEST_F(ReliabilityTest, ListerHangUpAtEveryKeyWaitKeepsTheTags) {
  constexpr std::string_view kPagePrompt = "[G]o ahead [T]ag [V]iew [Q]uit [S]elect area [A]gain...";
  const std::vector<Step> steps = {
      {std::string(kPagePrompt), 1, "T"},
      {"1   tagged", 1, "\r"},
      {"2   tagged", 1, "Q"},
      {std::string(kPagePrompt), 2, "Q"},
  };
  SideBySide(steps.size() + 1, [&](BoardRun& run, size_t k) {
    SCOPED_TRACE("hang-up at step " + std::to_string(k));
    ASSERT_NO_FATAL_FAILURE(run.MakeFreshBoard());
    ASSERT_TRUE(WriteFileBytes(run.TagFile(), TagFileBytes(std::string(101, '\0'), {"OLD1.ZIP"})));
    ASSERT_NO_FATAL_FAILURE(run.RunAndHangUp("kvr", {"L"}, steps, k));
    EXPECT_EQ(run.ExitInfoNow(), std::vector<uint8_t>(run.original.begin(), run.original.end()));
    const std::string tags = ReadFileText(run.TagFile()).value_or("");
    EXPECT_TRUE(Contains(tags, "OLD1.ZIP")) << "the tag of an earlier run was lost";
    // FOO.ZIP is tagged once "2   tagged" shows: a hang-up from there on keeps it.
    EXPECT_EQ(Contains(tags, "FOO.ZIP"), k >= 2) << "the tag made before the hang-up";
    if (k == steps.size()) {
      EXPECT_TRUE(Contains(tags, "FOO.ZIP")) << "the new tag was lost";
    }
  });
}

// A caller who sends nothing at a key wait, with the idle limit at 1 s: told
// so, hung up, and the door ends as after a hang-up, the record written back
// through the exit handler (a new file renamed over the old one) with what
// was done; where the carrier watch is off (after a transfer) the wait takes
// Enter and the door finishes its work. A caller who answers within the
// limit every time is never hung up. The runs go side by side (the hang-up's
// DTR drop and the door's pauses make each last seconds).
TEST_F(ReliabilityTest, AnIdleCallerIsHungUpAndTheDoorEndsAsAfterAHangUp) {
  constexpr std::string_view kPagePrompt = "[G]o ahead [T]ag [V]iew [Q]uit [S]elect area [A]gain...";
  constexpr int kLimitMs = 1000;
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::vector<Step> steps;   // the caller sends nothing at the last one
    bool watchOff;             // the door finishes after the Enter the wait gives
  };
  const std::vector<Case> kCases = {
      {"the lister's page prompt", "kvr", {"L"}, {{std::string(kPagePrompt), 1, ""}}, false},
      {"the download door's protocol menu", "kvr_down", {}, {{"Protocol: ", 1, ""}}, false},
      {"the download door's last Enter",
       "kvr_down",
       {},
       {{"Protocol: ", 1, "\r"},
        {"manually (y/N)? ", 1, "n"},
        {"select (Y/n/a/q)?", 1, "y"},
        {"<ENTER> to send, <A> to abort...", 1, "\r"},
        {"Downloaded 1500 bytes in 1 files", 1, ""}},
       true},
      {"the upload door's description",
       "kvr_up",
       {"UPDIR"},
       {{"private (y/N)", 1, "N"}, {"Protocol:", 1, "\r"}, {"to abort..", 1, "\r"}, {"Describe ", 1, ""}},
       true},
  };
  auto idleCaller = [&](BoardRun& run, const Case& c) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(run.MakeFreshBoard());
    const Board& board = run.board();
    ASSERT_TRUE(WriteShellProtocol(board, LogFooSentScript(board), ReceiveNewTextScript(board)));
    run.idleLimit = std::to_string(kLimitMs / 1000);
    const std::set<std::string> before = FilesUnder(board.root);
    struct stat record {};
    ASSERT_EQ(stat((board.raDir + "/EXITINFO.BBS").c_str(), &record), 0);
    std::vector<std::string> args = c.args;
    for (std::string& arg : args)
      if (arg == "UPDIR") arg = board.programDir + "/";
    ASSERT_NO_FATAL_FAILURE(run.Start(c.program, args));
    for (const Step& step : c.steps) {
      ASSERT_TRUE(run.WaitShown(step)) << step.wait << "\n" << StripControls(run.caller->raw);
      if (!step.keys.empty()) {
        ASSERT_TRUE(Send(run.caller.get(), step.keys));
      }
    }
    const auto silent = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitForDoorHangUp(run.caller.get(), kEndMs)) << "the door did not hang up";
    const auto hungUp = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitProgram(run.door.get(), kEndMs), Exited(0)) << StripControls(run.caller->raw);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(hungUp - silent).count(), kLimitMs - 50);
    EXPECT_TRUE(Contains(StripControls(run.caller->raw), "Inactivity time-out: hanging up..."))
        << StripControls(run.caller->raw);
    EXPECT_TRUE(Contains(ReadFileText(board.screenDump).value_or(""), "Inactivity time-out")) << "local screen";
    struct stat written {};
    ASSERT_EQ(stat((board.raDir + "/EXITINFO.BBS").c_str(), &written), 0);
    EXPECT_NE(written.st_ino, record.st_ino) << "the caller's record was not written back";
    run.CheckBoard(before);
    // What was done is kept; after a transfer the door went on to its end.
    std::vector<uint8_t> saved = run.ExitInfoNow();
    ASSERT_EQ(saved.size(), kvr::kExitInfoSize);
    const bool downloaded = c.watchOff && c.program == "kvr_down";
    const bool uploaded = c.watchOff && c.program == "kvr_up";
    EXPECT_EQ(kvr::GetI32(saved, kvr::exit_info::kDownloads),
              kvr::GetI32(run.original, kvr::exit_info::kDownloads) + (downloaded ? 1 : 0));
    EXPECT_EQ(kvr::GetI32(saved, kvr::exit_info::kUploads),
              kvr::GetI32(run.original, kvr::exit_info::kUploads) + (uploaded ? 1 : 0));
    if (uploaded) {
      EXPECT_TRUE(Contains(ReadFileText(run.Path("up/FILES.BBS")).value_or(""), "NEW.TXT"));
      EXPECT_TRUE(Contains(ReadFileText(board.screenDump).value_or(""), "Returning to bbs")) << "local screen";
    }
  };

  // Every answer comes within the limit (the limit 2 s, each after 1 s).
  auto answeringCaller = [&](BoardRun& run) {
    ASSERT_NO_FATAL_FAILURE(run.MakeFreshBoard());
    run.idleLimit = "2";
    ASSERT_NO_FATAL_FAILURE(run.Start("kvr", {"L"}));
    const std::vector<Step> steps = {{std::string(kPagePrompt), 1, "T"},
                                     {"1   tagged", 1, "\r"},
                                     {"2   tagged", 1, "Q"},
                                     {std::string(kPagePrompt), 2, "Q"}};
    for (const Step& step : steps) {
      ASSERT_TRUE(run.WaitShown(step)) << step.wait << "\n" << StripControls(run.caller->raw);
      ASSERT_TRUE(SendAfter(run.caller.get(), 1000, step.keys));
    }
    EXPECT_EQ(WaitProgram(run.door.get(), kEndMs), Exited(0));
    EXPECT_FALSE(Contains(StripControls(run.caller->raw), "Inactivity")) << StripControls(run.caller->raw);
    EXPECT_TRUE(Contains(ReadFileText(run.TagFile()).value_or(""), "FOO.ZIP"));
  };

  SideBySide(kCases.size() + 1, [&](BoardRun& run, size_t i) {
    if (i < kCases.size()) idleCaller(run, kCases[i]);
    else answeringCaller(run);
  });
}

// SIGKILL at many moments from the start of the results to the end of the
// run: FILES.BBS is always the old list or the new one, the record whole,
// and today's log whole records.
TEST(ReliabilityKillTest, DownloadKilledAnywhereInItsResultsLeavesWholeFiles) {
  // The door's own pauses make a run last seconds: the runs share out over
  // boards of their own, run side by side.
  constexpr int kBoards = 10;
  constexpr int kRunsPerBoard = 11;
  auto worker = [&](BoardRun& node, int index) {
  ASSERT_NO_FATAL_FAILURE(node.MakeFreshBoard());
  ASSERT_TRUE(WriteShellProtocol(node.board(), LogFooSentScript(node.board()), ""));
  const std::string_view kList = BoardRun::kList;
  const std::string newList = std::string(kList).replace(kList.find("[007]"), 5, "[008]");
  const std::vector<Step> steps = {
      {"Protocol: ", 1, "\r"},
      {"manually (y/N)? ", 1, "n"},
      {"select (Y/n/a/q)?", 1, "y"},
      {"<ENTER> to send, <A> to abort...", 1, "\r"},
      {"Checking download", 1, ""},
  };
  using Clock = std::chrono::steady_clock;
  // One run; kills the door `killAfterUs` after the results began (< 0: no kill)
  // and returns the microseconds from there to the door's end.
  auto run = [&](int64_t killAfterUs) -> int64_t {
    EXPECT_TRUE(WriteBoardFile(node.board(), "files/one/FILES.BBS", kList));
    EXPECT_TRUE(WriteFileBytes(node.TagFile(), TagFileBytes(std::string(101, '\0'), {"FOO.ZIP"})));
    EXPECT_TRUE(WriteExitInfo(node.board(), node.original));
    for (const std::string& path : {node.Path("files/one/FILES.BKP"), node.board().programDir + "/KVRTODAY.DWN",
                                    node.board().raDir + "/DSZ.LOG"})
      fs::remove(path);
    node.Start("kvr_down");
    Clock::time_point began{};
    for (const Step& step : steps) {
      EXPECT_TRUE(node.WaitShown(step)) << step.wait << "\n" << StripControls(node.caller->raw);
      began = Clock::now();
      if (!step.keys.empty()) {
        EXPECT_TRUE(Send(node.caller.get(), step.keys));
      }
    }
    // The caller answers the last prompt once it shows, until the kill.
    const Clock::time_point killAt =
        began + std::chrono::microseconds(killAfterUs >= 0 ? killAfterUs : int64_t{kEndMs} * 1000);
    bool answered = false;
    auto ended = [&] {
      siginfo_t info{};
      return waitid(P_PID, static_cast<id_t>(node.door->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid != 0;
    };
    while (!ended() && Clock::now() < killAt) {
      if (!answered && Count(StripControls(node.caller->raw), "Downloaded 1500 bytes in 1 files") > 0) {
        answered = Send(node.caller.get(), "\r");
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(killAt - Clock::now()).count();
      if (left < 2) {
        std::this_thread::sleep_until(killAt);
        break;
      }
      Caller* const lines[] = {node.caller.get()};
      PumpOnce(lines, static_cast<int>(std::min<int64_t>(left - 1, 50)));
    }
    if (killAfterUs >= 0) kill(-node.door->pid, SIGKILL);
    ProcessEnd end = WaitProgram(node.door.get(), kEndMs);
    int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count();
    EXPECT_FALSE(end.timedOut);
    if (killAfterUs < 0) {
      EXPECT_EQ(end, Exited(0));
    }
    const std::string list = ReadFileText(node.Path("files/one/FILES.BBS")).value_or("<none>");
    EXPECT_TRUE(list == kList || list == newList) << "killed after " << killAfterUs << " us:\n" << list;
    EXPECT_EQ(node.ExitInfoNow().size(), kvr::kExitInfoSize) << "killed after " << killAfterUs << " us";
    std::optional<std::string> today = ReadFileText(node.board().programDir + "/KVRTODAY.DWN");
    if (today) {
      // Empty is whole too: a run killed between creating the log and its first record.
      EXPECT_EQ(today->size() % kDailyRecord, 0u) << today->size();
    }
    return took;
  };
  const int64_t whole = run(-1);
  ASSERT_TRUE(ReadFileText(node.Path("files/one/FILES.BBS")) == newList) << "the calibrating run counted nothing";
  // Kill times spread evenly over the whole results and a little past them.
  for (int i = 0; i < kRunsPerBoard && !::testing::Test::HasFailure(); ++i) {
    const int nth = i * kBoards + index;
    run(whole * nth / (kBoards * kRunsPerBoard - 10));
  }
  };
  std::vector<std::unique_ptr<BoardRun>> nodes;
  std::vector<std::thread> threads;
  for (int i = 0; i < kBoards; ++i) nodes.push_back(std::make_unique<BoardRun>());
  for (int i = 0; i < kBoards; ++i) threads.emplace_back([&, i] { worker(*nodes[i], i); });
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace kvr::harness
