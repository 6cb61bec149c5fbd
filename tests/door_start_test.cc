// How the doors start and how their fatal ends reach the sysop: a missing
// configuration, a run-time error and a caller's line that cannot be opened
// are shown on the local screen, written to standard error with the path or
// setting they concern, and logged in RA.LOG, and they stay readable on the
// sysop's terminal after the end; the caller's header starts at row 1,
// column 1 after every clear; a sysop terminal that cannot show the 80x25
// screen is left alone while the caller is served. Every wait is bounded
// (milliseconds).
#include <sys/ioctl.h>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "door/config.h"
#include "tests/harness/board.h"
#include "tests/harness/caller.h"
#include "tests/harness/runner.h"
#include "tests/harness/text.h"

namespace kvr::harness {
namespace {

constexpr int kWaitMs = 8000;
constexpr int kEndMs = 10000;
constexpr std::string_view kNoConfig = "Configurationfile not found, aborted";

class DoorStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeBoard(&scoped.board, &error)) << error;
    for (std::string_view program : {"kvr", "kvr_down", "kvr_up"})
      ASSERT_TRUE(InstallProgram(board(), program, &error)) << error;
    ASSERT_TRUE(WriteConfig(board(), kvr::DefaultConfig()));
    ASSERT_TRUE(WriteDorInfo(board(), "COM1"));
    ASSERT_TRUE(WriteExitInfo(board(), MakeExitInfo({})));
    ASSERT_TRUE(WriteRaFile(board(), "FILES.RA", FileAreaRecordBytes({.name = "Area", .directory = Path("files")})));
  }

  const Board& board() const { return scoped.board; }
  std::string Path(std::string_view relative) const { return board().root + "/" + std::string(relative); }
  std::string Errors() const { return ReadFileText(Path("stderr.txt")).value_or("(no error file)"); }
  std::string Log() const { return ReadFileText(board().raDir + "/RA.LOG").value_or(""); }
  std::string Dump() const { return ReadScreenDump(board()).value_or("(no dump)"); }

  // A door run of `program` with the caller on COM1 and standard error in a file.
  ProgramSpec Spec(std::string_view program, Caller* caller) {
    std::vector<std::string> args;
    if (program == "kvr") args = {"MNU"};
    else args = {board().programDir + "/"};
    ProgramSpec spec = DoorSpec(board(), program, args);
    SetEnvironment(&spec, "DSZLOG", Path("DSZ.LOG"));
    spec.errorFile = Path("stderr.txt");
    std::string error;
    EXPECT_TRUE(OpenCaller(caller, LineKind::kSocket, &error)) << error;
    AttachLine(&spec, 0, caller);
    return spec;
  }

  ScopedBoard scoped;
};

// Each program's fatal end: the exact text on the local screen and in
// RA.LOG, the detail on standard error, nothing to the caller (the door ends
// before it touches the caller's session).
TEST_F(DoorStartTest, AFatalEndIsShownLoggedAndToldOnStandardErrorWithItsPath) {
  struct Case {
    std::string_view program;
    std::string missing;       // the file removed; empty: DSZLOG names a missing directory
    std::string screen;        // on the local screen; empty: the end is quiet there
    std::string errors;
    std::string logged;
  };
  const std::string noFile = ": No such file or directory\n";
  const std::string config = board().programDir + "/KVR.CFG";
  const std::string exitInfo = board().raDir + "/EXITINFO.BBS";
  const std::string log = Path("missing/DSZ.LOG");
  const std::string noConfig(kNoConfig);
  const Case kCases[] = {
      {"kvr", config, "Error: " + noConfig, "kvr: Error: " + noConfig + ": " + config + noFile, noConfig},
      {"kvr_down", config, "Error: " + noConfig, "kvr_down: Error: " + noConfig + ": " + config + noFile, noConfig},
      {"kvr_up", config, "Error: " + noConfig, "kvr_up: Error: " + noConfig + ": " + config + " and KVR.CFG" + noFile,
       noConfig},
      {"kvr_up", "", "Runtime error: cannot create " + log, "kvr_up: Runtime error: cannot create " + log + noFile,
       "Runtime error: cannot create " + log},
      {"kvr", exitInfo, "Error: Unable to open EXITINFO.BBS", "kvr: Error: Unable to open EXITINFO.BBS: " + exitInfo,
       "unable to open EXITINFO.BBS"},
      {"kvr_down", exitInfo, "", "kvr_down: unable to open EXITINFO.BBS: " + exitInfo, "unable to open EXITINFO.BBS"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.program) + " without " + (c.missing.empty() ? log : c.missing));
    ASSERT_TRUE(WriteConfig(board(), kvr::DefaultConfig()));
    ASSERT_TRUE(WriteExitInfo(board(), MakeExitInfo({})));
    if (!c.missing.empty()) std::remove(c.missing.c_str());
    std::remove((board().raDir + "/RA.LOG").c_str());
    Caller caller;
    ProgramSpec spec = Spec(c.program, &caller);
    if (c.missing.empty()) SetEnvironment(&spec, "DSZLOG", log);
    Running door;
    std::string error;
    ASSERT_TRUE(StartProgram(spec, &door, &error)) << error;
    WaitProgram(&door, kEndMs);

    const std::string dump = Dump();
    if (!c.screen.empty()) {
      EXPECT_TRUE(Contains(dump, c.screen)) << dump;
      EXPECT_FALSE(Contains(caller.raw, c.screen)) << caller.raw;
    }
    EXPECT_FALSE(Contains(dump, "BUMMER")) << dump;
    EXPECT_TRUE(Contains(Errors(), c.errors)) << Errors();
    EXPECT_EQ(Count(Log(), c.logged), 1u) << Log();
  }
}

