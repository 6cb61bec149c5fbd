// Tests of the protocol front end dsz: its command line, list files and log
// lines, its reading of lrzsz's reports, and whole transfers with real lrzsz
// on the caller's side of a socketpair and of a pty (the caller's program on
// a socket relayed to the master, as a terminal program would sit there).
#include "tools/protocol_front_end.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/environment.h"
#include "platform/file_test_support.h"
#include "platform/process.h"
#include "tests/harness/runner.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using harness::ProcessEnd;
using harness::ProgramSpec;
using harness::Running;

// Tests the protocol front end on three levels: its parsing and formatting functions, its readers
// of lrzsz output on fixed transcripts, and the built program itself. For a whole transfer the
// fixture starts a real rz or sz as the caller and dsz on the board's side, while a relay thread
// carries the bytes between them and can kill the caller or hang up on dsz at a given byte count.
// The test then compares exit codes, files and log lines. The last tests run dsz without a
// caller's program and expect refusals or failed transfers.
constexpr int kTransferLimitMs = 90000;

using testing::Slurp;

// Creates missing directories and replaces an existing file. The stream is a temporary that closes
// at the end of the statement, so a program started next finds all the bytes.
void Write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The same size and seed give the same bytes in every run, because the standard fixes the output
// of mt19937. A failed transfer can thus be repeated exactly.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Gives 1024 bytes, the values 0 to 255 four times over, so that control bytes which a terminal
// line or a protocol treats specially all cross the wire.
std::string EveryByteValue() {
  std::string bytes;
  for (int round = 0; round < 4; ++round)
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  return bytes;
}

// Drops one CR before each LF: "a\r\nb\r\n" gives "a" and "b". The last line end adds no empty
// entry, so the size of the result is the number of log lines, and an empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The blank-separated fields of a log line.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// The path of a sent log line as the doors find it on Linux: at the drive
// letter before ":\", else at the first "/" after a blank; it ends at a blank.
std::string SentPathOf(const std::string& line) {
  size_t start = line.find(":\\");
  // In "1024 /a -1" the search finds the blank, and + 1 moves to the slash; in "1024 C:\A -1" it
  // finds the colon, and - 1 moves back to the drive letter. With neither, npos + 1 wraps to 0 and
  // the first field is returned.
  start = start == std::string::npos ? line.find(" /") + 1 : start - 1;
  return line.substr(start, line.find(' ', start) - start);
}

// --- Command line, list files, log lines, names ---------------------------

TEST(DszCommandLine, AcceptsTheDszFormsAndRefusesOthers) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    int port;
    DszDirection direction;
    // A list file counts as one source, so "a.zip @list b.zip" gives 3. The directory of an rz
    // command is not a source, hence 0 there.
    size_t sources;
  };
  const Case kCases[] = {
      {{"port", "2", "sz", "@C:\\RA\\FILESDWN.LST"}, true, 2, DszDirection::kSend, 1},
      {{"PORT", "1", "SZ", "a.zip", "@list", "b.zip"}, true, 1, DszDirection::kSend, 3},
      {{"port", "4", "rz", "C:\\UPLOAD\\"}, true, 4, DszDirection::kReceive, 0},
      {{"port", "1", "Rz", "/srv/bbs/upload/"}, true, 1, DszDirection::kReceive, 0},
      {{}, false, 0, DszDirection::kSend, 0},
      {{"port", "1"}, false, 0, DszDirection::kSend, 0},
      {{"port", "0", "sz", "a"}, false, 0, DszDirection::kSend, 0},
      {{"port", "5", "sz", "a"}, false, 0, DszDirection::kSend, 0},
      {{"port", "12", "sz", "a"}, false, 0, DszDirection::kSend, 0},
      {{"port", "1", "sz"}, false, 0, DszDirection::kSend, 0},
      {{"port", "1", "sz", "@"}, false, 0, DszDirection::kSend, 0},
      {{"port", "1", "rz"}, false, 0, DszDirection::kSend, 0},
      {{"port", "1", "rz", "a", "b"}, false, 0, DszDirection::kSend, 0},
      {{"port", "1", "sb", "a"}, false, 0, DszDirection::kSend, 0},
      {{"sz", "port", "1", "a"}, false, 0, DszDirection::kSend, 0},
  };
  for (const Case& c : kCases) {
    std::string error;
    std::optional<DszCommand> command = ParseDszCommand(c.args, &error);
    // An ASSERT, because the checks below dereference the command. For refused forms the remaining
    // columns of the table are not compared, only the presence of a message.
    ASSERT_EQ(command.has_value(), c.ok) << ::testing::PrintToString(c.args) << " " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(command->port, c.port);
    EXPECT_EQ(command->direction, c.direction);
    EXPECT_EQ(command->sources.size(), c.sources);
  }
}

// Blank lines are dropped, blanks around a path are trimmed, and a last line without a line end
// still counts.
TEST(DszListFile, OnePathALineWithEitherLineEnd) {
  EXPECT_EQ(ParseListFile("C:\\FILES\\A.ZIP\r\n/srv/b.zip\n\r\n  c.zip  \r\nlast"),
            (std::vector<std::string>{"C:\\FILES\\A.ZIP", "/srv/b.zip", "c.zip", "last"}));
  EXPECT_TRUE(ParseListFile("").empty());
  EXPECT_TRUE(ParseListFile("\r\n\n").empty());
}

