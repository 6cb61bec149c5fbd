// End-to-end tests of the telnet node listener on a demo board: a plain
// socket client that speaks telnet itself (negotiation, IAC escaping) and
// Debian's telnet client on a pty, through which a caller browses, tags,
// downloads with rz and uploads with sz. The listener runs on a port the
// kernel picks, on 127.0.0.1 only, its standard error in a file the tests
// read its events from; every wait is bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/telnet.h"
#include "tests/harness/runner.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace kvr {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr int kWaitMs = 10000;
constexpr int kTransferMs = 60000;
constexpr char kIac = '\xff';

std::string BinDir() {
  const char* dir = std::getenv("KVR_BIN_DIR");
  return dir != nullptr && *dir != '\0' ? dir : fs::canonical("/proc/self/exe").parent_path().string();
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads what `fd` has within `ms`, appending to `*got`; false on end or error.
bool ReadSome(int fd, std::string* got, int ms) {
  pollfd polled{fd, POLLIN, 0};
  if (poll(&polled, 1, ms) <= 0) return true;
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  got->append(buffer, static_cast<size_t>(n));
  return true;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A demo board with the programs installed and a listener running on it.
struct Node {
  fs::path root;
  fs::path board;
  fs::path log;  // the listener's standard error
  pid_t listener = -1;
  int port = 0;
  EnvironmentChanges environment;   // the listener's, which its nodes' doors inherit

  // Builds the board, lets `prepare` change it, and starts kvr_telnetd with
  // `extra` options.
  bool Start(const std::vector<std::string>& extra, const std::function<void(const fs::path&)>& prepare = {}) {
    char dir[] = "/tmp/kvrtd_XXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    root = dir;
    board = root / "board";
    log = root / "listener.log";
    std::string make = BinDir() + "/kvr_demo_board " + board.string() + " >/dev/null";
    if (std::system(make.c_str()) != 0) return false;
    for (const char* program : {"kvr", "kvr_down", "kvr_up", "kvr_cmd", "kvr_smoke", "dsz"})
      fs::copy_file(BinDir() + "/" + program, board / "prog" / program);
    if (prepare) prepare(board);
    int error = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (error < 0) return false;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> words = {BinDir() + "/kvr_telnetd", "--board", board.string(), "--port", "0"};
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<std::string> envTexts = EnvironmentWith(environment);
    std::vector<char*> envp = ExecPointers(envTexts);
    listener = fork();
    if (listener == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its listener along
      dup2(out[1], 1);
      dup2(error, 2);
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    close(error);
    std::string said;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end)
      if (!ReadSome(out[0], &said, 100)) break;
    close(out[0]);
    size_t colon = said.rfind(':');
    if (!said.starts_with("listening on 127.0.0.1:") || colon == std::string::npos) return false;
    port = std::atoi(said.c_str() + colon + 1);
    return port > 0;
  }

  // Waits until the listener has logged a line matching `pattern`; false
  // after kWaitMs.
  bool WaitForLog(const std::string& pattern) const {
    const std::regex wanted(pattern);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    do {
      if (std::regex_search(ReadFile(log), wanted)) return true;
      poll(nullptr, 0, 50);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  ~Node() {
    if (listener > 0) {
      kill(listener, SIGTERM);
      waitpid(listener, nullptr, 0);
    }
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The local port of a connected socket: the peer's port as the listener sees it.
int LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// The caller's side of a telnet connection, decoded by hand: `raw` is every
// byte received, `data` the bytes with commands taken out and IAC IAC made
// one 255, `text` the data without ANSI sequences, `commands` the IAC
// sequences received.
struct TelnetClient {
  int fd = -1;
  std::string raw;
  std::string data;
  std::string text;
  std::vector<std::string> commands;
  size_t decoded = 0;
  bool inEscape = false;

  ~TelnetClient() {
    if (fd >= 0) close(fd);
  }

  void Decode() {
    while (decoded < raw.size()) {
      if (raw[decoded] != kIac) {
        AddData(raw[decoded++]);
        continue;
      }
      if (decoded + 1 >= raw.size()) return;
      uint8_t verb = static_cast<uint8_t>(raw[decoded + 1]);
      if (verb == 255) {
        AddData(kIac);
        decoded += 2;
      } else if (verb >= 251 && verb <= 254) {
        if (decoded + 2 >= raw.size()) return;
        commands.push_back(raw.substr(decoded, 3));
        decoded += 3;
      } else {
        commands.push_back(raw.substr(decoded, 2));
        decoded += 2;
      }
    }
  }

  void AddData(char c) {
    data.push_back(c);
    if (c == '\x1b') inEscape = true;
    else if (!inEscape) text.push_back(c);
    else if (std::isalpha(static_cast<unsigned char>(c))) inEscape = false;
  }

  // Reads until `wanted` is in the text; false after kWaitMs.
  bool WaitFor(std::string_view wanted) {
    return WaitUntil([&] { return text.find(wanted) != std::string::npos; });
  }

  // Reads until `done` holds; false after kWaitMs.
  template <typename Done>
  bool WaitUntil(Done done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end || !ReadSome(fd, &raw, 100)) return false;
      Decode();
    }
    return true;
  }
};

bool ConnectServed(const Node& node, TelnetClient* client, std::string_view served);

// A new caller of node 1 lists the first group's first area and tags its
// first file (nothing tagged before).
void TagTheFirstFile(const Node& node, TelnetClient* caller);

// A file of node `number`'s BBS directory.
std::string NodeFile(const Node& node, int number, const char* name) {
  return ReadFile(node.board / "nodes" / std::to_string(number) / "ra" / name);
}

TEST(KvrTelnetd, EachCallerGetsANodeWithItsDropFilesAndTheListersScreen) {
  Node node;
  ASSERT_TRUE(node.Start({})) << "the listener did not start";
  TelnetClient first;
  first.fd = Connect(node.port);
  ASSERT_GE(first.fd, 0);
  // Agree to the offers, ask for what a client asks (terminal type, window size).
  ASSERT_TRUE(SendAll(first.fd, "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00\xff\xfb\x03\xff\xfb\x18\xff\xfb\x1f"s));
  ASSERT_TRUE(first.WaitFor("Main menu")) << first.text;
  ASSERT_TRUE(first.WaitUntil([&] { return first.commands.size() >= 7; }));
  const std::vector<std::string> offers = {"\xff\xfb\x01", "\xff\xfb\x03", "\xff\xfb\x00"s, "\xff\xfd\x00"s,
                                           "\xff\xfd\x03"};
  ASSERT_GE(first.commands.size(), offers.size() + 2);
  EXPECT_EQ(std::vector<std::string>(first.commands.begin(), first.commands.begin() + 5), offers);
  // Our refusals of TTYPE and NAWS, and no answer to the agreed offers.
  EXPECT_EQ(std::vector<std::string>(first.commands.begin() + 5, first.commands.begin() + 7),
            (std::vector<std::string>{"\xff\xfe\x18", "\xff\xfe\x1f"}));

  std::string dorInfo = NodeFile(node, 1, "DORINFO1.DEF");
  EXPECT_NE(dorInfo.find("\r\nCOM1\r\n"), std::string::npos) << dorInfo;
  EXPECT_NE(dorInfo.find("\r\n127.0.0.1\r\n"), std::string::npos) << dorInfo;
  EXPECT_EQ(NodeFile(node, 1, "EXITINFO.BBS"), ReadFile(node.board / "ra" / "EXITINFO.BBS"));
  EXPECT_TRUE(fs::is_symlink(node.board / "nodes" / "1" / "ra" / "FILES.RA"));
  // A new caller starts with nothing tagged: the tag file the demo board
  // holds in its BBS directory is no caller's.
  EXPECT_FALSE(fs::exists(node.board / "nodes" / "1" / "ra" / "BBSTAGFL.1"));
  EXPECT_TRUE(node.WaitForLog("connection from 127\\.0\\.0\\.1:" + std::to_string(LocalPort(first.fd)) + " on node 1\n"))
      << ReadFile(node.log);

  // A second caller at the same time is node 2, with its own directories.
  TelnetClient second;
  second.fd = Connect(node.port);
  ASSERT_GE(second.fd, 0);
  ASSERT_TRUE(second.WaitFor("Main menu")) << second.text;
  EXPECT_TRUE(fs::is_directory(node.board / "nodes" / "2" / "work"));
  EXPECT_EQ(NodeFile(node, 2, "EXITINFO.BBS").size(), NodeFile(node, 1, "EXITINFO.BBS").size());
  EXPECT_TRUE(node.WaitForLog("connection from 127\\.0\\.0\\.1:" + std::to_string(LocalPort(second.fd)) + " on node 2\n"))
      << ReadFile(node.log);
}

// The caller known by a user record (--caller-record) gets back on the next
// call what they tagged, also after hanging up in the middle of a listing.
TEST(KvrTelnetd, ACallersTagsAreKeptAfterAHangUpForTheNextCall) {
  Node node;
  ASSERT_TRUE(node.Start({"--caller-record", "5"})) << "the listener did not start";
  const fs::path kept = node.board / "nodes" / "callers" / "5" / "BBSTAGFL.1";
  {
    TelnetClient caller;
    ASSERT_NO_FATAL_FAILURE(TagTheFirstFile(node, &caller));
  }  // hung up
  ASSERT_TRUE(node.WaitForLog("node 1 ended: ")) << ReadFile(node.log);
  ASSERT_NE(ReadFile(kept).find("KESTROVA.ZIP"), std::string::npos) << "the tags were not kept";

  TelnetClient again;
  ASSERT_TRUE(ConnectServed(node, &again, "Main menu")) << again.text;
  EXPECT_EQ(NodeFile(node, 1, "BBSTAGFL.1"), ReadFile(kept));
}

// A listener killed with SIGKILL (or crashed) takes its nodes along as a stop
// does: each node is hung up, its door ends as after a hang-up and the
// caller's tags are kept; the caller's connection ends, and no program of
// the node is left for a restarted listener to hand the node out over.
TEST(KvrTelnetd, ANodeDoesNotOutliveItsListener) {
  Node node;
  ASSERT_TRUE(node.Start({"--caller-record", "5"})) << "the listener did not start";
  const fs::path kept = node.board / "nodes" / "callers" / "5" / "BBSTAGFL.1";
  TelnetClient caller;
  ASSERT_NO_FATAL_FAILURE(TagTheFirstFile(node, &caller));
  ASSERT_FALSE(harness::ProcessesMentioning(node.board.string()).size() < 2) << "no node and door running";

  ASSERT_EQ(kill(node.listener, SIGKILL), 0);
  ASSERT_EQ(waitpid(node.listener, nullptr, 0), node.listener);
  node.listener = -1;
  bool hungUp = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
       !hungUp && std::chrono::steady_clock::now() < end;)
    hungUp = !ReadSome(caller.fd, &caller.raw, 100);
  EXPECT_TRUE(hungUp) << "the caller is still connected";
  std::vector<harness::ProcessSeen> left = harness::ProcessesMentioning(node.board.string());
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
       !left.empty() && std::chrono::steady_clock::now() < end;
       left = harness::ProcessesMentioning(node.board.string()))
    poll(nullptr, 0, 50);
  for (const harness::ProcessSeen& seen : left) {
    ADD_FAILURE() << "outlived the listener: " << seen.commandLine;
    kill(seen.pid, SIGKILL);
  }
  EXPECT_NE(ReadFile(kept).find("KESTROVA.ZIP"), std::string::npos) << "the tags were not kept";
}

TEST(KvrTelnetd, KeysAndEchoCarryByte255Escaped) {
  Node node;
  ASSERT_TRUE(node.Start({"--program", "prog/kvr_smoke", "--"})) << "the listener did not start";
  TelnetClient caller;
  caller.fd = Connect(node.port);
  ASSERT_GE(caller.fd, 0);
  ASSERT_TRUE(caller.WaitFor("Name: "));
  // A name with byte 255 in it, CR NUL as a client sends Enter.
  ASSERT_TRUE(SendAll(caller.fd, "Q\xff\xffl\r\0"s));
  ASSERT_TRUE(caller.WaitFor("Keys (q ends):")) << caller.text;
  EXPECT_NE(caller.text.find("Hello Q\xffl"), std::string::npos) << caller.text;
  // On the wire (colours between the letters) the 255 of the greeting is doubled.
  size_t hello = caller.raw.find("ello");
  ASSERT_NE(hello, std::string::npos);
  EXPECT_NE(caller.raw.find("\xff\xff", hello), std::string::npos) << "255 not doubled on the wire";
  // Commands between keys are no keys; IAC IAC is the key 255.
  ASSERT_TRUE(SendAll(caller.fd, "\xff\xf1\xff\xfa\x18\x00xterm\xff\xf0\xff\xff" "a\r\n" "q"s));
  ASSERT_TRUE(caller.WaitFor("Bye")) << caller.text;
  const std::string& text = caller.text;
  std::string shown;
  for (size_t at = text.find("KEY ", text.find("Keys (q ends):")); at != std::string::npos; at = text.find("KEY ", at + 1))
    shown += text.substr(at + 4, text.find('\r', at) - at - 4) + ",";
  EXPECT_EQ(shown, "255,97,13,113,");
}

// Reads until the node's side has closed the connection; false after `ms`.
bool WaitForClose(TelnetClient* client, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (!ReadSome(client->fd, &client->raw, 100)) {
      client->Decode();
      return true;
    }
  }
  client->Decode();
  return false;
}

// Connects until a node serves the caller with `served` (a node that ended
// a moment ago is free once the listener has reaped it); false after kWaitMs.
void TagTheFirstFile(const Node& node, TelnetClient* caller) {
  caller->fd = Connect(node.port);
  ASSERT_GE(caller->fd, 0);
  ASSERT_TRUE(SendAll(caller->fd, "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00"s));
  ASSERT_TRUE(caller->WaitFor("Main menu")) << caller->text;
  EXPECT_FALSE(fs::exists(node.board / "nodes" / "1" / "ra" / "BBSTAGFL.1")) << "a new caller found files tagged";
  for (const char* wanted : {"Utilities & Communications", "Sysop's Picks", "[G]o ahead [T]ag"}) {
    ASSERT_TRUE(SendAll(caller->fd, "\r"));
    ASSERT_TRUE(caller->WaitFor(wanted)) << caller->text;
  }
  ASSERT_TRUE(SendAll(caller->fd, "T"));
  ASSERT_TRUE(caller->WaitFor("<ENTER> to tag..")) << caller->text;
  ASSERT_TRUE(SendAll(caller->fd, "\r"));
  ASSERT_TRUE(caller->WaitFor("1   tagged")) << caller->text;
}

bool ConnectServed(const Node& node, TelnetClient* client, std::string_view served) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (std::chrono::steady_clock::now() < end) {
    if (client->fd >= 0) close(client->fd);
    *client = TelnetClient{};
    client->fd = Connect(node.port);
    if (client->fd < 0) return false;
    if (client->WaitUntil([&] { return client->text.find(served) != std::string::npos ||
                                       client->text.find("All nodes are busy") != std::string::npos; }) &&
        client->text.find(served) != std::string::npos)
      return true;
    poll(nullptr, 0, 100);
  }
  return false;
}

