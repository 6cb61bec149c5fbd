// The transfer doors in a local session (DORINFO1.DEF naming COM0: the sysop
// at the keyboard, watching and typing on a pty console) beside a caller's
// session on COM1 (a socketpair). The protocol is a shell script beside the
// doors that records its parameter and, for uploads, delivers a text file.
// Every wait is bounded (milliseconds).
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "board/exit_info.h"
#include "board/protocol_table.h"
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
constexpr uint16_t kCallerSpeed = 19200;

// A text the keyboard's screen shows, then the keys typed.
struct Step {
  std::string_view wait;
  std::string_view keys;
};

constexpr Step kDownloadSteps[] = {
    {"Protocol:", "\r"},
    {"manually (y/N)?", "n"},
    {"select (Y/n/a/q)?", "y"},
    {"<ENTER> to send, <A> to abort...", "\r"},
};
constexpr Step kUploadSteps[] = {
    {"private (y/N)", "N"},
    {"Protocol:", "\r"},
    {"to abort..", "\r"},
};

// True while the program runs (its end is left for WaitProgram to reap).
bool StillRunning(const Running& door) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(door.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

class LocalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
    for (std::string_view program : {"kvr_down", "kvr_up", "kvr_cmd"})
      ASSERT_TRUE(InstallProgram(board(), program, &error)) << error;
    ASSERT_TRUE(MakeTransferDirs(board()));
    ASSERT_TRUE(WriteConfig(board(), TransferDoorConfig(board())));
    ASSERT_TRUE(WriteTransferFiles(board(), MakeExitInfo({.downloadLimit = 5000, .baud = kCallerSpeed}), kList));
    // Both commands hand the protocol the caller's speed; the receiving one
    // also delivers up/NEW.TXT and then makes the file "ready".
    const std::string speed = "printf '%s' \"$1\" > '" + Path("speed") + "'\n";
    ASSERT_TRUE(WriteShellProtocol(board(), speed,
                                   speed + ReceiveNewTextScript(board()) + ": > '" + Path("ready") + "'\n"));
    kvr::ProtocolTable table;
    table[0] = {"S", "Scripted", "SEND.COM *B", "RECV.COM *B"};
    ASSERT_TRUE(WriteProtocolTable(board(), table));
  }

  const Board& board() const { return scoped.board; }
  std::string Path(std::string_view relative) const { return board().root + "/" + std::string(relative); }

  // Starts `program` in a session on `portLine`: with COM0 the keys come
  // from the sysop's console, otherwise from the caller on COM1.
  void Start(std::string_view program, std::string_view portLine) {
    std::string error;
    keyboard = std::make_unique<Caller>();
    door = std::make_unique<Running>();
    fs::remove(Path("speed"));
    fs::remove(Path("ready"));
    fs::remove(Path("up/FILES.BBS"));
    fs::remove(Path("up/NEW.TXT"));
    ASSERT_TRUE(WriteDorInfo(board(), portLine));
    const bool local = portLine == "COM0";
    ASSERT_TRUE(OpenCaller(keyboard.get(), local ? LineKind::kPty : LineKind::kSocket, &error)) << error;
    ProgramSpec spec = DoorSpec(board(), program, {board().programDir + "/"});
    SetEnvironment(&spec, "DSZLOG", board().raDir + "/DSZ.LOG");
    if (local) {
      // A local session opens no line, not even one that is named.
      SetEnvironment(&spec, "KVR_COM1", Path("no-line"));
      SetEnvironment(&spec, "KVR_CONSOLE", keyboard->doorLine);
      SetEnvironment(&spec, "TERM", "xterm");
      spec.lines.push_back(keyboard.get());
    } else {
      AttachLine(&spec, 0, keyboard.get());
    }
    ASSERT_TRUE(StartProgram(spec, door.get(), &error)) << error;
  }

  void Play(std::span<const Step> steps) {
    for (const Step& step : steps) {
      ASSERT_TRUE(WaitForText(keyboard.get(), step.wait, kWaitMs)) << step.wait << "\n" << ScreenText(*keyboard);
      ASSERT_TRUE(Send(keyboard.get(), step.keys));
    }
  }

  bool WaitForProtocol() {
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
         std::chrono::steady_clock::now() < deadline;) {
      if (fs::exists(Path("ready"))) return true;
      Pump(keyboard.get(), 50);
    }
    return false;
  }

  std::vector<std::string> UploadList() { return CrLfLines(ReadFileText(Path("up/FILES.BBS")).value_or("")); }
  int32_t Uploads() {
    std::vector<uint8_t> record = ReadExitInfo(board()).value_or(std::vector<uint8_t>{});
    return record.size() == kvr::kExitInfoSize ? kvr::GetI32(record, kvr::exit_info::kUploads) : -1;
  }

  static constexpr std::string_view kList = "FOO.ZIP      [007] The foo\r\n";
  ScopedBoard scoped;
  std::unique_ptr<Caller> keyboard;
  std::unique_ptr<Running> door;
};

