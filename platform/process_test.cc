// Tests of child programs against the kernel: real /bin/sh children, their
// exit codes and signals, streams, inherited descriptors, environment, the
// time limit and the watch of the caller's line (a socketpair).
#include "platform/process.h"
#include "platform/file_test_support.h"
#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace kvr {
namespace {

namespace fs = std::filesystem;

// A fresh directory for one test, removed with everything in it at the end of the scope, so files
// of one round can't be taken for those of another.
struct ScopedDir {
  ScopedDir() {
    std::string pattern = (fs::temp_directory_path() / "kvr-process-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer it is given and returns that same buffer, hence the
    // writable local string and the copy into `path`.
    path = mkdtemp(pattern.data());
  }
  ~ScopedDir() { fs::remove_all(path); }
  std::string path;
};

using testing::Slurp;

// A child running `script` in /bin/sh. `path` is given in full because no PATH search is done, and
// argv[0] is separate from it. All else keeps its default (streams inherited, no limit, no watch),
// so a test sets only what it is about.
ChildSpec Shell(const std::string& script) {
  ChildSpec spec;
  spec.path = "/bin/sh";
  spec.argv = {"sh", "-c", script};
  return spec;
}

// The watch's order of signals, step by step on given times: the time
// limit's SIGTERM and SIGKILL after the grace; a hang-up's notice, SIGHUP,
// SIGKILL after its grace; an ending signal passed on once; whichever signal
// comes first leaves only its SIGKILL due.
TEST(ChildWatchStep, SignalsInTheirOrderAtTheirTimes) {
  constexpr int kTerm = SIGTERM, kHup = SIGHUP, kKill = SIGKILL;
  constexpr auto kWait = ChildAction::kWait, kSignal = ChildAction::kSignal, kDone = ChildAction::kDone;
  // One call of ChildWatchStep and what it must answer. `signal` is compared only for kSignal and
  // `until` only for kWait; the zeros in the other rows are fillers.
  struct Step {
    int64_t nowMs;
    ChildEvents events;
    ChildAction::Kind kind;
    int signal;      // kSignal
    int64_t until;   // kWait
  };
  struct Case {
    const char* name;
    int timeLimitMs;
    bool watchLine;
    bool passEndSignals;
    int hangUpNoticeMs;
    std::vector<Step> steps;
    bool timedOut;
    bool hungUp;
  };
  // A step sees only the events listed in its own row, so a hang-up, which stays true once seen,
  // is repeated as kGone in the steps after it.
  const ChildEvents kNone{}, kEnded{.childEnded = true}, kGone{.lineGone = true};
  const ChildEvents kTermNoted{.endSignal = SIGTERM}, kHupNoted{.endSignal = SIGHUP};
  // The times add up from the first event. A limit at 1000 plus the 2000 grace gives SIGKILL at
  // 3000; a hang-up at 500 plus the 2000 notice gives SIGHUP at 2500, and 3000 more gives SIGKILL
  // at 5500. Each call returns one action, so the wait after a signal is a second step at the same
  // time. While an ending signal may still be passed on, the wait is capped at kLineCheckMs: 0
  // gives 250, 500 gives 750. Once a signal has gone out the cap is gone: 100 gives 3100.
  const Case kCases[] = {
      {"time limit: SIGTERM, SIGKILL after the grace", 1000, false, false, kHangUpNoticeMs,
       {{0, kNone, kWait, 0, 1000}, {999, kNone, kWait, 0, 1000}, {1000, kNone, kSignal, kTerm, 0},
        {1000, kNone, kWait, 0, 3000}, {2999, kNone, kWait, 0, 3000}, {3000, kNone, kSignal, kKill, 0},
        {3000, kNone, kWait, 0, -1}, {3005, kEnded, kDone, 0, 0}},
       true, false},
      {"ended within the limit", 1000, false, false, kHangUpNoticeMs,
       {{0, kNone, kWait, 0, 1000}, {500, kEnded, kDone, 0, 0}}, false, false},
      {"hang-up: notice, SIGHUP, SIGKILL after its grace", 0, true, false, kHangUpNoticeMs,
       {{0, kNone, kWait, 0, -1}, {500, kGone, kWait, 0, 2500}, {2499, kGone, kWait, 0, 2500},
        {2500, kGone, kSignal, kHup, 0}, {2500, kGone, kWait, 0, 5500}, {5499, kGone, kWait, 0, 5500},
        {5500, kGone, kSignal, kKill, 0}, {5500, kGone, kWait, 0, -1}},
       false, true},
      {"hang-up while results are settled: the longer notice", 0, true, false, 30000,
       {{100, kGone, kWait, 0, 30100}, {30099, kGone, kWait, 0, 30100}, {30100, kGone, kSignal, kHup, 0},
        {30100, kGone, kWait, 0, 33100}},
       false, true},
      {"hang-up that ends the child within its notice", 0, true, false, kHangUpNoticeMs,
       {{500, kGone, kWait, 0, 2500}, {1200, kEnded, kDone, 0, 0}}, false, true},
      {"unwatched line: a hang-up is nothing", 0, false, false, kHangUpNoticeMs,
       {{500, kGone, kWait, 0, -1}, {9000, kGone, kWait, 0, -1}}, false, false},
      {"hang-up before the limit: SIGHUP first, the limit no longer due", 10000, true, false, kHangUpNoticeMs,
       {{500, kGone, kWait, 0, 2500}, {2500, kGone, kSignal, kHup, 0}, {2500, kGone, kWait, 0, 5500},
        {5500, kGone, kSignal, kKill, 0}},
       false, true},
      {"hang-up after the limit's SIGTERM: only its SIGKILL", 1000, true, false, kHangUpNoticeMs,
       {{1000, kNone, kSignal, kTerm, 0}, {1500, kGone, kWait, 0, 3000}, {3000, kGone, kSignal, kKill, 0}},
       true, true},
      {"ending signal passed on once, SIGKILL after the hang-up grace", 0, false, true, kHangUpNoticeMs,
       {{0, kNone, kWait, 0, kLineCheckMs}, {100, kTermNoted, kSignal, kTerm, 0},
        {100, kTermNoted, kWait, 0, 3100}, {200, kHupNoted, kWait, 0, 3100}, {3100, kHupNoted, kSignal, kKill, 0}},
       false, false},
      {"ending signal not passed on without the flag", 0, false, false, kHangUpNoticeMs,
       {{100, kHupNoted, kWait, 0, -1}}, false, false},
      {"a hang-up signal passed on before the line's notice is over", 0, true, true, kHangUpNoticeMs,
       {{500, kGone, kWait, 0, 500 + kLineCheckMs}, {600, kHupNoted, kSignal, kHup, 0},
        {600, kHupNoted, kWait, 0, 3600}},
       false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ChildSpec spec;
    spec.timeLimitMs = c.timeLimitMs;
    // Having a callback is what turns the watch on. ChildWatchStep gets no spec and can't ask it,
    // so the hang-up comes from the step's events alone.
    if (c.watchLine) spec.lineAlive = [] { return true; };
    spec.passEndSignals = c.passEndSignals;
    spec.hangUpNoticeMs = c.hangUpNoticeMs;
    // Started at 0, so the times in the rows count from the child's start. The one watch goes
    // through all steps of a case, which makes each step depend on those before it.
    ChildWatch watch = StartChildWatch(spec, 0);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.nowMs);
      ChildAction action = ChildWatchStep(&watch, step.nowMs, step.events);
      EXPECT_EQ(action.kind, step.kind);
      if (step.kind == kSignal) {
        EXPECT_EQ(action.signal, step.signal);
      } else if (step.kind == kWait) {
        EXPECT_EQ(action.untilMs, step.until);
      }
    }
    // The flags are read after the last step. They record what happened rather than what was sent:
    // a child that ends within its notice still has hungUp set.
    EXPECT_EQ(watch.timedOut, c.timedOut);
    EXPECT_EQ(watch.hungUp, c.hungUp);
  }
}

// The four values of ChildEnd, each with the one result field that belongs to it.
TEST(RunChildTest, ReportsExitCodesSignalsAndFailedStarts) {
  ChildResult exited = RunChild(Shell("exit 42"));
  EXPECT_EQ(exited.end, ChildEnd::kExited);
  EXPECT_EQ(exited.exitCode, 42);

  // `$$` is the shell's own pid, so the child dies of the signal itself. That must be reported as
  // a signal, not as an exit code of the 128 + n kind a shell would give.
  ChildResult killed = RunChild(Shell("kill -INT $$"));
  EXPECT_EQ(killed.end, ChildEnd::kSignaled);
  EXPECT_EQ(killed.signal, SIGINT);

  // The failed exec happens after the fork, yet its errno must reach the caller as kNotStarted and
  // not look like a program that ran and exited.
  ChildSpec missing;
  missing.path = "/nonexistent/program";
  missing.argv = {"program"};
  ChildResult notStarted = RunChild(missing);
  EXPECT_EQ(notStarted.end, ChildEnd::kNotStarted);
  EXPECT_EQ(notStarted.error, ENOENT);

  ScopedDir dir;
  // The command itself would succeed, so the missing input file is the only possible cause. ENOENT
  // is the same error as for the missing program above; only `end` tells the two apart.
  ChildSpec noInput = Shell("true");
  noInput.input = {ChildStreamKind::kReadFile, -1, dir.path + "/absent"};
  ChildResult streamFailed = RunChild(noInput);
  EXPECT_EQ(streamFailed.end, ChildEnd::kStreamFailed);
  EXPECT_EQ(streamFailed.error, ENOENT);
}

TEST(RunChildTest, ConnectsStreamsEnvironmentAndDirectory) {
  ScopedDir dir;
  std::ofstream(dir.path + "/in.txt") << "from the file\n";
  std::ofstream(dir.path + "/log.txt") << "old\n";
  // `${KVR_TEST_B-unset}` without a colon yields "unset" only for a variable that doesn't exist.
  // An empty one would print nothing, so this tells removing from emptying.
  ChildSpec spec = Shell("read line; echo \"$line|$KVR_TEST_A|${KVR_TEST_B-unset}|$(pwd)\"; echo err >&2");
  spec.input = {ChildStreamKind::kReadFile, -1, dir.path + "/in.txt"};
  spec.output = {ChildStreamKind::kCapture, -1, {}};
  spec.error = {ChildStreamKind::kAppendFile, -1, dir.path + "/log.txt"};
  spec.directory = dir.path;
  // Set in our own environment first, so the child would inherit it if the nullopt change below
  // didn't take it out.
  setenv("KVR_TEST_B", "inherited", 1);
  spec.environment = {{"KVR_TEST_A", "set"}, {"KVR_TEST_B", std::nullopt}};
  ChildResult result = RunChild(spec);
  unsetenv("KVR_TEST_B");
  EXPECT_EQ(result.end, ChildEnd::kExited);
  // The temporary directory may be reached through links, while the shell reports the resolved
  // path when the PWD it inherited names another place. canonical makes both sides comparable.
  EXPECT_EQ(result.captured, "from the file|set|unset|" + fs::canonical(dir.path).string() + "\n");
  EXPECT_EQ(Slurp(dir.path + "/log.txt"), "old\nerr\n");

  // readlink inherits the shell's input, so its own descriptor 0 shows what the child was given.
  // It prints to the error stream because the output goes to the null device.
  ChildSpec quiet = Shell("echo gone; readlink /proc/self/fd/0 >&2");
  quiet.output = {ChildStreamKind::kNullDevice, -1, {}};
  quiet.input = {ChildStreamKind::kNullDevice, -1, {}};
  quiet.error = {ChildStreamKind::kCreateFile, -1, dir.path + "/log.txt"};
  RunChild(quiet);
  // The file held two lines from the run before; finding only the new one shows that kCreateFile
  // truncates.
  EXPECT_EQ(Slurp(dir.path + "/log.txt"), "/dev/null\n");
}

TEST(RunChildTest, KeepsOnlyTheListedDescriptors) {
  // Both pipes are close-on-exec here, so `kept[1]` can reach the shell only because RunChild
  // lifts that for a listed descriptor.
  int kept[2], hidden[2];
  ASSERT_EQ(pipe2(kept, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(hidden, O_CLOEXEC), 0);
  // The spaces around each number keep a search for 3 from matching inside 13.
  ChildSpec spec = Shell("for f in /proc/$$/fd/*; do echo \" ${f##*/} \"; done; echo through >&" +
                         std::to_string(kept[1]));
  spec.output = {ChildStreamKind::kCapture, -1, {}};
  spec.inheritedFds = {kept[1]};
  ChildResult result = RunChild(spec);
  // With our copy of the write end closed, the read below meets the end of the pipe instead of
  // blocking forever if the child wrote nothing.
  close(kept[1]);
  char buffer[16] = {};
  EXPECT_EQ(read(kept[0], buffer, sizeof buffer), 8);
  EXPECT_EQ(std::string(buffer), "through\n");
  EXPECT_NE(result.captured.find(" " + std::to_string(kept[1]) + " "), std::string::npos);
  EXPECT_EQ(result.captured.find(" " + std::to_string(hidden[0]) + " "), std::string::npos);
  EXPECT_EQ(result.captured.find(" " + std::to_string(hidden[1]) + " "), std::string::npos);
  // The descriptor stays close-on-exec in this process.
  EXPECT_EQ(fcntl(kept[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  for (int fd : {kept[0], hidden[0], hidden[1]}) close(fd);
}

// A process of our own holds none of our descriptors but those it keeps
// (a server's worker must not keep another connection open), leads its own
// session when asked, and its result comes back through the reaping.
TEST(StartProcessTest, KeepsOnlyItsDescriptorsAndEndsWithItsResult) {
  int kept[2], others[2];
  ASSERT_EQ(pipe2(kept, O_CLOEXEC), 0);
  // Made without O_CLOEXEC, though the flag would change nothing: the copy never calls exec, so
  // only an explicit close in it can get rid of these.
  ASSERT_EQ(pipe2(others, 0), 0);
  for (bool newSession : {false, true}) {
    int error = 0;
    // The body runs in a copy of this process, so the captured references lead to the copy's
    // memory. Nothing it stores comes back; its findings travel as bits of the exit code.
    int pid = StartProcess(
        [&] {
          bool othersOpen = fcntl(others[0], F_GETFD) >= 0 || fcntl(others[1], F_GETFD) >= 0;
          // F_GETFD fails on a closed descriptor. The read end of the kept pipe isn't listed, so
          // it must be closed although its write end stays.
          bool keptOpen = fcntl(kept[1], F_GETFD) >= 0 && fcntl(kept[0], F_GETFD) < 0;
          return (othersOpen ? 1 : 0) | (keptOpen ? 2 : 0) | (getsid(0) == getpid() ? 4 : 0);
        },
        {kept[1]}, newSession, false, &error);
    ASSERT_GT(pid, 0) << error;
    std::optional<EndedProcess> ended;
    // ReapEndedProcess doesn't wait, so it is asked up to 500 times, 10 ms apart, about five
    // seconds in all.
    for (int tries = 0; tries < 500 && !ended; ++tries) {
      ended = ReapEndedProcess();
      if (!ended) usleep(10000);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->pid, pid);
    EXPECT_TRUE(ended->exited);
    // Bit 1 would mean a descriptor leaked. The kept one gives 2, and leading its own session adds
    // 4: 2 | 4 = 6.
    EXPECT_EQ(ended->exitCode, newSession ? 6 : 2);
  }
  // Both copies have been reaped. The call reports whichever child has ended, so a child left
  // behind by an earlier test would show up here too.
  EXPECT_FALSE(ReapEndedProcess());
  for (int fd : {kept[0], kept[1], others[0], others[1]}) close(fd);
}

// A worker started to be hung up with its starter gets SIGHUP when the
// starter is killed with SIGKILL; one started without stays. The starter is
// a process of the test's own; the worker reports on a pipe, first its pid
// once its handler is in place, then the hang-up.
TEST(StartProcessTest, AWorkerIsHungUpWithItsStarterWhenAsked) {
  for (bool hangUpWithUs : {true, false}) {
    SCOPED_TRACE(hangUpWithUs ? "hung up with its starter" : "outliving its starter");
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    // The starter has to die by SIGKILL, which the test program can't do to itself, so a forked
    // process plays that part.
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
      int error = 0;
      // Static because a signal handler is a plain function and can't capture. Only the forked
      // starter runs this line, so each round initialises it anew in a new process with that
      // round's descriptor, and the worker's copy inherits the value.
      static int reportFd = report[1];
      StartProcess(
          [] {
            // The handler keeps to write and _exit, which may be called from a signal handler.
            signal(SIGHUP, [](int) {
              (void)!write(reportFd, "H", 1);
              _exit(0);
            });
            // Sent only after the handler is in place. A SIGHUP before that would end the worker
            // without a word, so the test mustn't kill the starter until it has read this.
            const int self = getpid();
            (void)!write(reportFd, &self, sizeof self);
            for (;;) pause();
            return 0;
          },
          {report[1]}, false, hangUpWithUs, &error);
      // The starter must stay here until it is killed; going on would run the rest of the test a
      // second time.
      for (;;) pause();
    }
    close(report[1]);
    int worker = 0;
    ASSERT_EQ(read(report[0], &worker, sizeof worker), static_cast<ssize_t>(sizeof worker));
    kill(starter, SIGKILL);
    // Reaping makes sure that the starter is gone before the wait for the worker's word begins.
    waitpid(starter, nullptr, 0);
    pollfd polled{report[0], POLLIN, 0};
    char said = 0;
    // The wait for the "H" ends as soon as it arrives, so its limit can be generous. Where none
    // may come, the full time passes in each run, so it is short.
    const bool told = poll(&polled, 1, hangUpWithUs ? 5000 : 300) > 0 && read(report[0], &said, 1) == 1;
    EXPECT_EQ(told, hangUpWithUs);
    if (told) {
      EXPECT_EQ(said, 'H');
    }
    // The worker is the starter's child, not ours, so it can't be waited for here; the one that
    // outlives its starter would pause forever without this.
    kill(worker, SIGKILL);
    close(report[0]);
  }
}

TEST(RunChildTest, TimeLimitTerminatesThenKillsTheGroup) {
  ChildSpec polite = Shell("sleep 30");
  polite.timeLimitMs = 100;
  // The shell may run sleep as a child of its own; the group lets the signal reach that one too.
  polite.ownProcessGroup = true;
  ChildResult first = RunChild(polite);
  EXPECT_TRUE(first.timedOut);
  EXPECT_EQ(first.end, ChildEnd::kSignaled);
  EXPECT_EQ(first.signal, SIGTERM);

  // An ignored signal stays ignored across fork and exec, so neither the shell nor its sleeps
  // react to SIGTERM. Only the SIGKILL, due at about 100 + 100 = 200 ms, ends them.
  ChildSpec stubborn = Shell("trap '' TERM; while :; do sleep 1; done");
  stubborn.timeLimitMs = 100;
  stubborn.graceMs = 100;
  stubborn.ownProcessGroup = true;
  ChildResult second = RunChild(stubborn);
  EXPECT_TRUE(second.timedOut);
  EXPECT_EQ(second.signal, SIGKILL);
}

TEST(RunChildTest, ACpuLimitEndsASpinningChildAndSparesOneThatWaits) {
  ChildSpec spinner = Shell("while :; do :; done");
  spinner.cpuLimitSeconds = 1;
  spinner.timeLimitMs = 10000;   // only a guard: the processor limit comes first
  const auto started = std::chrono::steady_clock::now();
  ChildResult spun = RunChild(spinner);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(spun.end, ChildEnd::kSignaled);
  // SIGXCPU shows that the kernel's limit ended the child; the time limit would have sent SIGTERM.
  // Both set timedOut.
  EXPECT_EQ(spun.signal, SIGXCPU);
  EXPECT_TRUE(spun.timedOut);

  // Waiting uses no processor time; such a child leaves no core file.
  ChildSpec sleeper = Shell("sleep 1.5; ulimit -c");
  // The child sleeps 1.5 seconds against a limit of 1, so it would be ended if elapsed time
  // counted.
  sleeper.cpuLimitSeconds = 1;
  sleeper.output = {ChildStreamKind::kCapture, -1, {}};
  ChildResult slept = RunChild(sleeper);
  EXPECT_EQ(slept.end, ChildEnd::kExited);
  EXPECT_EQ(slept.captured, "0\n");
}

// The live process `pid` (a zombie's command line is empty).
bool Alive(pid_t pid) { return !Slurp("/proc/" + std::to_string(pid) + "/cmdline").empty(); }

// A starter that ends while its child runs, here by _exit as a SIGKILL would
// end it, takes the child with it, also one leading a process group.
TEST(RunChildDeathTest, AChildEndsWithTheProgramThatStartedIt) {
  for (bool ownGroup : {false, true}) {
    SCOPED_TRACE(ownGroup ? "in a group of its own" : "in our group");
    ScopedDir dir;
    // The child writes its pid under another name and renames the file, so a reader finds either
    // nothing or the whole number. The exec afterwards keeps the pid, which thus names the sleep.
    const std::string pidFile = dir.path + "/pid";
    // The block runs in a process of its own, whose main thread is held in RunChild. Code 3 means
    // that the other thread ended it with the child still running, 4 that RunChild returned first.
    EXPECT_EXIT(
        {
          // The test's own pipe to this process must not stay open in a
          // child that outlives it.
          for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            const int number = std::stoi(fd.path().filename().string());
            // Marked rather than closed, because this process still needs them; they vanish only
            // at the child's exec.
            if (number > 2) fcntl(number, F_SETFD, FD_CLOEXEC);
          }
          std::thread ender([&] {
            while (Slurp(pidFile).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // _exit ends all threads at once and runs no destructors, so RunChild gets no chance
            // to clean up, and the directory with the pid file stays for the test to read.
            _exit(3);
          });
          ChildSpec sleeper = Shell("echo $$ > '" + pidFile + ".new' && mv '" + pidFile + ".new' '" + pidFile +
                                    "' && exec sleep 600");
          sleeper.ownProcessGroup = ownGroup;
          sleeper.input.kind = sleeper.output.kind = sleeper.error.kind = ChildStreamKind::kNullDevice;
          RunChild(sleeper);
          _exit(4);
        },
        ::testing::ExitedWithCode(3), "");
    // The leading 0 turns an empty text into 0, which the next line reports, where stoi would
    // throw.
    const pid_t pid = static_cast<pid_t>(std::stoi("0" + Slurp(pidFile)));
    ASSERT_GT(pid, 0);
    // The kill comes from the kernel at about the time the starter ends, so the child gets two
    // seconds to disappear. Its own 600 seconds can't be the cause.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (Alive(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Alive(pid));
    if (Alive(pid)) kill(pid, SIGKILL);
  }
}

// A caller's line: `ours` is watched, `caller` is the far end.
struct LinePair {
  LinePair() {
    int ends[2];
    // Close-on-exec matters for the far end: a copy of `caller` held by the child would keep the
    // line up after the test has closed its own. If the call fails both stay -1, which the tests
    // check through `ours`.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) ours = ends[0], caller = ends[1];
  }
  ~LinePair() {
    for (int fd : {ours, caller})
      if (fd >= 0) close(fd);
  }
  int ours = -1;
  int caller = -1;
};

TEST(RunChildTest, HangUpOfTheLineSignalsThenKills) {
  enum class HangUp { kClose, kShutdownWrite, kCarrierDrop };
  struct Case {
    const char* what;
    HangUp hangUp;
    const char* script;   // $LINE: the line's descriptor number
    int noticeMs;
    int signal;           // 0: the child ends by itself, exit code 0
  };
  // With the notice of 100 and the grace of 200, the child that ignores SIGHUP is killed about 300
  // ms after the hang-up. In the last case cat meets the end of its input and exits with 0, long
  // before the 5000 ms notice is over.
  constexpr Case kCases[] = {
      {"caller closes", HangUp::kClose, "exec sleep 600", 100, SIGHUP},
      {"caller shuts its sending side", HangUp::kShutdownWrite, "exec sleep 600", 100, SIGHUP},
      {"carrier check fails", HangUp::kCarrierDrop, "exec sleep 600", 100, SIGHUP},
      {"hang-up ignored", HangUp::kClose, "trap '' HUP; exec sleep 600", 100, SIGKILL},
      {"the child notices the hang-up itself", HangUp::kClose, "cat <&$LINE >/dev/null", 5000, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    LinePair line;
    ASSERT_GE(line.ours, 0);
    // Atomic because the caller's thread changes it while RunChild is asking for it.
    std::atomic<bool> carrier = true;
    ChildSpec spec = Shell(c.script);
    spec.environment = {{"LINE", std::to_string(line.ours)}};
    spec.inheritedFds = {line.ours};
    spec.hangUpNoticeMs = c.noticeMs;
    spec.hangUpGraceMs = 200;
    // Here the descriptor isn't watched, and the socket stays open, so only the callback can tell
    // of the hang-up.
    if (c.hangUp == HangUp::kCarrierDrop) {
      spec.lineAlive = [&] { return carrier.load(); };
    } else {
      spec.hangUpFd = line.ours;
    }
    // The hang-up comes while the child runs.
    std::thread caller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // The exchange leaves -1 behind, so the destructor doesn't close the number a second time.
      if (c.hangUp == HangUp::kClose) close(std::exchange(line.caller, -1));
      // Shutting only the sending side shows up as POLLRDHUP at `ours`, without POLLHUP.
      if (c.hangUp == HangUp::kShutdownWrite) shutdown(line.caller, SHUT_WR);
      if (c.hangUp == HangUp::kCarrierDrop) carrier = false;
    });
    ChildResult result = RunChild(spec);
    caller.join();
    EXPECT_FALSE(result.timedOut);
    if (c.signal == 0) {
      // A child that ends at the hang-up may be gone before the wait has
      // looked at the line: whether the hang-up was seen is a race, the
      // child's own end (no signal) is what counts.
      EXPECT_EQ(result.end, ChildEnd::kExited);
      EXPECT_EQ(result.exitCode, 0);
    } else {
      EXPECT_TRUE(result.hungUp);
      EXPECT_EQ(result.end, ChildEnd::kSignaled);
      EXPECT_EQ(result.signal, c.signal);
    }
  }
}

TEST(RunChildTest, ALiveLineIsWatchedWithoutTakingItsBytes) {
  LinePair line;
  ASSERT_GE(line.ours, 0);
  // Written before the child starts, so the line has bytes waiting all the while it is watched; a
  // watch that read them would leave the child none.
  ASSERT_EQ(write(line.caller, "keys", 4), 4);
  int checks = 0;
  // The child reads the line only after the watch has looked at it a while.
  ChildSpec spec = Shell("sleep 0.6; dd bs=4 count=1 <&" + std::to_string(line.ours) + " 2>/dev/null");
  spec.inheritedFds = {line.ours};
  spec.output = {ChildStreamKind::kCapture, -1, {}};
  spec.hangUpFd = line.ours;
  // Always true, as the count starts at 0. The child's sleep of 0.6 seconds leaves time for about
  // two checks 250 ms apart.
  spec.lineAlive = [&] { return ++checks > 0; };
  ChildResult result = RunChild(spec);
  EXPECT_EQ(result.end, ChildEnd::kExited);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(result.hungUp);
  // dd takes a single block of four bytes, so it ends without waiting for the line to close.
  EXPECT_EQ(result.captured, "keys");
  EXPECT_GT(checks, 0);
}

TEST(RunChildTest, StandardStreamRedirectionOfOurOwn) {
  ScopedDir dir;
  std::string file = dir.path + "/own.txt";
  int saved = -1, error = 0;
  ASSERT_TRUE(RedirectStandardStream(1, {ChildStreamKind::kCreateFile, -1, file}, &saved, &error));
  WriteStandardStream(1, "into the file\n");
  // The shell inherits our output as it is now, the file. Both share one file position, so its
  // line lands after ours instead of over it.
  RunChild(Shell("echo from the child"));
  // Put back before the check, so that a failure is reported on the real output and not into the
  // file.
  RestoreStandardStream(1, saved);
  EXPECT_EQ(Slurp(file), "into the file\nfrom the child\n");
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

TEST(RunChildTest, AnInterruptWhileTheChildRunsDoesNotEndUs) {
  InstallEndSignals();
  // `$PPID` is this process, so the interrupt hits us while we wait. The child still goes on to
  // its own exit, and the wait must last until then to see the 3.
  ChildResult result = RunChild(Shell("kill -INT $PPID; exit 3"));
  EXPECT_EQ(result.end, ChildEnd::kExited);
  EXPECT_EQ(result.exitCode, 3);
  // The interrupt must not stay noted after the run, or it would count as a request to end this
  // program.
  EXPECT_EQ(PendingEndSignal(), 0);
}

}  // namespace
}  // namespace kvr