// Connections that send no byte, not even an answer to the node's telnet
// negotiation, hold every node: with --first-byte-limit each is hung up at
// its deadline and its node serves the next caller. A caller who answers
// keeps the node past the deadline, and the door gets every byte it sent,
// those the listener looked at included.
TEST(KvrTelnetd, AConnectionThatSendsNothingIsHungUpAndFreesItsNode) {
  Node node;
  ASSERT_TRUE(node.Start({"--nodes", "2", "--first-byte-limit", "1", "--program", "prog/kvr_smoke", "--"}))
      << "the listener did not start";
  TelnetClient speaking;
  speaking.fd = Connect(node.port);
  ASSERT_GE(speaking.fd, 0);
  const auto connected = std::chrono::steady_clock::now();
  ASSERT_TRUE(SendAll(speaking.fd, "\xff\xfd\x01\xff\xfd\x03Q"s));
  ASSERT_TRUE(speaking.WaitFor("Name: ")) << speaking.text;
  TelnetClient silent;
  silent.fd = Connect(node.port);
  ASSERT_GE(silent.fd, 0);
  const auto silentFrom = std::chrono::steady_clock::now();
  ASSERT_TRUE(silent.WaitFor("Name: ")) << silent.text;
  TelnetClient turnedAway;
  turnedAway.fd = Connect(node.port);
  ASSERT_TRUE(turnedAway.WaitFor("All nodes are busy")) << turnedAway.text;

  EXPECT_TRUE(WaitForClose(&silent, kWaitMs)) << "the silent connection was not hung up";
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - silentFrom).count(),
            900);
  TelnetClient next;
  EXPECT_TRUE(ConnectServed(node, &next, "Name: ")) << "the silent connection's node was not freed: " << next.text;

  // Well past its deadline the caller who answered is still served.
  std::this_thread::sleep_until(connected + std::chrono::milliseconds(1500));
  ASSERT_TRUE(SendAll(speaking.fd, "l\r"s));
  EXPECT_TRUE(speaking.WaitFor("Hello Ql")) << speaking.text;

  // Each event one line on standard error, as a system log takes it.
  const std::string silentPeer = "127\\.0\\.0\\.1:" + std::to_string(LocalPort(silent.fd));
  for (const std::string& event :
       {"listening on 127\\.0\\.0\\.1:" + std::to_string(node.port) + " ",
        "connection from 127\\.0\\.0\\.1:" + std::to_string(LocalPort(speaking.fd)) + " on node 1\n",
        "connection from " + silentPeer + " on node 2\n",
        "connection from 127\\.0\\.0\\.1:" + std::to_string(LocalPort(turnedAway.fd)) +
            " turned away: all 2 nodes busy\n",
        "node 2: no byte from " + silentPeer + " within 1 s, hung up\n",
        std::string("node 2 ended: exit code [0-9]+ after [0-9]+ s\n"),
        "connection from 127\\.0\\.0\\.1:" + std::to_string(LocalPort(next.fd)) + " on node 2\n"})
    EXPECT_TRUE(node.WaitForLog("(^|\n)kvr_telnetd\\[[0-9]+\\]: " + event)) << event << " not in\n" << ReadFile(node.log);
  EXPECT_TRUE(std::regex_match(ReadFile(node.log), std::regex("(kvr_telnetd\\[[0-9]+\\]: [^\n]+\n)+")))
      << ReadFile(node.log);
}