// A line setting that cannot be used: said on standard error and in RA.LOG
// (the local screen is cleared by the door's first page); a setting of no
// known form names the forms.
TEST_F(DoorStartTest, ALineThatCannotBeOpenedIsToldAndLogged) {
  struct Case {
    std::string setting;
    std::string problem;
  };
  const Case kCases[] = {
      {Path("no/ttyS9"), "cannot open: No such file or directory"},
      {"tcp:23", "unknown line setting; the forms are a device path (/dev/ttyS0), stdio, fd:N, telnet:fd:N or none"},
      {"ttyS0", "unknown line setting; the forms are a device path (/dev/ttyS0), stdio, fd:N, telnet:fd:N or none"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.setting);
    std::remove((board().raDir + "/RA.LOG").c_str());
    ProgramSpec spec = DoorSpec(board(), "kvr_down", {board().programDir + "/"});
    SetEnvironment(&spec, "KVR_COM1", c.setting);
    spec.errorFile = Path("stderr.txt");
    Running door;
    std::string error;
    ASSERT_TRUE(StartProgram(spec, &door, &error)) << error;
    EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));

    const std::string message = "Line COM1: KVR_COM1=" + c.setting + ": " + c.problem;
    EXPECT_TRUE(Contains(Errors(), "kvr_down: " + message + "\n")) << Errors();
    EXPECT_TRUE(Contains(Log(), " KVR " + message + "\r\n")) << Log();
  }
}

// On the sysop's terminal (a pty that is also standard error) the message
// is printed after the terminal is given back, below the last picture.
TEST_F(DoorStartTest, FatalMessagesStayReadableOnTheSysopsTerminalAfterTheEnd) {
  struct Case {
    std::string_view program;
    std::vector<std::string> args;
    bool noConfig;
    std::string told;
  };
  const Case kCases[] = {
      {"kvr", {"!", "MNU"}, true, "kvr: Error: " + std::string(kNoConfig)},
      {"kvr_down", {board().programDir + "/"}, false,
       "kvr_down: Line COM1: KVR_COM1=" + Path("no/ttyS9") + ": cannot open"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.program);
    ASSERT_TRUE(WriteConfig(board(), kvr::DefaultConfig()));
    if (c.noConfig) std::remove((board().programDir + "/KVR.CFG").c_str());
    Caller sysop;
    std::string error;
    ASSERT_TRUE(OpenCaller(&sysop, LineKind::kPty, &error)) << error;
    sysop.utf8Output = true;
    ProgramSpec spec = DoorSpec(board(), c.program, c.args);
    UnsetEnvironment(&spec, "KVR_CONSOLE");
    SetEnvironment(&spec, "TERM", "xterm");
    SetEnvironment(&spec, "KVR_COM1", Path("no/ttyS9"));
    AttachControllingTerminal(&spec, &sysop);
    Running door;
    ASSERT_TRUE(StartProgram(spec, &door, &error)) << error;
    EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));
    Pump(&sysop, 100);
    // The terminal's last rows: a message wraps after 80 columns.
    std::string bottom;
    for (int row = 21; row <= 25; ++row) bottom += RowText(sysop, row);
    EXPECT_TRUE(Contains(bottom, c.told)) << ScreenText(sysop);
  }
}