// "*B" is the caller's speed from EXITINFO.BBS, and 0 when the session is local.
TEST_F(LocalSessionTest, SpeedMacroIsZeroInALocalSessionOfEitherDoor) {
  struct Case {
    std::string_view program;
    std::string_view portLine;
    std::string speed;
  };
  const Case kCases[] = {
      {"kvr_down", "COM0", "0"},
      {"kvr_down", "COM1", std::to_string(kCallerSpeed)},
      {"kvr_up", "COM0", "0"},
      {"kvr_up", "COM1", std::to_string(kCallerSpeed)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.program) + " on " + std::string(c.portLine));
    ASSERT_NO_FATAL_FAILURE(Start(c.program, c.portLine));
    if (c.program == "kvr_down") {
      ASSERT_NO_FATAL_FAILURE(Play(kDownloadSteps));
      ASSERT_TRUE(WaitForText(keyboard.get(), "Did not download nothing", kWaitMs)) << ScreenText(*keyboard);
    } else {
      ASSERT_NO_FATAL_FAILURE(Play(kUploadSteps));
      ASSERT_NO_FATAL_FAILURE(Play(std::vector<Step>{{"Describe ", "\r"}, {"Jump on ENTER", ""}}));
    }
    Send(keyboard.get(), "\r");   // the last Enter, where it is waited for
    EXPECT_EQ(WaitProgram(door.get(), kWaitMs), Exited(0)) << ScreenText(*keyboard);
    EXPECT_EQ(ReadFileText(Path("speed")), c.speed);
  }
}

// The sysop of a local session answers the describe prompt and is waited
// for at the end; a caller who hung up after the transfer cannot be, so the
// file gets an empty description and the run ends by itself.
TEST_F(LocalSessionTest, DescribeAndTheLastEnterWaitForTheSysopButNotForACallerWhoHungUp) {
  struct Case {
    std::string_view portLine;
    bool hangUp;
    std::string description;
  };
  const Case kCases[] = {
      {"COM0", false, " +typed by the sysop"},
      {"COM1", true, " +"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.portLine));
    const int32_t uploadsBefore = Uploads();
    ASSERT_NO_FATAL_FAILURE(Start("kvr_up", c.portLine));
    ASSERT_NO_FATAL_FAILURE(Play(kUploadSteps));
    if (c.hangUp) {
      ASSERT_TRUE(WaitForProtocol()) << ScreenText(*keyboard);
      HangUp(keyboard.get());
    } else {
      ASSERT_TRUE(WaitForText(keyboard.get(), "Describe NEW.TXT", kWaitMs)) << ScreenText(*keyboard);
      Pump(keyboard.get(), 300);
      EXPECT_TRUE(StillRunning(*door));
      ASSERT_TRUE(Send(keyboard.get(), "typed by the sysop\r"));
      ASSERT_TRUE(WaitForText(keyboard.get(), "Jump on ENTER", kWaitMs)) << ScreenText(*keyboard);
      Pump(keyboard.get(), 300);
      EXPECT_TRUE(StillRunning(*door));
      ASSERT_TRUE(Send(keyboard.get(), "\r"));
    }
    EXPECT_EQ(WaitProgram(door.get(), kWaitMs), Exited(0));
    EXPECT_EQ(UploadList(), (std::vector<std::string>{"NEW.TXT      [000]", c.description}));
    EXPECT_EQ(Uploads(), uploadsBefore + 1);
  }
}