// The speed stands in the line twice: the entry's 3324 characters a second also appear as 33240
// bps, ten bits for each character.
TEST(DszLogLine, HasTheDszColumns) {
  TransferLogEntry entry{'z', 46532, 3324, 2, 1024, "/srv/bbs/files/foo.zip"};
  EXPECT_EQ(FormatTransferLogLine(entry),
            "z  46532 33240 bps 3324 cps   2 errors     0 1024 /srv/bbs/files/foo.zip -1\r\n");
}

TEST(DszLogLine, ReadsAsTheDoorsReadIt) {
  // Character 12 must never be a letter (the doors take S or R there as the
  // kind of line), and the path must be where the doors look for it.
  const TransferLogEntry kEntries[] = {
      {'z', 0, 0, 0, 1024, "/a"},
      {'Z', 999999, 99999, 999, 1024, "/srv/up/X.ZIP"},
      {'E', 1234567890123, 123456789, 0, 1024, "/srv/files/big.iso"},
      {'z', 52428800, 95000000, 12, 1024, "/x/y"},
  };
  for (const TransferLogEntry& entry : kEntries) {
    std::string line = FormatTransferLogLine(entry);
    ASSERT_TRUE(line.ends_with("\r\n"));
    line.resize(line.size() - 2);
    EXPECT_EQ(line[0], entry.code);
    // Index 11 is character 12. In "z  46532 33240 bps" the size takes 3 to 7 and the speed 9 to
    // 13, so a digit stands there. The entries with very large numbers push the columns to the
    // right, and still no letter may land on it.
    EXPECT_TRUE(line[11] == ' ' || (line[11] >= '0' && line[11] <= '9')) << line;
    EXPECT_EQ(SentPathOf(line), entry.path) << line;
  }
}

// The name comes from the far side, so it has to be a single path component without blanks,
// wildcards, a drive or a leading dot. High bytes may pass, as in "\x80\xE1.TXT", but "\xFF" may
// not. The board's list is refused in either case of letters, while "FILES.BB" shows that the
// whole name has to match.
TEST(DszReceivedName, OnlyPlainFileNamesLand) {
  struct Case {
    const char* name;
    bool plain;
  };
  const Case kCases[] = {
      {"FOO.ZIP", true},   {"foo-1.2_b.tar.gz", true}, {"A[1].ZIP", true},  {"\x80\xE1.TXT", true},
      {"", false},         {".", false},               {"..", false},       {"../evil", false},
      {"a/b", false},      {"C:\\DL\\X.ZIP", false},   {"C:X.ZIP", false},  {".hidden", false},
      {"sp ace", false},   {"tab\there", false},       {"cr\r", false},     {"*.ZIP", false},
      {"A?.ZIP", false},   {"a|b", false},             {"a<b", false},      {"\xFF", false},
      // The board's own list and its backup in the upload directory.
      {"FILES.BBS", false}, {"files.bkp", false},      {"FILES.BB", true},
  };
  for (const Case& c : kCases) EXPECT_EQ(IsPlainReceivedName(c.name), c.plain) << c.name;
}

// --- Reading lrzsz's reports ------------------------------------------------

// sz -vv as lrzsz 0.12.21 writes it: a file sent, one the receiver skipped,
// one cut off, one never begun.
constexpr std::string_view kSzTranscript =
    "Sending: a\n"
    "\rBytes Sent:   1024/   3000   BPS:5450466  ETA 00:00  "
    "\rBytes Sent:   3000   BPS:610880                          \n"
    "\rSending: b\n"
    "sz: skipped: /d/b\n"
    "Sending: big\n"
    "\rBytes Sent: 524288/20000000   BPS:77442264  ETA 00:00  "
    "\rRetry 0: Got TIMEOUT\n"
    "\rBytes Sent: 600000/20000000   BPS:77442264  ETA 00:00  "
    "\r\nTransfer incomplete\n";

// Output read from a running program can break off anywhere, so the same transcript is fed in
// pieces of 1 byte, of 7 bytes and as a whole, and the report has to come out the same.
TEST(DszReports, SzFatesPerFileWhateverTheChunks) {
  for (size_t chunk : {size_t{1}, size_t{7}, kSzTranscript.size()}) {
    // The report is given full paths, while the transcript announces only the last part: "Sending:
    // a" belongs to "/d/a".
    SzReport report = NewSzReport({"/d/a", "/d/b", "/e/big", "/d/never"});
    for (size_t at = 0; at < kSzTranscript.size(); at += chunk) FeedSzReport(&report, kSzTranscript.substr(at, chunk));
    FinishSzReport(&report);
    ASSERT_EQ(report.files.size(), 4u);
    EXPECT_EQ(report.files[0].fate, SendFate::kComplete) << chunk;
    EXPECT_EQ(report.files[0].bytes, 3000);
    EXPECT_EQ(report.files[0].cps, 610880);
    EXPECT_EQ(report.files[1].fate, SendFate::kSkipped);
    EXPECT_EQ(report.files[2].fate, SendFate::kStarted);
    // For a file cut off, the last progress figure counts, 600000 and not the earlier 524288. The
    // one "Retry" line gives its one error.
    EXPECT_EQ(report.files[2].bytes, 600000);
    EXPECT_EQ(report.files[2].errors, 1);
    EXPECT_EQ(report.files[3].fate, SendFate::kNotStarted);
  }
}

