/*
 * Checks how a door's session is set up, run and ended, using real files in temporary directories.
 * Each test builds its own DoorSession and points its environment at such a directory, then reads
 * the result from the session's fields, its screen or the files left behind. The run tests load
 * the exit record into the session, change it there, and let RunDoor's end carry the change back
 * to disk. The setup test also looks at the work directory, which is reached without a session and
 * so is shared across sessions.
 */
#include "door/session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "door/console.h"
#include "door/door_test_support.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/signals.h"

namespace kvr {
namespace {

using testing::ScopedNameMap;
using testing::Spit;
using testing::TempDir;

// Builds a six-line drop file in which only the fourth line varies, so a difference between two
// sessions can come from nothing but the port.
std::string DorInfo(const std::string& portLine) {
  return "KESTROVA BBS\r\nJOHN\r\nSYSOP\r\n" + portLine + "\r\n19200 BAUD,N,8,1\r\n0\r\n";
}

// The port line's reading is board/drop_files; here what the door makes of it.
TEST(ReadDorInfo, ThePortLineSelectsTheSession) {
  struct Case {
    std::string file;
    bool local;
    uint16_t port;
  };
  // The stored port is one below the COM number: COM3 gives 2. COM5 gives 0 and still counts as a
  // remote caller, so port 0 alone does not mean a local session; the local flag has to be read.
  const Case kCases[] = {{DorInfo("COM3"), false, 2}, {DorInfo("COM0"), true, 0}, {DorInfo("COM5"), false, 0}};
  for (const Case& c : kCases) {
    TempDir ra;
    Spit(ra.path() + "/DORINFO1.DEF", c.file);
    // A fresh session for each case keeps the flags set by one port line from passing the checks
    // of the next.
    DoorSession session;
    session.env.bbsDir = ra.path();
    session.env.ports[0].line = "fd:999";
    EXPECT_TRUE(ReadDorInfo(session, "1"));
    EXPECT_EQ(session.local, c.local) << c.file;
    EXPECT_EQ(session.remoteCaller, !c.local) << c.file;
    EXPECT_EQ(session.port, c.port) << c.file;
    EXPECT_TRUE(session.statusLine);
  }
}

TEST(ReadDorInfo, AMissingFileLeavesTheSessionLocal) {
  TempDir ra;
  DoorSession session;
  session.env.bbsDir = ra.path();
  int64_t start = MonotonicMs();
  EXPECT_FALSE(ReadDorInfo(session, "1"));
  // The failed read holds the caller for at least two seconds. Only the lower bound is checked, so
  // a slow machine cannot fail the test.
  EXPECT_GE(MonotonicMs() - start, 2000);
  EXPECT_TRUE(session.local);
  EXPECT_FALSE(session.statusLine);
  EXPECT_EQ(ScreenRowText(session.screen, 1).substr(0, 21), "ERROR NO DORINFO (#2)");
}

TEST(ExitInfo, MissingAndShortFiles) {
  TempDir ra;
  DoorSession session;
  session.env.bbsDir = ra.path();
  EXPECT_FALSE(LoadExitInfo(session));
  EXPECT_FALSE(session.exitInfoLoaded);
  Spit(ra.path() + "/EXITINFO.BBS", std::string(100, 'x'));
  // There is no RunDoor around this call, so the ProgramEnd thrown for the 100-byte file arrives
  // here. A missing file, by contrast, is an ordinary false.
  EXPECT_THROW(LoadExitInfo(session), ProgramEnd);
  EXPECT_FALSE(session.exitInfoLoaded);
  EXPECT_NE(ScreenRowText(session.screen, 1).find("Runtime error: disk read error"), std::string::npos);
}

TEST(RunDoor, TheExitHandlerRunsOnceAndWritesTheRecordBack) {
  TempDir ra;
  Spit(ra.path() + "/EXITINFO.BBS", std::string(kExitInfoSize, '\0'));
  DoorSession session;
  session.env.bbsDir = ra.path();
  int code = RunDoor(session, [&] {
    // A failed ASSERT returns from this lambda only, not from the test, so the checks after
    // RunDoor would still run.
    ASSERT_TRUE(LoadExitInfo(session));
    PutI32(session.exitInfo, exit_info::kDownloads, 5);
    EndProgram(session, 0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(session.ending);
  std::vector<uint8_t> back;
  ASSERT_TRUE(ReadFileBytes(ra.path() + "/EXITINFO.BBS", &back, nullptr));
  EXPECT_EQ(GetI32(back, exit_info::kDownloads), 5);
  // A second call does nothing.
  PutI32(session.exitInfo, exit_info::kDownloads, 9);
  // The session now holds 9 and the file 5, so a second write would show up as 9 in the file.
  DoorExitHandler(session);
  ASSERT_TRUE(ReadFileBytes(ra.path() + "/EXITINFO.BBS", &back, nullptr));
  EXPECT_EQ(GetI32(back, exit_info::kDownloads), 5);
}

TEST(RunDoor, ARunTimeErrorIsShownLoggedAndStillRunsTheExitHandler) {
  TempDir ra;
  Spit(ra.path() + "/EXITINFO.BBS", std::string(kExitInfoSize, '\0'));
  DoorSession session;
  session.env.bbsDir = ra.path();
  int code = RunDoor(session, [&] {
    ASSERT_TRUE(LoadExitInfo(session));
    // Changed before the error is raised, so finding 1 in the file afterwards proves that the
    // record was written on the error path too.
    PutI32(session.exitInfo, exit_info::kUploads, 1);
    RunTimeError(session, "cannot open", "C:\\RA\\FILES.BBS", ENOENT);
  });
  EXPECT_EQ(code, kRunTimeErrorExitCode);
  std::string expected = "Runtime error: cannot open C:\\RA\\FILES.BBS: No such file or directory";
  EXPECT_EQ(ScreenRowText(session.screen, 1).substr(0, expected.size()), expected);
  std::vector<uint8_t> log;
  ASSERT_TRUE(ReadFileBytes(ra.path() + "/RA.LOG", &log, nullptr));
  // The match takes in the line end, so nothing may follow the message on its log line; what
  // stands before the tag is left open.
  EXPECT_NE(std::string(log.begin(), log.end()).find(" ZRP1 " + expected + "\r\n"), std::string::npos);
  std::vector<uint8_t> back;
  ASSERT_TRUE(ReadFileBytes(ra.path() + "/EXITINFO.BBS", &back, nullptr));
  EXPECT_EQ(GetI32(back, exit_info::kUploads), 1);
}

// The settings a door fills in reach its children through the changes every
// child gets; what the environment named, a child inherits as it is.
TEST(DoorInit, TheSettingsItFillsInAreGivenToChildren) {
  TempDir tmp;
  ScopedNameMap names;
  using Change = std::pair<std::string, std::optional<std::string>>;
  {
    Environment env;
    env.tmpDir = tmp.path();
    env.console.device = "none";
    DoorSession session;
    DoorInit(session, DoorProgram::kDownload, env);
    const std::string interpreter = session.programDir + "kvr_cmd";
    EXPECT_EQ(session.env.comspec, interpreter);
    // An ASSERT, since the next lines index both entries and would read past the end of a shorter
    // list. The order, COMSPEC before KVR_WORK, is part of what is checked.
    ASSERT_EQ(session.childEnvironment.size(), 2u);
    EXPECT_EQ(session.childEnvironment[0], (Change{"COMSPEC", interpreter}));
    EXPECT_EQ(session.childEnvironment[1], (Change{"KVR_WORK", WorkDir()}));
    EXPECT_EQ(std::filesystem::path(WorkDir()).parent_path().string(), tmp.path());
    EXPECT_TRUE(std::filesystem::is_directory(WorkDir()));
    // Removes the directory while WorkDir() still names it; the DoorInit below makes WorkDir()
    // name another one.
    RemoveMadeWorkDir();
  }
  Environment env;
  env.comspec = "";
  // Neither "node" nor "work" exists yet, so DoorInit has to create the parent as well.
  env.workDir = tmp.path() + "/node/work";
  env.console.device = "none";
  DoorSession session;
  DoorInit(session, DoorProgram::kLister, env);
  EXPECT_EQ(session.env.comspec, "");
  EXPECT_TRUE(session.childEnvironment.empty());
  EXPECT_EQ(WorkDir(), tmp.path() + "/node/work");
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() + "/node/work"));
}

// A stop request first noticed where a console operation's output goes out
// ends the run once (the check inside the end's own flush does not end it
// again and again), and the output still reaches the caller. A child
// process, since a noted signal stays noted.
TEST(RunDoorDeathTest, AStopRequestNoticedWithOutputQueuedEndsTheRunOnce) {
  // The signal is raised before RunDoor, so the request is already pending when the text is
  // queued. Code 3 needs both a return of 0 and the text at the far end; 4 means one was lacking,
  // and a death by the signal itself fails as well.
  EXPECT_EXIT(
      {
        testing::LineFixture line;
        InstallEndSignals();
        raise(SIGTERM);
        int code = RunDoor(line.session, [&] { DoorWritePlain(line.session, "queued text"); });
        std::exit(code == 0 && line.Received().find("queued text") != std::string::npos ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace kvr