// A node that cannot be laid out (here the board has no EXITINFO.BBS
// template) tells its caller and the log, and frees itself.
TEST(KvrTelnetd, ANodeThatCannotStartTellsTheCallerAndTheLog) {
  Node node;
  ASSERT_TRUE(node.Start({"--nodes", "1"}, [](const fs::path& board) { fs::remove(board / "ra" / "EXITINFO.BBS"); }))
      << "the listener did not start";
  for (int call = 1; call <= 2; ++call) {
    TelnetClient caller;
    caller.fd = Connect(node.port);
    ASSERT_GE(caller.fd, 0);
    EXPECT_TRUE(WaitForClose(&caller, kWaitMs));
    EXPECT_NE(caller.text.find("This node cannot start; please call again later."), std::string::npos) << caller.text;
  }
  EXPECT_TRUE(node.WaitForLog("kvr_telnetd\\[[0-9]+\\]: node 1 cannot start: no EXITINFO\\.BBS template in "))
      << ReadFile(node.log);
}

// A node's PATH starts with the directory of the program it runs, where the
// lister finds its transfer doors and command lines dsz and kvr_view, then the
// listener's own PATH, or /usr/bin:/bin when the listener has none. The
// program here is a script in a program directory of the board's other than
// prog/ that writes down the PATH it was given.
TEST(KvrTelnetd, ANodesPathStartsWithTheDirectoryOfItsProgram) {
  const char* ownPath = std::getenv("PATH");
  ASSERT_NE(ownPath, nullptr);
  for (bool withPath : {true, false}) {
    SCOPED_TRACE(withPath ? "the listener has a PATH" : "the listener has no PATH");
    Node node;
    if (!withPath) node.environment = {{"PATH", std::nullopt}};
    ASSERT_TRUE(node.Start({"--nodes", "1", "--program", "doors/show-path"}, [](const fs::path& board) {
      fs::create_directory(board / "doors");
      std::ofstream(board / "doors" / "show-path") << "#!/bin/sh\nprintf '%s\\n' \"$PATH\" >\"$KVR_WORK/PATH.TXT\"\n";
      fs::permissions(board / "doors" / "show-path", fs::perms::owner_all);
    })) << "the listener did not start";
    TelnetClient caller;
    caller.fd = Connect(node.port);
    ASSERT_GE(caller.fd, 0);
    ASSERT_TRUE(node.WaitForLog("node 1 ended: exit code 0")) << ReadFile(node.log);
    EXPECT_EQ(ReadFile(node.board / "nodes" / "1" / "work" / "PATH.TXT"),
              (node.board / "doors").string() + ":" + (withPath ? std::string(ownPath) : "/usr/bin:/bin") + "\n");
  }
}