TEST(DszReports, SzMatchesNamesWhenAFileCouldNotBeOpened) {
  // sz says nothing but "cannot open" for a file that vanished: the next
  // "Sending:" belongs to the file of that name, not to the vanished one.
  SzReport report = NewSzReport({"/d/gone", "/d/here"});
  FeedSzReport(&report,
               "sz: cannot open /d/gone: No such file or directory\nSending: here\n"
               "Bytes Sent:     10   BPS:100      \n");
  EXPECT_EQ(report.files[0].fate, SendFate::kNotStarted);
  EXPECT_EQ(report.files[1].fate, SendFate::kComplete);
}

constexpr std::string_view kRzTranscript =
    "rz waiting to receive.\r"
    "Receiving: ok\n"
    "\rBytes received:    1024/   2000   BPS:4699088 ETA 00:00  "
    "\rBytes received:    2000/   2000   BPS:7605265                \n"
    "\rReceiving: ok\nfile exists, skipped: ok\nSkipped"
    "\rReceiving: a/b\nrz: cannot open a/b: No such file or directory\nSkipped\n"
    "\rReceiving: big\n"
    "\rBytes received: 4811776/20000000   BPS:80450810 ETA 00:00  "
    "rz: caught signal 13; exiting";

// A file is whole only after its closing line, here 2000 of 2000 bytes. The transfer of "big"
// stops at 4811776 of 20000000 and must not count as complete.
TEST(DszReports, RzClosingLinesMarkWholeFiles) {
  for (size_t chunk : {size_t{1}, size_t{5}, kRzTranscript.size()}) {
    RzReport report;
    for (size_t at = 0; at < kRzTranscript.size(); at += chunk) FeedRzReport(&report, kRzTranscript.substr(at, chunk));
    // The transcript stops in the middle of a line, as it does when rz is ended by a signal, so
    // the report has to be told that no more text comes.
    FinishRzReport(&report);
    // Four entries for three names: "ok" is announced twice, and the second, skipped one must not
    // change the result of the first.
    ASSERT_EQ(report.files.size(), 4u) << chunk;
    EXPECT_EQ(report.files[0].name, "ok");
    EXPECT_TRUE(report.files[0].complete);
    EXPECT_EQ(report.files[0].bytes, 2000);
    EXPECT_EQ(report.files[0].size, 2000);
    EXPECT_FALSE(report.files[1].complete);
    EXPECT_EQ(report.files[2].name, "a/b");
    EXPECT_FALSE(report.files[2].complete);
    EXPECT_EQ(report.files[3].name, "big");
    EXPECT_FALSE(report.files[3].complete);
    EXPECT_EQ(report.files[3].bytes, 4811776);
    EXPECT_EQ(report.files[3].size, 20000000);
  }
}

// --- Whole transfers with real lrzsz ----------------------------------------

enum class Wire { kSocket, kPty };

// Without KVR_BIN_DIR the program is expected in the current directory.
std::string DszPath() {
  const char* bin = std::getenv("KVR_BIN_DIR");
  return std::string(bin != nullptr ? bin : ".") + "/dsz";
}

// Setting the descriptor to -1 makes a second call harmless. Run relies on this, as it closes
// dszLineFd at two places; closing the old number twice could hit a descriptor opened in between.
void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Copies bytes both ways between dsz's line and the caller's socket, at once
// and without blocking either side. After `killAfterBytes` bytes (both ways
// together) it kills the caller's program; when one side ends it passes on
// what is left and closes the other, as a dropped connection would.
struct Relay {
  int lineFd = -1;      // the pty master, or the relay's end of dsz's socket
  int callerFd = -1;    // the relay's end of the caller's socket
  // 0 means that the caller is not killed. The relay sets it back to 0 after the kill, so the
  // signal goes out once.
  int64_t killAfterBytes = 0;
  // Atomic, because the test's thread sets it while the relay's thread reads it. The relay signals
  // only a pid above 0: kill with -1 would reach every process we are allowed to signal.
  std::atomic<pid_t> callerPid{-1};
  int64_t hangUpAfterBytes = 0;     // then dsz gets SIGHUP, as from its door
  // Set after the relay has started, so bytes may already flow while it is still -1.
  std::atomic<pid_t> dszPid{-1};
  std::thread thread;
};

// A write that fails with EPIPE instead of raising SIGPIPE in the test.
ssize_t WriteSome(int fd, const std::string& bytes) {
  // send takes only sockets; on the pty master it fails with ENOTSOCK, and a plain write does the
  // work.
  ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = write(fd, bytes.data(), bytes.size());
  return n;
}

