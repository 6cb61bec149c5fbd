// A caller who hangs up while a protocol still runs: the protocol (a script
// that logs its transfer and then sleeps) ends by itself, through the
// hang-up signal or, when it ignores that, the kill after the grace; the door
// then settles what the log holds and ends with exit code 0. An archiver
// that never ends (a stand-in arj that spins) is stopped
// when the door is told to end or the caller hangs up, and neither it nor
// lrzsz outlives a door killed with SIGKILL. The caller is on a socketpair;
// every wait is bounded (milliseconds).
#include <signal.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/exit_info.h"
#include "door/config.h"
#include "door/run_program.h"
#include "platform/bytes.h"
#include "platform/process.h"
#include "tests/harness/board.h"
#include "tests/harness/caller.h"
#include "tests/harness/runner.h"
#include "tests/harness/text.h"
#include "tests/harness/transfer.h"

namespace kvr::harness {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 10000;
// The door's own pauses, the hang-up's notice and grace, and the settling.
constexpr int kEndMs = kvr::kHangUpNoticeMs + kvr::kHangUpGraceMs + 12000;

// A text the caller waits to see for the `count`th time, then the keys typed.
struct Step {
  std::string_view wait;
  size_t count;
  std::string_view keys;
};

// How long a program of a run may take to end after its door was killed.
constexpr int kOrphanMs = 2000;

// A real ARJ archive of one file, and beside the doors a stand-in `arj`
// that spins for ever on every command, as Debian's arj once did on a member
// under a dot directory (the command interpreter now refuses those before
// arj runs, so a real archive no longer makes the real arj spin).
bool MakeSpinningArj(const std::string& work, const std::string& archive, const std::string& programDir) {
  fs::remove_all(work);
  fs::create_directories(work);
  if (!WriteFileBytes(work + "/top.txt", "top\r\n")) return false;
  kvr::ChildSpec arj;
  arj.path = "/usr/bin/arj";
  arj.argv = {"arj", "a", "-y", archive, "top.txt"};
  arj.directory = work;
  arj.input.kind = arj.output.kind = kvr::ChildStreamKind::kNullDevice;
  arj.timeLimitMs = kWaitMs;
  if (kvr::RunChild(arj).exitCode != 0) return false;
  return WriteFileBytes(programDir + "/arj", "#!/bin/sh\nwhile :; do :; done\n", 0755);
}

constexpr Step kDownloadSteps[] = {
    {"Protocol: ", 1, "\r"},
    {"manually (y/N)? ", 1, "n"},
    {"select (Y/n/a/q)?", 1, "y"},
    {"<ENTER> to send, <A> to abort...", 1, "\r"},
};
constexpr Step kMenuSteps[] = {{"Back to bbs", 1, "22\r"}};   // the main menu's "Download"
constexpr Step kUploadSteps[] = {
    {"private (y/N)", 1, "N"},
    {"Protocol:", 1, "\r"},
    {"to abort..", 1, "\r"},
};

// A board with the doors installed, its caller and the door of one run.
struct HangUpRun {
  void MakeFreshBoard() {
    scoped = std::make_unique<ScopedBoard>();
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped->board, &error)) << error;
    for (std::string_view program : {"kvr", "kvr_down", "kvr_up", "kvr_cmd"})
      ASSERT_TRUE(InstallProgram(board(), program, &error)) << error;
    ASSERT_TRUE(MakeTransferDirs(board()));
    ASSERT_TRUE(WriteConfig(board(), TransferDoorConfig(board())));
    original = MakeExitInfo({.security = 100, .screenLength = 25, .downloadLimit = 5000});
    ASSERT_TRUE(WriteTransferFiles(board(), original, kList));
  }

  // Waits for the door's end after the hang-up, then ends what the protocol
  // left in the door's process group (the sleep of a script that was killed).
  ProcessEnd WaitForEnd() {
    const pid_t group = door->pid;   // the door leads a session of its own
    ProcessEnd end = WaitProgram(door.get(), kEndMs);
    if (group > 1) kill(-group, SIGKILL);
    return end;
  }

  const Board& board() const { return scoped->board; }
  std::string Path(std::string_view relative) const { return board().root + "/" + std::string(relative); }
  std::string TagFile() const { return Path("tags/BBSTAGFL.1"); }
  std::string TransferLog() const { return board().raDir + "/DSZ.LOG"; }

  // KVRPROT.CFG with one entry whose programs are shell scripts beside the
  // doors; ": > ready" in them makes the file "ready" in the board's root.
  void WriteProtocol(std::string_view sendScript, std::string_view receiveScript) {
    auto script = [&](std::string_view text) {
      std::string body(text);
      const std::string ready = ": > '" + Path("ready") + "'";
      for (size_t at = body.find(": > ready"); at != std::string::npos; at = body.find(": > ready", at + ready.size()))
        body.replace(at, 9, ready);
      return body;
    };
    ASSERT_TRUE(WriteShellProtocol(board(), script(sendScript), script(receiveScript)));
  }

  void Start(std::string_view program, std::vector<std::string> args = {}) {
    std::string error;
    caller = std::make_unique<Caller>();
    door = std::make_unique<Running>();
    ASSERT_TRUE(OpenCaller(caller.get(), LineKind::kSocket, &error)) << error;
    ProgramSpec spec = DoorSpec(board(), program, std::move(args));
    SetEnvironment(&spec, "DSZLOG", TransferLog());
    if (!settleLimit.empty()) SetEnvironment(&spec, "KVR_SETTLE_LIMIT", settleLimit);
    // The lister finds its child doors on PATH, as on a board.
    PrependPath(&spec, board().programDir);
    AttachLine(&spec, 0, caller.get());
    ASSERT_TRUE(StartProgram(spec, door.get(), &error)) << error;
  }

  void Play(std::initializer_list<std::span<const Step>> parts) {
    for (std::span<const Step> steps : parts) {
      for (const Step& step : steps) {
        ASSERT_TRUE(WaitFor(
            caller.get(), [&](const Caller& c) { return Count(StripControls(c.raw), step.wait) >= step.count; },
            kWaitMs))
            << step.wait << "\n"
            << StripControls(caller->raw);
        ASSERT_TRUE(Send(caller.get(), step.keys));
      }
    }
  }

  // Waits until the protocol script has made the file "ready".
  bool WaitForProtocol() {
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
         std::chrono::steady_clock::now() < deadline;) {
      if (fs::exists(Path("ready"))) return true;
      Pump(caller.get(), 50);
    }
    return false;
  }

  // A board whose upload door converts to ZIP and whose protocol "receives"
  // up/DOT.ARJ, the archive arj spins on.
  void MakeSpinningUploadBoard() {
    ASSERT_NO_FATAL_FAILURE(MakeFreshBoard());
    kvr::ConfigRecord config = TransferDoorConfig(board());
    kvr::SetConfigByte(&config, kvr::config::kNewArchiveType, static_cast<uint8_t>(kvr::ArchiveType::kZip));
    ASSERT_TRUE(WriteConfig(board(), config));
    ASSERT_TRUE(MakeSpinningArj(Path("arjwork"), Path("DOT.ARJ"), board().programDir));
    const std::string received = Path("up/DOT.ARJ");
    ASSERT_NO_FATAL_FAILURE(WriteProtocol(
        "", "cp '" + Path("DOT.ARJ") + "' '" + received + "'\nprintf 'Z %s 19200 bps 30 cps 0 errors 0 1024 %s 0\\r\\n' " +
                std::to_string(fs::file_size(Path("DOT.ARJ"))) + " '" + received + "' >> \"$DSZLOG\"\n"));
  }

  // The programs of this board's runs still alive.
  std::vector<ProcessSeen> ProgramsOfTheRun() const { return ProcessesMentioning(board().root); }

  // Waits until a program of the run runs whose command line starts with
  // `words`, or names a program path ending in them (a script run by its shell).
  bool WaitForProgram(std::string_view words) {
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
         std::chrono::steady_clock::now() < deadline;) {
      for (const ProcessSeen& seen : ProgramsOfTheRun())
        if (seen.commandLine.starts_with(words) || seen.commandLine.find("/" + std::string(words)) != std::string::npos)
          return true;
      Pump(caller.get(), 50);
    }
    return false;
  }

  // The programs of the run still alive after `ms`, which are then killed so
  // that no failed case leaves a spinning archiver behind.
  std::vector<std::string> SurvivorsAfter(int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<ProcessSeen> left = ProgramsOfTheRun();
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
      Pump(caller.get(), 50);
      left = ProgramsOfTheRun();
    }
    std::vector<std::string> survivors;
    for (const ProcessSeen& seen : left) {
      kill(seen.pid, SIGKILL);
      survivors.push_back(seen.commandLine);
    }
    return survivors;
  }

  int32_t CallerCount(size_t offset) const {
    std::vector<uint8_t> record = ReadExitInfo(board()).value_or(std::vector<uint8_t>{});
    return record.size() == kvr::kExitInfoSize ? kvr::GetI32(record, offset) : -1;
  }

  static constexpr std::string_view kList = "Area one's files\r\nFOO.ZIP      [007] The foo\r\n +more foo\r\n"
                                            "BAR.ZIP      [001] The bar\r\n";
  std::unique_ptr<ScopedBoard> scoped;
  std::string settleLimit;   // KVR_SETTLE_LIMIT of the next Start, when not empty
  kvr::ExitInfoImage original{};
  std::unique_ptr<Caller> caller;
  std::unique_ptr<Running> door;
};