// A local session has no caller line: its protocol, the real front end, is
// told so (KVR_COM1=none), says so on the sysop's screen and logs the
// transfer failed at once, and the door reports nothing transferred. The line
// the door's own environment names is a FIFO, which blocks whoever opens it
// for reading or writing alone; an inotify watch sees any open of it.
TEST_F(LocalSessionTest, ALocalTransferOpensNoLineAndTheFrontEndEndsAtOnce) {
  struct Case {
    std::string_view program;
    std::vector<std::string> args;
    std::string_view portLine;
    std::span<const Step> steps;
    std::string_view nothingDone;
  };
  const Case kCases[] = {
      {"kvr_down", {"!"}, "COM1", kDownloadSteps, "Downloaded 0 bytes in 0 files"},
      {"kvr_up", {board().programDir + "/"}, "COM0", kUploadSteps, "Jump on ENTER"},
  };
  std::string error;
  ASSERT_TRUE(InstallProgram(board(), "dsz", &error)) << error;
  fs::remove(board().programDir + "/KVRPROT.CFG");   // the built-in ZModem entry: DSZ.COM
  const std::string fifo = Path("line.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.program);
    fs::remove(board().raDir + "/DSZ.LOG");
    ASSERT_TRUE(WriteDorInfo(board(), c.portLine));
    const int32_t uploadsBefore = Uploads();
    Caller sysop;
    ASSERT_TRUE(OpenCaller(&sysop, LineKind::kPty, &error)) << error;
    sysop.utf8Output = true;
    ProgramSpec spec = DoorSpec(board(), c.program, c.args);
    SetEnvironment(&spec, "DSZLOG", board().raDir + "/DSZ.LOG");
    SetEnvironment(&spec, "KVR_COM1", fifo);
    SetEnvironment(&spec, "KVR_CONSOLE", sysop.doorLine);
    SetEnvironment(&spec, "TERM", "xterm");
    spec.lines.push_back(&sysop);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
    Running door;
    ASSERT_TRUE(StartProgram(spec, &door, &error)) << error;
    keyboard.reset();
    for (const Step& step : c.steps.first(c.steps.size() - 1)) {
      ASSERT_TRUE(WaitForText(&sysop, step.wait, kWaitMs)) << step.wait << "\n" << ScreenText(sysop);
      ASSERT_TRUE(Send(&sysop, step.keys));
    }
    ASSERT_TRUE(WaitForText(&sysop, c.steps.back().wait, kWaitMs)) << ScreenText(sysop);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(Send(&sysop, c.steps.back().keys));
    EXPECT_TRUE(WaitForText(&sysop, c.nothingDone, 2000)) << ScreenText(sysop);
    EXPECT_LE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
    Send(&sysop, "\r");
    EXPECT_EQ(WaitProgram(&door, kWaitMs), Exited(0)) << ScreenText(sysop);

    EXPECT_TRUE(Contains(sysop.raw, "dsz: no caller on this line: transfers need a caller's node")) << sysop.raw;
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the line was opened";
    close(watch);
    if (c.program == "kvr_up") {
      std::vector<std::string> log = CrLfLines(ReadFileText(board().raDir + "/DSZ.LOG").value_or(""));
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0][0], 'E');
      EXPECT_FALSE(fs::exists(Path("up/FILES.BBS")));
      EXPECT_EQ(Uploads(), uploadsBefore);
    }
  }
}

}  // namespace
}  // namespace kvr::harness