// Runs in its own thread until one side ends, then drains what it can and closes both descriptors.
// They belong to it from the start of the thread, and the test must not close them.
void RelayLoop(Relay* relay) {
  int fds[2] = {relay->lineFd, relay->callerFd};
  std::string buffered[2];  // bytes read from fds[i], waiting for fds[1 - i]
  bool open[2] = {true, true};
  int64_t total = 0;
  // With blocking descriptors, a write to a side that does not read would stop the relay in both
  // directions, and the two programs could wait for each other for good.
  for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (open[0] && open[1]) {
    pollfd polled[2];
    for (int i = 0; i < 2; ++i) {
      polled[i] = {fds[i], 0, 0};
      // Once 1 MiB waits for the other side, this side is not read until some of it has gone. That
      // bounds the memory and lets the sender feel a slow receiver.
      if (buffered[i].size() < (1 << 20)) polled[i].events |= POLLIN;
      // Asked for only while bytes are waiting: a writable descriptor would otherwise end every
      // poll at once, and the loop would spin.
      if (!buffered[1 - i].empty()) polled[i].events |= POLLOUT;
    }
    // The limit of 1000 ms brings the loop round without traffic too, so a pid that was set after
    // the bytes were counted is still noticed below.
    if (poll(polled, 2, 1000) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up or an error leads to a read as well: it fetches what is still buffered, and its
      // 0 or error then marks the end. A pty master whose slave is closed gives EIO on Linux.
      if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char chunk[65536];
        ssize_t n = read(fds[i], chunk, sizeof chunk);
        if (n > 0) {
          buffered[i].append(chunk, static_cast<size_t>(n));
          total += n;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          open[i] = false;
        }
      }
      if ((polled[i].revents & POLLOUT) != 0) {
        // Each buffer holds what was read from its own side, so side i is sent the buffer of the
        // other. A short write removes only the bytes that were taken, and the rest waits for the
        // next round.
        ssize_t n = WriteSome(fds[i], buffered[1 - i]);
        if (n > 0) buffered[1 - i].erase(0, static_cast<size_t>(n));
      }
    }
    // The total counts both directions, as read and not as delivered.
    if (relay->killAfterBytes > 0 && total > relay->killAfterBytes && relay->callerPid > 0) {
      kill(relay->callerPid, SIGKILL);
      relay->killAfterBytes = 0;
    }
    if (relay->hangUpAfterBytes > 0 && total > relay->hangUpAfterBytes && relay->dszPid > 0) {
      kill(relay->dszPid, SIGHUP);
      relay->hangUpAfterBytes = 0;
    }
  }
  // Pass on what the ended side said before it went, then hang up on the other.
  for (int i = 0; i < 2; ++i) {
    // Only a side that is still open can be given anything, so of the two directions at most the
    // one out of the ended side is drained.
    if (!open[1 - i]) continue;
    // Blocking again, so that a write waits for room. Without this it could fail with EAGAIN, and
    // the last bytes would be lost.
    fcntl(fds[1 - i], F_SETFL, fcntl(fds[1 - i], F_GETFL) & ~O_NONBLOCK);
    while (!buffered[i].empty()) {
      ssize_t n = WriteSome(fds[1 - i], buffered[i]);
      if (n <= 0) break;
      buffered[i].erase(0, static_cast<size_t>(n));
    }
  }
  shutdown(relay->callerFd, SHUT_RDWR);
  CloseFd(&relay->callerFd);
  CloseFd(&relay->lineFd);
}

// One dsz run on port 1 against one caller program.
struct Transfer {
  fs::path root, dszDir, callerDir, workDir, log;
  Wire wire = Wire::kSocket;
  int dszLineFd = -1;     // dsz's end: the socket, or the pty slave held open
  std::string dszLine;    // its KVR_COM1
  int callerEnd = -1;     // the caller program's stdin and stdout
  Relay relay;
  ProcessEnd dszResult, callerResult;  // how each program ended
};

// Builds two links that meet in the relay: the caller's program on a socketpair, and dsz on a
// second socketpair or a pty. Run closes the programs' ends, callerEnd and dszLineFd; RelayLoop
// closes its own two.
void OpenWire(Transfer* t) {
  int callerPair[2];
  // Close-on-exec keeps each program from holding copies of the other ends, which would hide a
  // hang-up. The socket that dsz needs is passed on by name through inheritedFds.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, callerPair), 0);
  t->callerEnd = callerPair[0];
  t->relay.callerFd = callerPair[1];
  if (t->wire == Wire::kSocket) {
    int linePair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, linePair), 0);
    t->dszLineFd = linePair[0];
    t->relay.lineFd = linePair[1];
    t->dszLine = "fd:" + std::to_string(linePair[0]);
    return;
  }
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  // openpty takes no close-on-exec flag, so it is set afterwards. Losing the slave at exec does
  // not matter to dsz, which gets the terminal's name in KVR_COM1.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  // The door has the line in raw mode before it starts the protocol.
  termios raw{};
  tcgetattr(slave, &raw);
  // Raw mode switches off echo, line editing and the translation of CR and LF, which would change
  // the bytes of a binary file.
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  // Kept open until dsz has ended: the relay starts before dsz opens the terminal, and a master
  // without any open slave could look to it like a line that has ended.
  t->dszLineFd = slave;
  t->relay.lineFd = master;
  t->dszLine = name;
}