// The door's own inactivity limit (KVR_IDLE_LIMIT, here 1 s) hangs up a
// caller who answered the negotiation and then typed nothing: the caller is
// told, the session ends as after a hang-up, and the node serves the next.
TEST(KvrTelnetd, ACallerWhoTypesNothingIsHungUpByTheDoor) {
  Node node;
  node.environment = {{"KVR_IDLE_LIMIT", "1"}};
  bool started = node.Start({"--nodes", "1"});
  ASSERT_TRUE(started) << "the listener did not start";
  TelnetClient caller;
  caller.fd = Connect(node.port);
  ASSERT_GE(caller.fd, 0);
  ASSERT_TRUE(SendAll(caller.fd, "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00"s));
  ASSERT_TRUE(caller.WaitFor("Main menu")) << caller.text;
  EXPECT_TRUE(WaitForClose(&caller, kWaitMs)) << "the idle caller was not hung up";
  EXPECT_NE(caller.text.find("Inactivity time-out: hanging up..."), std::string::npos) << caller.text;
  const fs::path dump = node.board / "nodes" / "1" / "screen.txt";
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (ReadFile(dump).find("Inactivity time-out") == std::string::npos && std::chrono::steady_clock::now() < end)
    poll(nullptr, 0, 50);
  EXPECT_NE(ReadFile(dump).find("Inactivity time-out"), std::string::npos) << "the session did not end";
  TelnetClient next;
  EXPECT_TRUE(ConnectServed(node, &next, "Main menu")) << "the node was not freed: " << next.text;
}