class HeaderTest : public DoorStartTest, public ::testing::WithParamInterface<LineKind> {};

// After a clear the caller's cursor is home: the header is drawn on row 1
// from column 1 on a terminal that keeps the cursor where it was on ESC[2J.
TEST_P(HeaderTest, EveryClearPutsTheHeaderAtRowOneColumnOne) {
  struct Case {
    std::string_view program;
    std::string_view before;   // the prompt answered before the clear
    std::string_view keys;
    std::string_view after;    // what follows the header
  };
  constexpr Case kCases[] = {
      {"kvr_down", "Protocol:", "\r", "You are about to download"},
      {"kvr_up", "private (y/N)", "n", "How to upload, choose your protocol"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.program) + " on " + std::string(LineKindName(GetParam())));
    Caller caller;
    std::string error;
    ASSERT_TRUE(OpenCaller(&caller, GetParam(), &error)) << error;
    ProgramSpec spec = DoorSpec(board(), c.program, {board().programDir + "/"});
    SetEnvironment(&spec, "DSZLOG", Path("DSZ.LOG"));
    AttachLine(&spec, 0, &caller);
    Running door;
    ASSERT_TRUE(StartProgram(spec, &door, &error)) << error;
    ASSERT_TRUE(WaitForText(&caller, c.before, kWaitMs)) << ScreenText(caller);
    ASSERT_TRUE(Send(&caller, c.keys));
    ASSERT_TRUE(WaitForText(&caller, c.after, kWaitMs)) << ScreenText(caller);
    const std::string top = RowText(caller, 1);
    EXPECT_TRUE(top.starts_with("·■ ") && top.ends_with(" ■·")) << ScreenText(caller);
    HangUp(&caller);
    WaitProgram(&door, kEndMs);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, HeaderTest, ::testing::Values(LineKind::kSocket, LineKind::kPty),
                         [](const auto& info) { return std::string(LineKindName(info.param)); });

// A sysop terminal smaller than 80x25, or one without cursor addressing, is
// not drawn on: one line on standard error says why, and the caller on the
// line goes through the door as usual.
TEST_F(DoorStartTest, ATerminalThatCannotShowTheScreenIsLeftAloneWhileTheCallerIsServed) {
  struct Case {
    unsigned short columns, rows;
    std::string_view term;
    std::string_view why;
  };
  constexpr Case kCases[] = {
      {60, 20, "xterm", "kvr_down: no local screen: the terminal is 60x20, smaller than 80x25\n"},
      {80, 25, "dumb", "kvr_down: no local screen: TERM=dumb has no cursor addressing in terminfo\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.term);
    Caller sysop;
    std::string error;
    ASSERT_TRUE(OpenCaller(&sysop, LineKind::kPty, &error)) << error;
    winsize size{};
    size.ws_col = c.columns;
    size.ws_row = c.rows;
    ASSERT_EQ(ioctl(sysop.callerFd, TIOCSWINSZ, &size), 0);
    Caller caller;
    ProgramSpec spec = Spec("kvr_down", &caller);
    SetEnvironment(&spec, "KVR_CONSOLE", sysop.doorLine);
    SetEnvironment(&spec, "TERM", c.term);
    spec.lines.push_back(&sysop);
    Running door;
    ASSERT_TRUE(StartProgram(spec, &door, &error)) << error;
    ASSERT_TRUE(WaitForText(&caller, "How to download, choose your protocol", kWaitMs)) << ScreenText(caller);
    ASSERT_TRUE(Send(&caller, "\r"));
    ASSERT_TRUE(WaitForText(&caller, "manually (y/N)?", kWaitMs)) << ScreenText(caller);
    HangUp(&caller);
    EXPECT_EQ(WaitProgram(&door, kEndMs), Exited(0));
    EXPECT_EQ(Errors(), c.why);
    EXPECT_EQ(sysop.raw, "");
  }
}

}  // namespace
}  // namespace kvr::harness