// Gives every test its own directory tree and runs it over both kinds of wire. Run may be called
// several times in one test, since OpenWire makes new descriptors each time; the directories and
// the log are not cleared in between, so such a test has to do that itself.
class DszTransferTest : public ::testing::TestWithParam<Wire> {
 protected:
  void SetUp() override {
    t_.wire = GetParam();
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The name of a parameterised test ends in a slash and the parameter, such as "/pty". Left as
    // it is, it would make a nested directory, and TearDown would remove only the inner one.
    for (char& c : name)
      if (c == '/') c = '_';
    t_.root = fs::temp_directory_path() / ("dsz_test_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(t_.root);
    t_.dszDir = t_.root / "board";
    t_.callerDir = t_.root / "caller";
    t_.workDir = t_.root / "work";
    t_.log = t_.root / "DSZ.LOG";
    for (const fs::path& dir : {t_.dszDir, t_.callerDir, t_.workDir}) fs::create_directories(dir);
  }
  void TearDown() override {
    fs::remove_all(t_.root);
    if (!workDir_.empty()) fs::remove_all(workDir_);
  }

  // Runs dsz with `args` against `caller` (a command and its directory) and
  // waits for both.
  void Run(std::vector<std::string> args, std::vector<std::string> caller, const fs::path& callerDir,
           int64_t killCallerAfterBytes = 0) {
    OpenWire(&t_);
    // An ASSERT that fails in OpenWire returns from that function only, so Run has to ask before
    // it goes on with descriptors that were not opened.
    if (HasFatalFailure()) return;
    t_.relay.killAfterBytes = killCallerAfterBytes;

    ProgramSpec far;
    far.argv = std::move(caller);
    far.argv[0] = FindExecutableOnPath(far.argv[0], kvr::ProcessEnvironment().path.value_or(""));
    far.directory = callerDir;
    far.stdioFd = t_.callerEnd;
    Running farRun;
    std::string error;
    ASSERT_TRUE(harness::StartProgram(far, &farRun, &error)) << error;
    // The caller's program has its own copy now. Were ours kept open, the relay would see no end
    // of file when that program exits.
    CloseFd(&t_.callerEnd);
    t_.relay.callerPid = farRun.pid;
    t_.relay.thread = std::thread(RelayLoop, &t_.relay);

    ProgramSpec dsz;
    dsz.argv = {DszPath()};
    dsz.argv.insert(dsz.argv.end(), args.begin(), args.end());
    dsz.directory = t_.dszDir;
    harness::SetEnvironment(&dsz, "KVR_COM1", t_.dszLine);
    harness::SetEnvironment(&dsz, "DSZLOG", t_.log.native());
    harness::SetEnvironment(&dsz, "KVR_WORK", workDir_.empty() ? t_.workDir.native() : workDir_);
    for (const auto& [name, value] : extraEnv_) harness::SetEnvironment(&dsz, name, value);
    if (t_.wire == Wire::kSocket) dsz.inheritedFds.push_back(t_.dszLineFd);
    Running dszRun;
    // The result is only noted here and asserted after the join below: returning early with the
    // relay thread still joinable would terminate the whole test program.
    bool started = harness::StartProgram(dsz, &dszRun, &error);
    t_.relay.dszPid = dszRun.pid;
    // With the socket our copy must go as soon as dsz has its own, or the end of dsz would stay
    // hidden from the relay. The pty's slave stays open until after the wait.
    if (t_.wire == Wire::kSocket) CloseFd(&t_.dszLineFd);
    if (started) t_.dszResult = harness::WaitProgram(&dszRun, kTransferLimitMs);
    CloseFd(&t_.dszLineFd);  // the pty slave: the master now sees the hang-up
    t_.callerResult = harness::WaitProgram(&farRun, kTransferLimitMs);
    // Cleared once both programs have been waited for, because the system may then give their
    // numbers to other processes.
    t_.relay.callerPid = -1;
    t_.relay.dszPid = -1;
    t_.relay.thread.join();
    ASSERT_TRUE(started) << error;
    EXPECT_FALSE(t_.dszResult.timedOut);
    EXPECT_FALSE(t_.callerResult.timedOut);
  }

  std::vector<std::string> LogLines() { return Lines(Slurp(t_.log)); }

  // Nothing is left in the work directory: the staging directory is gone.
  void ExpectNothingStaged() {
    fs::path work = workDir_.empty() ? t_.workDir : fs::path(workDir_);
    // The text after << is evaluated only when the check fails, and then there is an entry to
    // name.
    EXPECT_TRUE(fs::is_empty(work)) << fs::begin(fs::directory_iterator(work))->path();
  }

  Transfer t_;
  std::string workDir_;  // another KVR_WORK than the test's, when set
  std::vector<std::pair<std::string, std::string>> extraEnv_;
};

std::string WireName(const ::testing::TestParamInfo<Wire>& info) {
  return info.param == Wire::kSocket ? "socket" : "pty";
}

// Every TEST_P below runs once with an inherited socket and once with a terminal that dsz gets by
// name.
INSTANTIATE_TEST_SUITE_P(Wires, DszTransferTest, ::testing::Values(Wire::kSocket, Wire::kPty), WireName);

TEST_P(DszTransferTest, SendsTheListedFilesByteIdentical) {
  // An empty file, one with each byte value, and one of 300 * 1024 + 7 = 307207 bytes, which does
  // not end on a 1024-byte border.
  const std::string kFiles[][2] = {
      {"EMPTY.TXT", ""}, {"allbytes.bin", EveryByteValue()}, {"Big.Dat", RandomBytes(300 * 1024 + 7, 1)}};
  for (const auto& [name, bytes] : kFiles) Write(t_.dszDir / "files" / name, bytes);
  // The list named as a DOS text on drive C; in it one host absolute path,
  // one relative DOS text in another case, one relative with "/", both line ends.
  extraEnv_ = {{"KVR_DRIVE_C", t_.root.native()}};
  Write(t_.dszDir / "FILESDWN.LST",
        (t_.dszDir / "files" / "EMPTY.TXT").native() + "\r\nFILES\\ALLBYTES.BIN\r\nfiles/Big.Dat\n");

  // The list is found only if drive C leads to the test's root and the lookup ignores case: the
  // files on disk are "board" and "FILESDWN.LST".
  Run({"port", "1", "sz", "@C:\\BOARD\\filesdwn.lst"}, {"rz", "-b", "-q"}, t_.callerDir);

  EXPECT_EQ(t_.dszResult, harness::Exited(0));
  EXPECT_EQ(t_.callerResult, harness::Exited(0));
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& [name, bytes] = kFiles[i];
    EXPECT_EQ(Slurp(t_.callerDir / name), bytes) << name;
    EXPECT_EQ(lines[i][0], 'z') << lines[i];
    EXPECT_EQ(SentPathOf(lines[i]), (t_.dszDir / "files" / name).native());
    // Field 0 is the code and field 1 the size in bytes, so the empty file has to be logged with
    // "0".
    EXPECT_EQ(Fields(lines[i])[1], std::to_string(bytes.size())) << lines[i];
  }
}