// The caller runs Debian's rz (or sz) behind a telnet client of its own
// (the state machine on the client's side) while the node runs dsz sending
// (or receiving) a file full of byte 255, CR, NUL and LF: with binary mode
// agreed, and with a client that refuses it both ways and so is a network
// virtual terminal (it sends CR as CR NUL and takes away the NUL after a CR
// it receives).
TEST(KvrTelnetd, ZmodemThroughTheNodeKeepsEveryByte) {
  struct Case {
    const char* name;
    bool binary;
    bool upload;  // the caller sends
  };
  constexpr Case kCases[] = {{"binary, download", true, false},
                             {"network virtual terminal, download", false, false},
                             {"binary, upload", true, true},
                             {"network virtual terminal, upload", false, true}};
  std::string file;
  for (int i = 0; i < 40000; ++i) file.push_back(i % 3 == 0 ? '\xff' : "\r\n\0\xff\x18"[i % 5]);
  for (int i = 0; i < 2000; ++i) file += "\r\0\r\n"s;
  file += std::string(8192, '\xff');
  const fs::path sent = fs::temp_directory_path() / ("kvrtd_send_" + std::to_string(getpid()) + ".bin");
  ASSERT_TRUE(std::ofstream(sent, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size())));
  struct Removed {
    fs::path path;
    ~Removed() { fs::remove(path); }
  } removeSent{sent};

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Node node;
    char dir[] = "/tmp/kvrtd_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const fs::path received = dir;
    struct RemovedDir {
      fs::path path;
      ~RemovedDir() { fs::remove_all(path); }
    } removeReceived{received};
    const std::string nodeArguments = c.upload ? received.string() + "/" : sent.string();
    ASSERT_TRUE(node.Start({"--program", "prog/dsz", "--", "port", "1", c.upload ? "rz" : "sz", nodeArguments}))
        << "the listener did not start";

    int tcp = Connect(node.port);
    ASSERT_GE(tcp, 0);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    pid_t caller = fork();
    if (caller == 0) {
      if (chdir(c.upload ? sent.parent_path().c_str() : received.c_str()) != 0) _exit(126);
      dup2(pair[1], 0);
      dup2(pair[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      if (c.upload) execl("/usr/bin/sz", "sz", "-b", sent.filename().c_str(), static_cast<char*>(nullptr));
      else execl("/usr/bin/rz", "rz", "-b", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pair[1]);
    TelnetState client;
    client.foldCr = false;
    bool afterCr = false;
    bool ended = false;
    bool callerOpen = true;  // until the caller's lrzsz has closed its end and all it wrote is passed on
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((!ended || callerOpen) && std::chrono::steady_clock::now() < end) {
      pollfd polled[2] = {{tcp, POLLIN, 0}, {callerOpen ? pair[0] : -1, POLLIN, 0}};
      poll(polled, 2, 100);
      char buffer[8192];
      if ((polled[0].revents & (POLLIN | POLLHUP)) != 0) {
        ssize_t n = read(tcp, buffer, sizeof buffer);
        if (n > 0) {
          std::string data;
          std::string reply;
          for (ssize_t i = 0; i < n; ++i) TelnetFeed(&client, static_cast<uint8_t>(buffer[i]), &data, &reply);
          if (!c.binary) {
            // DONT and WONT instead of DO and WILL BINARY; CR NUL is CR.
            for (size_t at = 0; at + 2 < reply.size(); at += 3)
              if (reply[at + 2] == '\0') reply[at + 1] = reply[at + 1] == '\xfd' ? '\xfe' : '\xfc';
            client.ours[kTelnetOptBinary] = client.theirs[kTelnetOptBinary] = TelnetOptionState{};
            std::string kept;
            for (char byte : data) {
              if (!(afterCr && byte == '\0')) kept.push_back(byte);
              afterCr = byte == '\r';
            }
            data = kept;
          }
          EXPECT_TRUE(SendAll(tcp, reply) && SendAll(pair[0], data));
        }
      }
      if ((polled[1].revents & (POLLIN | POLLHUP)) != 0) {
        ssize_t n = read(pair[0], buffer, sizeof buffer);
        if (n > 0) {
          std::string_view bytes(buffer, static_cast<size_t>(n));
          EXPECT_TRUE(SendAll(tcp, c.binary ? TelnetEscape(bytes) : TelnetEncode(client, bytes)));
        }
        callerOpen = n > 0;
      }
      int status = 0;
      if (!ended && waitpid(caller, &status, WNOHANG) == caller) {
        ended = true;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
    }
    if (!ended) {
      kill(caller, SIGKILL);
      waitpid(caller, nullptr, 0);
    }
    close(pair[0]);
    // The node's side has written the whole file once it hangs up.
    auto hangUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    std::string rest;
    while (std::chrono::steady_clock::now() < hangUp && ReadSome(tcp, &rest, 100)) {}
    close(tcp);
    EXPECT_TRUE(ended) << "the caller's lrzsz did not finish";
    EXPECT_TRUE(ReadFile(received / sent.filename()) == file) << "the received file differs";
  }
}

TEST(KvrTelnetd, DebiansTelnetClientShowsTheMainMenu) {
  if (access("/usr/bin/telnet", X_OK) != 0) GTEST_SKIP() << "telnet is not installed (scripts/install-deps)";
  Node node;
  ASSERT_TRUE(node.Start({})) << "the listener did not start";
  int master = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  pid_t client = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(client, 0);
  if (client == 0) {
    std::string port = std::to_string(node.port);
    execl("/usr/bin/telnet", "telnet", "-8", "127.0.0.1", port.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (seen.find("Main menu") == std::string::npos && std::chrono::steady_clock::now() < end)
    if (!ReadSome(master, &seen, 100)) break;
  EXPECT_NE(seen.find("Main menu"), std::string::npos) << seen;
  // The door's box drawing arrives as the code page 437 bytes it sent.
  EXPECT_NE(seen.find("\xc9\xcd\xcd"), std::string::npos);
  kill(client, SIGKILL);
  waitpid(client, nullptr, 0);
  close(master);
}


// Debian's telnet client on a pty, as the caller's terminal: the test reads
// what the client shows, types on the pty master, and runs lrzsz with its
// standard input and output on the master when the node starts a transfer,
// as a terminal program does. The client runs with no escape character (-E:
// its default ^] in an upload would open its command prompt) and, through a
// .telnetrc in its own HOME, writes its option negotiation to `trace`.
struct TelnetTerminal {
  int master = -1;
  pid_t client = -1;
  fs::path trace;
  std::string raw;        // every byte the client wrote to its terminal
  std::string text;       // the same without CSI sequences
  size_t rawMark = 0;     // where the next wait for a transfer looks from
  size_t textMark = 0;    // where the next wait for text looks from
  bool inEscape = false;

  // Starts the client in `home` against the node's port.
  bool Start(const fs::path& home, int port) {
    trace = home / "telnet.trace";
    if (!(std::ofstream(home / ".telnetrc") << "127.0.0.1\n toggle options\n")) return false;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return false;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    client = fork();
    if (client == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
      setenv("HOME", home.c_str(), 1);
      std::string portText = std::to_string(port);
      execl("/usr/bin/telnet", "telnet", "-8", "-E", "-n", trace.c_str(), "127.0.0.1", portText.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(slave);
    return client > 0;
  }

  ~TelnetTerminal() {
    if (client > 0) {
      kill(client, SIGKILL);
      waitpid(client, nullptr, 0);
    }
    if (master >= 0) close(master);
  }

  void Add(const std::string& bytes) {
    raw += bytes;
    for (char c : bytes) {
      if (c == '\x1b') inEscape = true;
      else if (!inEscape) text.push_back(c);
      else if (std::isalpha(static_cast<unsigned char>(c))) inEscape = false;
    }
  }

  // Reads until `found` gives a position; false after `ms`.
  template <typename Found>
  bool WaitUntil(Found found, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!found()) {
      std::string got;
      if (std::chrono::steady_clock::now() >= end || !ReadSome(master, &got, 100)) return false;
      Add(got);
    }
    return true;
  }

  // Waits for `wanted` on the screen after what the last wait found.
  bool WaitFor(std::string_view wanted) {
    return WaitUntil(
        [&] {
          size_t at = text.find(wanted, textMark);
          if (at != std::string::npos) textMark = at + wanted.size();
          return at != std::string::npos;
        },
        kWaitMs);
  }

  bool Type(std::string_view keys) { return SendAll(master, keys); }

  // The end of the screen text, for a failure's message.
  std::string Tail() const { return text.substr(text.size() > 3000 ? text.size() - 3000 : 0); }

  // Waits until the client has ended (the node hung up), which also puts
  // its trace on disk; true when it exited with 0.
  bool WaitForEnd() {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < end && ReadSome(master, &got, 100)) {}
    Add(got);
    int status = 0;
    while (waitpid(client, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= end) return false;
      poll(nullptr, 0, 20);
    }
    client = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // How a transfer program meets the terminal: on the pty master itself, or
  // through a socketpair the test relays to the master, as a terminal
  // program that runs lrzsz on a pipe does. sz needs the relay: lrzsz
  // flushes its descriptor as it ends (TCIOFLUSH), which on the master
  // throws away its closing "OO" whenever the client has not read it yet,
  // and the board's rz then waits 10 s for it before it asks again.
  enum class Attach { kMaster, kRelayed };

  // Waits for the ZMODEM header `header` ("\x18B00" from a sender,
  // "\x18B01" from a receiver), then runs `argv` in `dir` on the terminal
  // until it ends; its messages go to `log`. True when it exited with 0.
  bool Transfer(std::string_view header, const std::vector<std::string>& argv, const fs::path& dir,
                const fs::path& log, Attach attach = Attach::kMaster) {
    if (!WaitUntil([&] { return raw.find(header, rawMark) != std::string::npos; }, kWaitMs)) return false;
    rawMark = raw.size();
    textMark = text.size();
    int pair[2] = {-1, -1};
    if (attach == Attach::kRelayed && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const int stdio = attach == Attach::kRelayed ? pair[1] : master;
    pid_t program = fork();
    if (program == 0) {
      int error = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (chdir(dir.c_str()) != 0 || error < 0) _exit(126);
      dup2(stdio, 0);
      dup2(stdio, 1);
      dup2(error, 2);
      std::vector<std::string> words = argv;
      std::vector<char*> args;
      for (std::string& word : words) args.push_back(word.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    if (pair[1] >= 0) close(pair[1]);
    int status = 0;
    bool ended = false;
    bool relayOpen = pair[0] >= 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferMs);
    while (!ended || relayOpen) {
      if (std::chrono::steady_clock::now() >= end) {
        if (!ended) kill(program, SIGKILL);
        if (!ended) waitpid(program, &status, 0);
        if (pair[0] >= 0) close(pair[0]);
        return false;
      }
      if (!relayOpen) {
        poll(nullptr, 0, 20);
      } else {
        // Until the program's end of the pair is closed: its bytes to the
        // master, the master's to it.
        pollfd polled[2] = {{pair[0], POLLIN, 0}, {master, POLLIN, 0}};
        poll(polled, 2, 20);
        char buffer[8192];
        if ((polled[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          ssize_t n = read(pair[0], buffer, sizeof buffer);
          if (n > 0) relayOpen = SendAll(master, std::string_view(buffer, static_cast<size_t>(n)));
          else relayOpen = false;
        }
        if ((polled[1].revents & POLLIN) != 0) {
          // What the board says once the transfer is over is seen too.
          ssize_t n = read(master, buffer, sizeof buffer);
          std::string bytes(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0)));
          Add(bytes);
          if (!bytes.empty()) send(pair[0], bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
      }
      if (!ended) ended = waitpid(program, &status, WNOHANG) == program;
    }
    if (pair[0] >= 0) close(pair[0]);
    rawMark = raw.size();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

bool WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  return static_cast<bool>(out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
}

// The caller leaves through the main menu's last item; the node hangs up
// and the client, having agreed to BINARY both ways with it, ends.
void LeaveAndExpectBinaryBothWays(TelnetTerminal& terminal) {
  ASSERT_TRUE(terminal.Type("2222\r"));
  ASSERT_TRUE(terminal.WaitFor("Back 2 bbs..")) << terminal.Tail();
  EXPECT_TRUE(terminal.WaitForEnd()) << "the client did not end after the hang-up";
  std::string trace = ReadFile(terminal.trace);
  for (const char* line : {"RCVD WILL BINARY", "SENT DO BINARY", "RCVD DO BINARY", "SENT WILL BINARY"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << " missing from the client's trace:\n" << trace;
}

// A caller on Debian's telnet client opens the lister's area of Sysop's
// Picks, tags an archive and a 64 KB file of byte 255, and downloads them
// (with the file the same caller tagged on an earlier call) with rz through
// the client. What the download door logged is in the board's activity log,
// which the demo board did not have, and stays there after the next call.
TEST(KvrTelnetd, DebiansTelnetClientListsTagsAndDownloadsWithRz) {
  if (access("/usr/bin/telnet", X_OK) != 0) GTEST_SKIP() << "telnet is not installed (scripts/install-deps)";
  Node node;
  ASSERT_TRUE(node.Start({"--caller-record", "3"}, [](const fs::path& board) {
    // The demo's tag file names BBSLINGO.TXT: caller 3's tags of the last call.
    fs::create_directories(board / "nodes" / "callers" / "3");
    fs::copy_file(board / "ra" / "BBSTAGFL.1", board / "nodes" / "callers" / "3" / "BBSTAGFL.1");
  })) << "the listener did not start";
  ASSERT_FALSE(fs::exists(node.board / "ra" / "RA.LOG"));
  const fs::path picks = node.board / "files" / "picks";
  ASSERT_TRUE(WriteBytes(picks / "FF.BIN", std::string(65536, '\xff')));
  ASSERT_TRUE(std::ofstream(picks / "FILES.BBS", std::ios::app) << "FF.BIN       [000] Byte 255, nothing else\r\n");
  const fs::path received = node.root / "received";
  fs::create_directories(received);

  TelnetTerminal terminal;
  ASSERT_TRUE(terminal.Start(node.root, node.port));
  // Main menu: List files, the first group, its first area.
  ASSERT_TRUE(terminal.WaitFor("Main menu")) << terminal.Tail();
  ASSERT_TRUE(terminal.Type("\r"));
  ASSERT_TRUE(terminal.WaitFor("Utilities & Communications")) << terminal.Tail();
  ASSERT_TRUE(terminal.Type("\r"));
  ASSERT_TRUE(terminal.WaitFor("Sysop's Picks")) << terminal.Tail();
  ASSERT_TRUE(terminal.Type("\r"));
  ASSERT_TRUE(terminal.WaitFor("Byte 255, nothing else")) << terminal.Tail();
  ASSERT_TRUE(terminal.WaitFor("[G]o ahead [T]ag")) << terminal.Tail();
  // Tag KESTROVA.ZIP (the first row) and FF.BIN (the fourth).
  ASSERT_TRUE(terminal.Type("T"));
  ASSERT_TRUE(terminal.WaitFor("<ENTER> to tag..")) << terminal.Tail();
  ASSERT_TRUE(terminal.Type("\r22\r"));
  ASSERT_TRUE(terminal.WaitFor("3   tagged")) << terminal.Tail();
  ASSERT_TRUE(terminal.Type("Q"));
  ASSERT_TRUE(terminal.WaitFor("[G]o ahead [T]ag")) << terminal.Tail();
  ASSERT_TRUE(terminal.Type("Q"));
  // Back in the main menu: Download, the third item.
  ASSERT_TRUE(terminal.WaitFor("Main menu")) << terminal.Tail();
  ASSERT_TRUE(terminal.Type("22\r"));
  ASSERT_TRUE(terminal.WaitFor("Protocol: ")) << terminal.Tail();
  ASSERT_TRUE(terminal.Type("\r"));
  ASSERT_TRUE(terminal.WaitFor("manually (y/N)? ")) << terminal.Tail();
  ASSERT_TRUE(terminal.Type("n"));
  for (const char* name : {"KESTROVA.ZIP", "FF.BIN", "BBSLINGO.TXT"}) {
    ASSERT_TRUE(terminal.WaitFor(name)) << terminal.Tail();
    ASSERT_TRUE(terminal.WaitFor("select (Y/n/a/q)? ")) << terminal.Tail();
    ASSERT_TRUE(terminal.Type("y"));
  }
  ASSERT_TRUE(terminal.WaitFor("Logoff after all stuff is given to ya? (y/N) ")) << terminal.Tail();
  ASSERT_TRUE(terminal.Type("n"));
  ASSERT_TRUE(terminal.WaitFor("<ENTER> to send")) << terminal.Tail();
  ASSERT_TRUE(terminal.Type("\r"));
  EXPECT_TRUE(terminal.Transfer("\x18" "B00", {"/usr/bin/rz", "-b", "-y", "-vv"}, received, node.root / "rz.log"))
      << "rz: " << ReadFile(node.root / "rz.log");
  const std::vector<fs::path> sent = {picks / "KESTROVA.ZIP", picks / "FF.BIN",
                                      node.board / "files" / "text" / "BBSLINGO.TXT"};
  uintmax_t total = 0;
  for (const fs::path& file : sent) total += fs::file_size(file);
  ASSERT_TRUE(terminal.WaitFor("Downloaded " + std::to_string(total) + " bytes in 3 files")) << terminal.Tail();
  ASSERT_TRUE(terminal.WaitFor("ENTER")) << terminal.Tail();
  ASSERT_TRUE(terminal.Type("\r"));
  ASSERT_TRUE(terminal.WaitFor("Main menu")) << terminal.Tail();

  for (const fs::path& file : sent)
    EXPECT_TRUE(ReadFile(received / file.filename()) == ReadFile(file)) << file.filename() << " differs";
  LeaveAndExpectBinaryBothWays(terminal);

  const fs::path boardLog = node.board / "ra" / "RA.LOG";
  EXPECT_TRUE(fs::is_symlink(node.board / "nodes" / "1" / "ra" / "RA.LOG"));
  const std::string logged = ReadFile(boardLog);
  for (const char* name : {"KESTROVA.ZIP", "FF.BIN", "BBSLINGO.TXT"})
    EXPECT_NE(logged.find("Downloaded " + std::string(name)), std::string::npos) << logged;
  // The download took the tags: caller 3's next call finds none of them,
  // and the board's log stays as it was.
  ASSERT_TRUE(node.WaitForLog("node 1 ended: ")) << ReadFile(node.log);
  const fs::path kept = node.board / "nodes" / "callers" / "3" / "BBSTAGFL.1";
  EXPECT_EQ(ReadFile(kept).find("BBSLINGO.TXT"), std::string::npos);
  TelnetClient next;
  ASSERT_TRUE(ConnectServed(node, &next, "Main menu")) << next.text;
  EXPECT_EQ(NodeFile(node, 1, "BBSTAGFL.1"), ReadFile(kept));
  EXPECT_EQ(ReadFile(boardLog).substr(0, logged.size()), logged);
}

// The caller uploads a file of byte 255 and one of every byte value with sz
// through the client: the lister's Upload item runs the upload door, whose
// protocol receives them into the board's upload area.
TEST(KvrTelnetd, DebiansTelnetClientUploadsWithSz) {
  if (access("/usr/bin/telnet", X_OK) != 0) GTEST_SKIP() << "telnet is not installed (scripts/install-deps)";
  Node node;
  ASSERT_TRUE(node.Start({})) << "the listener did not start";
  const fs::path outbox = node.root / "outbox";
  fs::create_directories(outbox);
  std::string every;
  for (int i = 0; i < 64 * 256; ++i) every.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  const std::pair<const char*, std::string> kFiles[] = {{"FFUP.BIN", std::string(40000, '\xff')},
                                                        {"EVERY.BIN", every}};
  for (const auto& [name, bytes] : kFiles) ASSERT_TRUE(WriteBytes(outbox / name, bytes));

  TelnetTerminal terminal;
  ASSERT_TRUE(terminal.Start(node.root, node.port));
  ASSERT_TRUE(terminal.WaitFor("Main menu")) << terminal.Tail();
  ASSERT_TRUE(terminal.Type("222\r"));
  ASSERT_TRUE(terminal.WaitFor("private (y/N) ")) << terminal.Tail();
  ASSERT_TRUE(terminal.Type("n"));
  ASSERT_TRUE(terminal.WaitFor("Protocol: ")) << terminal.Tail();
  ASSERT_TRUE(terminal.Type("\r"));
  ASSERT_TRUE(terminal.WaitFor("to abort..")) << terminal.Tail();
  ASSERT_TRUE(terminal.Type("\r"));
  EXPECT_TRUE(terminal.Transfer("\x18" "B01", {"/usr/bin/sz", "-b", "-vv", "FFUP.BIN", "EVERY.BIN"}, outbox,
                                node.root / "sz.log", TelnetTerminal::Attach::kRelayed))
      << "sz: " << ReadFile(node.root / "sz.log");
  for (const auto& [name, bytes] : kFiles) {
    ASSERT_TRUE(terminal.WaitFor("Describe " + std::string(name)))
        << terminal.Tail() << "\nsz: " << ReadFile(node.root / "sz.log");
    ASSERT_TRUE(terminal.Type(std::string("Sent over telnet: ") + name + "\r"));
  }
  ASSERT_TRUE(terminal.WaitFor("Jump on ENTER")) << terminal.Tail();
  ASSERT_TRUE(terminal.Type("\r"));
  ASSERT_TRUE(terminal.WaitFor("Main menu")) << terminal.Tail();

  const std::string list = ReadFile(node.board / "upload" / "FILES.BBS");
  for (const auto& [name, bytes] : kFiles) {
    EXPECT_TRUE(ReadFile(node.board / "upload" / name) == bytes) << name << " differs";
    EXPECT_NE(list.find(std::string("Sent over telnet: ") + name), std::string::npos) << list;
  }
  LeaveAndExpectBinaryBothWays(terminal);
}

}  // namespace
}  // namespace kvr
