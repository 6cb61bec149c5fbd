// End-to-end tests of the telnet node listener on a demo board: a plain
// socket client that speaks telnet itself (negotiation, IAC escaping) and
// Debian's telnet client on a pty. The listener runs on a port the kernel
// picks, on 127.0.0.1 only; every wait is bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/telnet.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kvr {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr int kWaitMs = 10000;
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
  return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// A demo board with the programs installed and a listener running on it.
struct Node {
  fs::path root;
  fs::path board;
  pid_t listener = -1;
  int port = 0;

  // Builds the board and starts kvr_telnetd with `extra` options.
  bool Start(const std::vector<std::string>& extra) {
    char dir[] = "/tmp/kvrtd_XXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    root = dir;
    board = root / "board";
    std::string make = BinDir() + "/kvr_demo_board " + board.string() + " >/dev/null";
    if (std::system(make.c_str()) != 0) return false;
    for (const char* program : {"kvr", "kvr_smoke", "dsz"}) fs::copy_file(BinDir() + "/" + program, board / "prog" / program);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> words = {BinDir() + "/kvr_telnetd", "--board", board.string(), "--port", "0"};
    words.insert(words.end(), extra.begin(), extra.end());
    listener = fork();
    if (listener == 0) {
      dup2(out[1], 1);
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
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

  // A second caller at the same time is node 2, with its own directories.
  TelnetClient second;
  second.fd = Connect(node.port);
  ASSERT_GE(second.fd, 0);
  ASSERT_TRUE(second.WaitFor("Main menu")) << second.text;
  EXPECT_TRUE(fs::is_directory(node.board / "nodes" / "2" / "work"));
  EXPECT_EQ(NodeFile(node, 2, "EXITINFO.BBS").size(), NodeFile(node, 1, "EXITINFO.BBS").size());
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

// The caller runs Debian's rz behind a telnet client of its own (the state
// machine on the client's side) while the node runs dsz sending a file full
// of byte 255, CR, NUL and LF.
TEST(KvrTelnetd, ZmodemThroughTheNodeKeepsEveryByte) {
  Node node;
  std::string file;
  for (int i = 0; i < 40000; ++i) file.push_back(i % 3 == 0 ? '\xff' : "\r\n\0\xff\x18"[i % 5]);
  file += std::string(8192, '\xff');
  const fs::path sent = fs::temp_directory_path() / ("kvrtd_send_" + std::to_string(getpid()) + ".bin");
  ASSERT_TRUE(std::ofstream(sent, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size())));
  struct Removed {
    fs::path path;
    ~Removed() { fs::remove(path); }
  } removeSent{sent};
  ASSERT_TRUE(node.Start({"--program", "prog/dsz", "--", "port", "1", "sz", sent.string()}))
      << "the listener did not start";
  const fs::path received = node.root / "received";
  fs::create_directories(received);

  int tcp = Connect(node.port);
  ASSERT_GE(tcp, 0);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  pid_t rz = fork();
  if (rz == 0) {
    if (chdir(received.c_str()) != 0) _exit(126);
    dup2(pair[1], 0);
    dup2(pair[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execl("/usr/bin/rz", "rz", "-b", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pair[1]);
  TelnetState client;
  client.foldCr = false;
  bool ended = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ended && std::chrono::steady_clock::now() < end) {
    pollfd polled[2] = {{tcp, POLLIN, 0}, {pair[0], POLLIN, 0}};
    poll(polled, 2, 100);
    char buffer[8192];
    if ((polled[0].revents & (POLLIN | POLLHUP)) != 0) {
      ssize_t n = read(tcp, buffer, sizeof buffer);
      if (n > 0) {
        std::string data;
        std::string reply;
        for (ssize_t i = 0; i < n; ++i) TelnetFeed(&client, static_cast<uint8_t>(buffer[i]), &data, &reply);
        EXPECT_TRUE(SendAll(tcp, reply) && SendAll(pair[0], data));
      }
    }
    if ((polled[1].revents & (POLLIN | POLLHUP)) != 0) {
      ssize_t n = read(pair[0], buffer, sizeof buffer);
      if (n > 0) {
        EXPECT_TRUE(SendAll(tcp, TelnetEscape(std::string_view(buffer, static_cast<size_t>(n)))));
      }
    }
    int status = 0;
    ended = waitpid(rz, &status, WNOHANG) == rz;
    if (ended) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  if (!ended) {
    kill(rz, SIGKILL);
    waitpid(rz, nullptr, 0);
  }
  close(pair[0]);
  close(tcp);
  EXPECT_TRUE(ended) << "rz did not finish";
  EXPECT_TRUE(ReadFile(received / sent.filename()) == file) << "the received file differs";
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

}  // namespace
}  // namespace kvr