TEST_P(DszTransferTest, FilesNotTakenAreLoggedFailed) {
  Write(t_.dszDir / "A.ZIP", "first");
  Write(t_.dszDir / "B.ZIP", "second, which the caller has already");
  Write(t_.dszDir / "C.ZIP", "third");
  Write(t_.callerDir / "B.ZIP", "the caller's own");
  // rz without -y keeps its B.ZIP and skips ours; MISSING.ZIP does not exist.
  Run({"port", "1", "sz", "A.ZIP", "B.ZIP", "MISSING.ZIP", "C.ZIP"}, {"rz", "-b", "-q"}, t_.callerDir);

  // One file that did not arrive is enough for exit code 1, even though A.ZIP and C.ZIP went
  // through.
  EXPECT_EQ(t_.dszResult, harness::Exited(1));
  EXPECT_EQ(Slurp(t_.callerDir / "A.ZIP"), "first");
  EXPECT_EQ(Slurp(t_.callerDir / "B.ZIP"), "the caller's own");
  EXPECT_EQ(Slurp(t_.callerDir / "C.ZIP"), "third");
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 4u);
  const char kCodes[] = {'z', 'E', 'E', 'z'};
  const char* kNames[] = {"A.ZIP", "B.ZIP", "MISSING.ZIP", "C.ZIP"};
  // The log keeps the order of the command line, and MISSING.ZIP has its line between the others
  // although there was nothing to send.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i][0], kCodes[i]) << lines[i];
    EXPECT_EQ(SentPathOf(lines[i]), (t_.dszDir / kNames[i]).native());
  }
}

TEST_P(DszTransferTest, ReceiverKilledMidwayGivesAFailedLine) {
  Write(t_.dszDir / "SMALL.TXT", "arrives before the cut");
  Write(t_.dszDir / "HUGE.BIN", RandomBytes(6 << 20, 2));
  Write(t_.dszDir / "AFTER.TXT", "never begun");
  // The cut comes after 1 << 20 = 1048576 bytes, far inside the 6291456 bytes of HUGE.BIN, with
  // SMALL.TXT already through.
  Run({"port", "1", "sz", "SMALL.TXT", "HUGE.BIN", "AFTER.TXT"}, {"rz", "-b", "-q"}, t_.callerDir, 1 << 20);

  EXPECT_EQ(t_.dszResult, harness::Exited(1));
  EXPECT_EQ(t_.callerResult, harness::Signaled(SIGKILL));
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0][0], 'z') << lines[0];
  EXPECT_EQ(lines[1][0], 'E') << lines[1];
  // AFTER.TXT was not begun and still gets a line, so each file of the command has exactly one.
  EXPECT_EQ(lines[2][0], 'E') << lines[2];
  EXPECT_EQ(SentPathOf(lines[1]), (t_.dszDir / "HUGE.BIN").native());
}

TEST_P(DszTransferTest, AHangUpSignalStopsTheTransferAndStillLogsWhatWent) {
  Write(t_.dszDir / "SMALL.TXT", "arrives before the hang-up");
  Write(t_.dszDir / "HUGE.BIN", RandomBytes(6 << 20, 3));
  Write(t_.dszDir / "AFTER.TXT", "never begun");
  t_.relay.hangUpAfterBytes = 1 << 20;
  Run({"port", "1", "sz", "SMALL.TXT", "HUGE.BIN", "AFTER.TXT"}, {"rz", "-b", "-q"}, t_.callerDir);

  // An exit with code 1 and not a death by SIGHUP: dsz has to handle the signal, or the log lines
  // checked below could not be written.
  EXPECT_EQ(t_.dszResult, harness::Exited(1));
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0][0], 'z') << lines[0];
  EXPECT_EQ(lines[1][0], 'E') << lines[1];
  EXPECT_EQ(lines[2][0], 'E') << lines[2];
}