class ChildHangUpTest : public ::testing::Test, public HangUpRun {};

TEST_F(ChildHangUpTest, AProtocolRunningAtTheHangUpEndsAndWhatItSentIsSettled) {
  // Each protocol logs FOO.ZIP as sent before or after the hang-up, leaves
  // the file "ready" and then waits.
  struct Case {
    const char* what;
    const char* program;
    bool throughTheMenu;   // kvr_down started by the lister's main menu
    const char* before;    // the script's lines before the log line
    const char* after;     // its lines after the log line, "ready" made
    bool signalTheDoor = false;   // SIGHUP to the door
    bool closeTheLine = true;     // the caller's end of the line closed
  };
  constexpr Case kCases[] = {
      {"the hang-up signal ends the protocol", "kvr_down", false, "", "sleep 600\n"},
      {"a protocol ignoring the hang-up is killed", "kvr_down", false, "trap '' HUP\n", "sleep 600\n"},
      {"the lister leaves its child door to settle", "kvr", true, "trap '' HUP\n", "sleep 600\n"},
      // Reads the line to its end, then logs: the watch gives it the time.
      // Through bash, whose redirections take the line's descriptor above 9
      // too (sh's stop at 9: the runs side by side hold more descriptors).
      {"a protocol noticing the hang-up itself logs in time", "kvr_down", false,
       ": > ready\nbash -c 'exec cat <&\"$1\"' cat ${KVR_COM1#fd:} >/dev/null\n", ""},
      // The hang-up comes as the door's own signal (from its terminal or the
      // BBS): the protocol is told too, and what it logged is still settled.
      {"the door's hang-up signal is passed to the protocol", "kvr_down", false, "", "sleep 600\n", true, false},
      {"a protocol ignoring the passed signal is killed", "kvr_down", false, "trap '' HUP\n", "sleep 600\n", true,
       false},
      // Both at once, as when the door's terminal line drops.
      {"the signal and the dropped line", "kvr_down", false, "", "sleep 600\n", true, true},
  };
  // The notice and the grace of each hang-up make a run last seconds: the
  // runs go side by side, each on a board of its own.
  auto hangUpRun = [](HangUpRun& run, const Case& c) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(run.MakeFreshBoard());
    ASSERT_NO_FATAL_FAILURE(run.WriteProtocol(
        std::string(c.before) + LogFooSentScript(run.board()) + ": > ready\n" + std::string(c.after), ""));
    ASSERT_NO_FATAL_FAILURE(run.Start(c.program, c.throughTheMenu ? std::vector<std::string>{"MNU"}
                                                                   : std::vector<std::string>{}));
    if (c.throughTheMenu) {
      ASSERT_NO_FATAL_FAILURE(run.Play({kMenuSteps, kDownloadSteps}));
    } else {
      ASSERT_NO_FATAL_FAILURE(run.Play({kDownloadSteps}));
    }
    ASSERT_TRUE(run.WaitForProtocol()) << StripControls(run.caller->raw);
    if (c.closeTheLine) HangUp(run.caller.get());
    if (c.signalTheDoor) {
      ASSERT_EQ(kill(run.door->pid, SIGHUP), 0);
    }
    EXPECT_EQ(run.WaitForEnd(), Exited(0)) << StripControls(run.caller->raw);

    EXPECT_EQ(run.CallerCount(kvr::exit_info::kDownloads), kvr::GetI32(run.original, kvr::exit_info::kDownloads) + 1);
    EXPECT_TRUE(Contains(ReadFileText(run.Path("files/one/FILES.BBS")).value_or(""), "FOO.ZIP      [008]"));
    EXPECT_TRUE(Contains(ReadFileText(run.board().programDir + "/KVRTODAY.DWN").value_or(""), "FOO.ZIP"));
    EXPECT_TRUE(Contains(ReadFileText(run.board().raDir + "/RA.LOG").value_or(""), "Downloaded FOO.ZIP"));
  };
  std::vector<std::unique_ptr<HangUpRun>> runs;
  std::vector<std::thread> threads;
  for (const Case& c : kCases) {
    runs.push_back(std::make_unique<HangUpRun>());
    threads.emplace_back([&hangUpRun, &run = *runs.back(), &c] { hangUpRun(run, c); });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST_F(ChildHangUpTest, AProtocolRunningAtTheHangUpEndsAndWhatItReceivedIsSettled) {
  ASSERT_NO_FATAL_FAILURE(MakeFreshBoard());
  ASSERT_NO_FATAL_FAILURE(WriteProtocol("", ReceiveNewTextScript(board()) + ": > ready\nsleep 600\n"));
  ASSERT_NO_FATAL_FAILURE(Start("kvr_up", {board().programDir + "/"}));
  ASSERT_NO_FATAL_FAILURE(Play({kUploadSteps}));
  ASSERT_TRUE(WaitForProtocol()) << StripControls(caller->raw);
  HangUp(caller.get());
  EXPECT_EQ(WaitForEnd(), Exited(0)) << StripControls(caller->raw);
  EXPECT_EQ(CallerCount(kvr::exit_info::kUploads), kvr::GetI32(original, kvr::exit_info::kUploads) + 1);
  EXPECT_TRUE(Contains(ReadFileText(Path("up/FILES.BBS")).value_or(""), "NEW.TXT"));
}

TEST_F(ChildHangUpTest, NoProgramOutlivesADoorKilledWhileAChildRuns) {
  struct Case {
    const char* what;
    const char* door;
    const char* child;   // the start of the command line of the child waited for
  };
  constexpr Case kCases[] = {
      // arj runs under kvr_cmd, in a process group of its own.
      {"kvr_up while arj spins on the upload", "kvr_up", "arj x "},
      // dsz's sz waits for a caller who never answers.
      {"kvr_down while sz sends", "kvr_down", "sz "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const bool upload = std::string_view(c.door) == "kvr_up";
    if (upload) {
      ASSERT_NO_FATAL_FAILURE(MakeSpinningUploadBoard());
    } else {
      ASSERT_NO_FATAL_FAILURE(MakeFreshBoard());
      std::string error;
      ASSERT_TRUE(InstallProgram(board(), "dsz", &error)) << error;   // the built-in protocol
    }
    ASSERT_NO_FATAL_FAILURE(Start(c.door, upload ? std::vector<std::string>{board().programDir + "/"}
                                                  : std::vector<std::string>{}));
    ASSERT_NO_FATAL_FAILURE(Play({upload ? std::span<const Step>(kUploadSteps) : std::span<const Step>(kDownloadSteps)}));
    ASSERT_TRUE(WaitForProgram(c.child)) << StripControls(caller->raw);
    ASSERT_EQ(kill(door->pid, SIGKILL), 0);   // the door alone, not its group
    EXPECT_EQ(SurvivorsAfter(kOrphanMs), std::vector<std::string>{});
    EXPECT_EQ(WaitProgram(door.get(), kWaitMs), Signaled(SIGKILL));
    if (upload) {
      EXPECT_EQ(ReadFileText(Path("up/DOT.ARJ")), ReadFileText(Path("DOT.ARJ")));
    }
  }
}

TEST_F(ChildHangUpTest, AnArchiverThatNeverEndsStopsWhenTheUploadDoorIsToldToEnd) {
  struct Case {
    const char* what;
    int signal;       // sent to the door, or 0
    bool closeLine;   // the caller hangs up
    int endMs;        // the door has ended by then
  };
  constexpr int kSettleLimitS = 1;   // KVR_SETTLE_LIMIT
  const Case kCases[] = {
      {"SIGHUP", SIGHUP, false, 10000},
      {"SIGTERM", SIGTERM, false, 10000},
      // The settling's notice (the sysop's, shorter than the default), arj
      // told then, the door's own pauses: well before the default is over.
      {"the caller hangs up", 0, true, kSettleLimitS * 1000 + kvr::kHangUpGraceMs + 10000},
  };
  static_assert(kSettleLimitS * 1000 + kvr::kHangUpGraceMs + 10000 < kvr::kSettlingHangUpNoticeMs);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(MakeSpinningUploadBoard());
    settleLimit = std::to_string(kSettleLimitS);
    ASSERT_NO_FATAL_FAILURE(Start("kvr_up", {board().programDir + "/"}));
    ASSERT_NO_FATAL_FAILURE(Play({kUploadSteps}));
    ASSERT_TRUE(WaitForProgram("arj x ")) << StripControls(caller->raw);
    if (c.signal != 0) {
      ASSERT_EQ(kill(door->pid, c.signal), 0);
    }
    if (c.closeLine) HangUp(caller.get());
    EXPECT_EQ(WaitProgram(door.get(), c.endMs), Exited(0)) << StripControls(caller->raw);
    EXPECT_EQ(SurvivorsAfter(kOrphanMs), std::vector<std::string>{});

    // The conversion failed: the upload is kept as it came, listed and counted.
    EXPECT_EQ(ReadFileText(Path("up/DOT.ARJ")), ReadFileText(Path("DOT.ARJ")));
    EXPECT_FALSE(fs::exists(Path("up/DOT.ZIP")));
    EXPECT_TRUE(Contains(ReadFileText(Path("up/FILES.BBS")).value_or(""), "DOT.ARJ"));
    EXPECT_EQ(CallerCount(kvr::exit_info::kUploads), kvr::GetI32(original, kvr::exit_info::kUploads) + 1);
  }
}

}  // namespace
}  // namespace kvr::harness