TEST_P(DszTransferTest, ReceivesWholeFilesIntoTheTarget) {
  // Staging on another file system than the target, where there is one, so
  // that the move is a copy.
  if (fs::is_directory("/dev/shm")) {
    workDir_ = "/dev/shm/dsz_test_work_" + std::to_string(getpid()) + (GetParam() == Wire::kPty ? "_pty" : "_socket");
    fs::create_directories(workDir_);
  }
  const std::string one = RandomBytes(200 * 1024, 3), two = EveryByteValue();
  Write(t_.callerDir / "ONE.ZIP", one);
  Write(t_.callerDir / "two.bin", two);
  fs::create_directories(t_.dszDir / "UPLOAD");
  // The target is written as a DOS text, in lower case and with a final backslash, and has to lead
  // to the existing "UPLOAD".
  Run({"port", "1", "rz", "upload\\"}, {"sz", "-b", "-q", "ONE.ZIP", "two.bin"}, t_.callerDir);

  EXPECT_EQ(t_.dszResult, harness::Exited(0));
  EXPECT_EQ(t_.callerResult, harness::Exited(0));
  EXPECT_EQ(Slurp(t_.dszDir / "UPLOAD" / "ONE.ZIP"), one);
  EXPECT_EQ(Slurp(t_.dszDir / "UPLOAD" / "two.bin"), two);
  EXPECT_EQ(fs::status(t_.dszDir / "UPLOAD" / "ONE.ZIP").permissions() & fs::perms::owner_exec, fs::perms::none);
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Fields(lines[0])[1], "204800") << lines[0];
  // The blanks around the path make sure that it stands as a field of its own and is not part of a
  // longer name.
  EXPECT_NE(lines[0].find(" " + (t_.dszDir / "UPLOAD" / "ONE.ZIP").native() + " "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1][0], 'Z') << lines[1];
  EXPECT_NE(lines[1].find(" " + (t_.dszDir / "UPLOAD" / "two.bin").native() + " "), std::string::npos) << lines[1];
  ExpectNothingStaged();
}

TEST_P(DszTransferTest, ACutOffTransferLeavesNoPartialFile) {
  Write(t_.callerDir / "FIRST.TXT", "whole before the cut");
  Write(t_.callerDir / "HUGE.BIN", RandomBytes(6 << 20, 4));
  fs::create_directories(t_.dszDir / "in");
  Run({"port", "1", "rz", (t_.dszDir / "in").native()}, {"sz", "-b", "-q", "FIRST.TXT", "HUGE.BIN"}, t_.callerDir,
      1 << 20);

  EXPECT_EQ(t_.dszResult, harness::Exited(1));
  EXPECT_EQ(t_.callerResult, harness::Signaled(SIGKILL));
  EXPECT_EQ(Slurp(t_.dszDir / "in" / "FIRST.TXT"), "whole before the cut");
  // The bytes that did arrive must show neither here nor, as checked at the end, in the work
  // directory; FIRST.TXT was whole before the cut and stays.
  EXPECT_FALSE(fs::exists(t_.dszDir / "in" / "HUGE.BIN"));
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0][0], 'Z') << lines[0];
  EXPECT_EQ(lines[1][0], 'E') << lines[1];
  ExpectNothingStaged();
}

TEST_P(DszTransferTest, NamesOutsideThePlainNameAreRefused) {
  struct Case {
    const char* senderDir;   // below the caller's directory
    const char* name;        // as sz -f sends it
  };
  const Case kCases[] = {{"sub", "../evil"}, {"sub", "a/b"}, {"sub", ".hidden"}, {"sub", "sp ace"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every round starts with an empty target, and the log is removed at the end of the round, so
    // a check sees only its own transfer.
    fs::remove_all(t_.root / "in");
    fs::create_directories(t_.root / "in");
    // For "../evil" the file lands in the caller's directory, one level above "sub". Since sz runs
    // in "sub", the same text finds it there.
    Write(t_.callerDir / c.senderDir / c.name, "payload");
    Write(t_.callerDir / c.senderDir / "PLAIN.TXT", "plain");
    Run({"port", "1", "rz", (t_.root / "in").native()}, {"sz", "-b", "-q", "-f", c.name, "PLAIN.TXT"},
        t_.callerDir / c.senderDir);
    // A failed ASSERT leaves only Run, so without this line the checks would go on with the
    // results of the round before.
    if (HasFatalFailure()) return;
    EXPECT_EQ(t_.dszResult, harness::Exited(1));
    // The target is "in" below the root, so a "../evil" taken literally would appear right here.
    EXPECT_FALSE(fs::exists(t_.root / "evil"));
    EXPECT_FALSE(fs::exists(t_.root / "in" / "a"));
    EXPECT_FALSE(fs::exists(t_.root / "in" / c.name));
    // PLAIN.TXT is the one name allowed in the target; the loop does not demand that it is there.
    for (const auto& entry : fs::directory_iterator(t_.root / "in")) {
      EXPECT_EQ(entry.path().filename(), "PLAIN.TXT");
    }
    for (const std::string& line : LogLines()) {
      EXPECT_EQ(line[0], line.find("PLAIN.TXT") == std::string::npos ? 'E' : 'Z') << line;
    }
    ExpectNothingStaged();
    fs::remove(t_.log);
  }
}

TEST_P(DszTransferTest, AnExistingTargetFileIsNeverReplaced) {
  fs::create_directories(t_.dszDir / "in");
  Write(t_.dszDir / "in" / "KEEP.TXT", "the board's own");
  // On Linux "keep.txt" and "KEEP.TXT" are two files, but for DOS they are one. The upload has to
  // be refused for this reason too, or both would lie side by side.
  Write(t_.callerDir / "keep.txt", "the caller's");
  Write(t_.callerDir / "NEW.TXT", "new");
  Run({"port", "1", "rz", "in"}, {"sz", "-b", "-q", "keep.txt", "NEW.TXT"}, t_.callerDir);

  EXPECT_EQ(t_.dszResult, harness::Exited(1));
  EXPECT_EQ(Slurp(t_.dszDir / "in" / "KEEP.TXT"), "the board's own");
  EXPECT_FALSE(fs::exists(t_.dszDir / "in" / "keep.txt"));
  EXPECT_EQ(Slurp(t_.dszDir / "in" / "NEW.TXT"), "new");
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0][0], 'E') << lines[0];
  EXPECT_EQ(lines[1][0], 'Z') << lines[1];
  ExpectNothingStaged();
}

// --- Command lines and lines dsz cannot work with ---------------------------

struct DszRun {
  ChildResult result;
  std::string stderrText;
};

// Runs dsz without a caller's program: input and output are the null device, stderr is captured,
// and 20000 ms is the time limit. A descriptor that KVR_COM1 names as "fd:N" has to be listed in
// `inherited` as well.
DszRun RunDsz(std::vector<std::string> args, std::vector<std::pair<std::string, std::optional<std::string>>> env,
              std::vector<int> inherited = {}) {
  ChildSpec spec;
  spec.path = DszPath();
  spec.argv = {"dsz"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.environment = std::move(env);
  spec.input = {ChildStreamKind::kNullDevice, -1, {}};
  spec.output = {ChildStreamKind::kNullDevice, -1, {}};
  spec.error = {ChildStreamKind::kCapture, -1, {}};
  spec.inheritedFds = std::move(inherited);
  spec.timeLimitMs = 20000;
  DszRun run;
  run.result = RunChild(spec);
  run.stderrText = run.result.captured;
  return run;
}

TEST(DszRefusals, UnknownFormsGiveTheUsageAndExitCode2) {
  const std::vector<std::string> kForms[] = {
      {}, {"port", "1"}, {"port", "9", "sz", "a"}, {"port", "1", "sb", "a"}, {"port", "1", "rz"}, {"sz", "a"}};
  for (const auto& args : kForms) {
    DszRun run = RunDsz(args, {{"DSZLOG", std::nullopt}});
    EXPECT_EQ(run.result.end, ChildEnd::kExited);
    EXPECT_EQ(run.result.exitCode, 2) << ::testing::PrintToString(args);
    EXPECT_NE(run.stderrText.find("usage: dsz port N sz"), std::string::npos) << run.stderrText;
  }
}

TEST(DszRefusals, AMissingListOrTargetIsRefusedBeforeAnyTransfer) {
  fs::path root = fs::temp_directory_path() / ("dsz_refusals_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  std::string log = (root / "DSZ.LOG").native();
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"KVR_COM1", "fd:" + std::to_string(pair[0])}, {"DSZLOG", log}, {"KVR_WORK", root.native()}};

  // The far end of the socketpair is still open, so it is the missing list that is refused here
  // and not a lost line.
  DszRun noList = RunDsz({"port", "1", "sz", "@" + (root / "NOLIST.LST").native()}, env, {pair[0]});
  EXPECT_EQ(noList.result.exitCode, 2);
  EXPECT_NE(noList.stderrText.find("NOLIST.LST"), std::string::npos) << noList.stderrText;
  DszRun noTarget = RunDsz({"port", "1", "rz", (root / "nowhere").native()}, env, {pair[0]});
  EXPECT_EQ(noTarget.result.exitCode, 2);
  EXPECT_NE(noTarget.stderrText.find("not a directory"), std::string::npos) << noTarget.stderrText;
  // Command lines refused with code 2 leave no log at all, unlike the failed transfer that
  // follows.
  EXPECT_FALSE(fs::exists(log));

  // A caller who has hung up: nothing is tried, the file is logged failed.
  Write(root / "A.ZIP", "a");
  close(pair[1]);
  DszRun hungUp = RunDsz({"port", "1", "sz", (root / "A.ZIP").native()}, env, {pair[0]});
  // The command line is right and only the transfer fails, which gives 1 and not 2.
  EXPECT_EQ(hungUp.result.exitCode, 1);
  EXPECT_NE(hungUp.stderrText.find("no carrier"), std::string::npos) << hungUp.stderrText;
  std::vector<std::string> lines = Lines(Slurp(log));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][0], 'E');
  close(pair[0]);
  fs::remove_all(root);
}

// KVR_COMn=none, what a local session gives its protocol: no line is opened,
// the sysop reads why, and the transfer is logged failed at once.
TEST(DszRefusals, NoCallerOnTheLineFailsAtOnceAndIsLogged) {
  fs::path root = fs::temp_directory_path() / ("dsz_no_caller_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "up");
  Write(root / "A.ZIP", "a");
  const std::string log = (root / "DSZ.LOG").native();
  const std::vector<std::string> kCommands[] = {{"port", "1", "sz", (root / "A.ZIP").native()},
                                                {"port", "1", "rz", (root / "up").native()}};
  for (const auto& args : kCommands) {
    SCOPED_TRACE(args[2]);
    // Each of the two commands has to write exactly one line, so the log of the first must not
    // remain.
    fs::remove(log);
    DszRun run = RunDsz(args, {{"KVR_COM1", "none"}, {"DSZLOG", log}, {"KVR_WORK", root.native()}});
    EXPECT_EQ(run.result.exitCode, 1);
    EXPECT_EQ(run.stderrText, "dsz: no caller on this line: transfers need a caller's node\n");
    std::vector<std::string> lines = Lines(Slurp(log));
    ASSERT_EQ(lines.size(), 1u);
    // The receiving run has no file name to report, yet it logs its failure with an "E" line as
    // the sending one does.
    EXPECT_EQ(lines[0][0], 'E');
    EXPECT_TRUE(fs::is_empty(root / "up"));
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace kvr
