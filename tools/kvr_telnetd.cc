// kvr_telnetd: a telnet node listener for a board. Each connection becomes
// one node: a `kvr` session whose line is the caller's raw telnet socket
// (KVR_COM1=telnet:fd:N), run in the node's own directory <board>/nodes/<n>/
// with its BBS directory (RA) ra/ and work directory (KVR_WORK) work/ there.
// A path the board's configuration names relative to the directory the
// doors run in (the protocol table's ra\FILESDWN.LST) is so the node's own.
//
//   kvr_telnetd [--address A] [--port P] [--board DIR] [--nodes N]
//               [--program PATH] [--charset cp437|utf-8]
//               [--first-byte-limit SECONDS] [-- ARGS...]
//
// Defaults: 127.0.0.1, port 2323, the current directory, 4 nodes,
// <board>/prog/kvr with the argument MNU, 30 seconds. Port 0 lets the kernel choose; the
// address in use is printed as "listening on A:P" on standard output.
// --charset sets KVR_COM1_CHARSET for every node: utf-8 serves callers whose
// telnet clients are plain UTF-8 terminals, not BBS terminals (without it the
// nodes inherit the listener's own setting, code page 437 when unset).
// A connection that sends no byte at all within --first-byte-limit (not
// even an answer to the node's telnet negotiation; 0: no limit) is hung up,
// which ends its node's session as any hang-up does and frees the node: the
// listener watches the socket it shares with the node by peeking, so the
// door still reads every byte the caller sends.
// A node's BBS directory links every entry of <board>/ra (the catalogs, the
// activity log, the CD-ROM lists) except the caller's own files: DORINFO1.DEF
// written for COM1, EXITINFO.BBS and the tag files copied from <board>/ra.
// A board whose tag directory is relative ("ra\") so keeps each node's tags
// apart; an absolute one is shared by every node.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "board/exit_info.h"
#include "platform/about.h"
#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/sockets.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

constexpr int kDefaultPort = 2323;
constexpr int kDefaultNodes = 4;
constexpr int kMaxNodes = 250;
constexpr int kDefaultFirstByteLimit = 30;   // seconds
constexpr int kMaxFirstByteLimit = 86400;
constexpr int kPollMs = 500;
constexpr int kLineFdFloor = 3;  // the caller's socket never sits on a standard descriptor

struct Options {
  std::string address = "127.0.0.1";
  int port = kDefaultPort;
  std::string board = ".";
  int nodes = kDefaultNodes;
  std::string program;  // empty: <board>/prog/kvr
  std::string charset;  // KVR_COM1_CHARSET for the nodes; empty: inherited
  int firstByteLimit = kDefaultFirstByteLimit;   // seconds; 0: none
  std::vector<std::string> arguments = {"MNU"};
};

// A node's connection from which no byte has come yet: the listener's copy
// of its socket, watched until the first byte or the deadline.
struct SilentConnection {
  int node = 0;
  int socket = -1;
  int64_t deadlineMs = 0;
};

// The running nodes: pid per node number (index 0 is node 1), 0 when free;
// the connections still silent.
struct Nodes {
  std::vector<pid_t> pids;
  std::vector<SilentConnection> silent;
};

volatile sig_atomic_t gStopSignal = 0;

void OnStop(int signal) { gStopSignal = signal; }

template <typename Call>
auto Retry(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = Retry([&] { return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::optional<int> ParseNumber(const std::string& text, int low, int high) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--") {
      options->arguments.assign(argv + i + 1, argv + argc);
      return true;
    }
    if (i + 1 >= argc) {
      *error = "missing value after " + word;
      return false;
    }
    std::string value = argv[++i];
    if (word == "--address") {
      options->address = value;
    } else if (word == "--port") {
      std::optional<int> port = ParseNumber(value, 0, 65535);
      if (!port) {
        *error = "not a port: " + value;
        return false;
      }
      options->port = *port;
    } else if (word == "--board") {
      options->board = value;
    } else if (word == "--nodes") {
      std::optional<int> nodes = ParseNumber(value, 1, kMaxNodes);
      if (!nodes) {
        *error = "not a node count (1 to " + std::to_string(kMaxNodes) + "): " + value;
        return false;
      }
      options->nodes = *nodes;
    } else if (word == "--program") {
      options->program = value;
    } else if (word == "--charset") {
      if (!ParseCharset(value) || value.empty()) {
        *error = "not a character set (cp437 or utf-8): " + value;
        return false;
      }
      options->charset = value;
    } else if (word == "--first-byte-limit") {
      std::optional<int> seconds = ParseNumber(value, 0, kMaxFirstByteLimit);
      if (!seconds) {
        *error = "not a number of seconds (0 to " + std::to_string(kMaxFirstByteLimit) + "): " + value;
        return false;
      }
      options->firstByteLimit = *seconds;
    } else {
      *error = "unknown option " + word;
      return false;
    }
  }
  return true;
}

// A listening TCP socket on the address and port; -1 with a message.
int Listen(const Options& options, std::string* error, std::string* bound) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options.port));
  if (inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1) {
    *error = "not an IPv4 address: " + options.address;
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
    *error = options.address + ":" + std::to_string(options.port) + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  *bound = options.address + ":" + std::to_string(ntohs(address.sin_port));
  return fd;
}

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The caller's name and security level from the EXITINFO.BBS template.
void CallerFromTemplate(const std::string& exitInfo, std::string* first, std::string* last, int* security) {
  *first = "TELNET";
  *last = "CALLER";
  *security = 10;
  if (exitInfo.size() < exit_info::kSecurity + 2) return;
  auto length = static_cast<size_t>(static_cast<uint8_t>(exitInfo[exit_info::kUserName]));
  std::string name = exitInfo.substr(exit_info::kUserName + 1, std::min(length, exit_info::kNameLength));
  if (!name.empty()) {
    size_t blank = name.find(' ');
    *first = name.substr(0, blank);
    *last = blank == std::string::npos ? std::string() : name.substr(blank + 1);
    for (std::string* part : {first, last})
      for (char& c : *part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  *security = static_cast<uint8_t>(exitInfo[exit_info::kSecurity]) |
              static_cast<uint8_t>(exitInfo[exit_info::kSecurity + 1]) << 8;
}

bool WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string UpperName(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool IsDropFile(const std::string& name) {
  std::string upper = UpperName(name);
  return upper == "EXITINFO.BBS" || (upper.starts_with("DORINFO") && upper.ends_with(".DEF"));
}

// The caller's tag files: each node starts from a copy of the board's, so
// that one caller's tags never reach another node's caller.
bool IsTagFile(const std::string& name) {
  std::string upper = UpperName(name);
  return upper == "BBSTAGFL.1" || upper == "KVR_LST.TAG";
}

// Lays out node `node`'s directory for a new caller from `peer`; a message
// on failure.
bool PrepareNode(const fs::path& board, int node, const std::string& peer, fs::path* nodeDir, std::string* error) {
  std::error_code code;
  const fs::path shared = board / "ra";
  *nodeDir = board / "nodes" / std::to_string(node);
  const fs::path ra = *nodeDir / "ra";
  fs::remove_all(ra, code);
  fs::remove_all(*nodeDir / "work", code);
  if (!fs::create_directories(ra, code) || !fs::create_directories(*nodeDir / "work", code)) {
    *error = "cannot make " + nodeDir->string() + ": " + code.message();
    return false;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(shared, code)) {
    std::string name = entry.path().filename().string();
    if (IsDropFile(name)) continue;
    if (IsTagFile(name)) {
      fs::copy_file(entry.path(), ra / name, code);
      if (code) {
        *error = "cannot copy " + name + ": " + code.message();
        return false;
      }
      continue;
    }
    fs::create_symlink(fs::absolute(entry.path()), ra / name, code);
    if (code) {
      *error = "cannot link " + name + ": " + code.message();
      return false;
    }
  }
  if (code) {
    *error = "cannot read " + shared.string() + ": " + code.message();
    return false;
  }
  std::ifstream in(shared / "EXITINFO.BBS", std::ios::binary);
  std::string exitInfo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) exitInfo.clear();
  if (exitInfo.size() < exit_info::kSecurity + 2) {
    *error = "no EXITINFO.BBS template in " + shared.string();
    return false;
  }
  std::string first;
  std::string last;
  int security = 0;
  CallerFromTemplate(exitInfo, &first, &last, &security);
  std::string dorInfo = CrLfLines({"KESTROVA", "SYSOP", "", "COM1", "38400 BAUD,N,8,1", "0", first, last, peer, "1",
                                   std::to_string(security), "60"});
  if (!WriteFile(ra / "EXITINFO.BBS", exitInfo) || !WriteFile(ra / "DORINFO1.DEF", dorInfo)) {
    *error = "cannot write the drop files in " + ra.string();
    return false;
  }
  return true;
}

std::string PeerText(int fd) {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  char text[INET_ADDRSTRLEN] = "?";
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET)
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return text;
}

// In the child: becomes node `node` for the caller on `socket` and execs
// the session program. Never returns.
[[noreturn]] void RunNode(const Options& options, int node, int socket) {
  signal(SIGPIPE, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setsid();  // no controlling terminal: the session's console is none
  if (socket < kLineFdFloor) {
    int moved = fcntl(socket, F_DUPFD_CLOEXEC, kLineFdFloor);
    if (moved < 0) _exit(1);
    socket = moved;
  }
  fs::path board = fs::absolute(options.board);
  fs::path nodeDir;
  std::string error;
  if (!PrepareNode(board, node, PeerText(socket), &nodeDir, &error)) {
    std::fprintf(stderr, "kvr_telnetd: node %d: %s\n", node, error.c_str());
    SendAll(socket, "This node cannot start; please call again later.\r\n");
    _exit(1);
  }
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
  }
  fcntl(socket, F_SETFD, 0);  // the line is inherited by the session
  // A relative --program is a path in the board.
  std::string program = (board / (options.program.empty() ? "prog/kvr" : options.program)).string();
  const std::string prog = (board / "prog").string();
  const char* path = std::getenv("PATH");
  setenv("KVR_COM1", ("telnet:fd:" + std::to_string(socket)).c_str(), 1);
  if (!options.charset.empty()) setenv("KVR_COM1_CHARSET", options.charset.c_str(), 1);
  setenv("RA", (nodeDir / "ra").c_str(), 1);
  setenv("KVR_WORK", (nodeDir / "work").c_str(), 1);
  setenv("KVR_NODE", std::to_string(node).c_str(), 1);
  setenv("KVR_CONSOLE", "none", 1);
  setenv("KVR_SCREEN_DUMP", (nodeDir / "screen.txt").c_str(), 1);
  setenv("DSZLOG", (nodeDir / "ra" / "DSZ.LOG").c_str(), 1);
  setenv("PATH", (prog + (path != nullptr ? ":" + std::string(path) : std::string())).c_str(), 1);
  if (chdir(nodeDir.c_str()) != 0) _exit(1);
  std::vector<std::string> words = {program};
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  std::fprintf(stderr, "kvr_telnetd: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
  _exit(127);
}

// Stops watching node `node`'s connection (the listener's copy is closed).
void ForgetSilent(Nodes* nodes, int node) {
  std::erase_if(nodes->silent, [&](const SilentConnection& connection) {
    if (connection.node != node) return false;
    close(connection.socket);
    return true;
  });
}

void Reap(Nodes* nodes) {
  for (;;) {
    pid_t pid = waitpid(-1, nullptr, WNOHANG);
    if (pid <= 0) return;
    for (size_t i = 0; i < nodes->pids.size(); ++i) {
      if (nodes->pids[i] != pid) continue;
      nodes->pids[i] = 0;
      ForgetSilent(nodes, static_cast<int>(i) + 1);
    }
  }
}

// A connection that has sent something (or gone) is no longer watched; one
// still silent at its deadline is hung up, and its node ends as after any
// hang-up.
void CheckSilent(const Options& options, Nodes* nodes) {
  const int64_t now = MonotonicMs();
  std::vector<int> done;
  for (const SilentConnection& connection : nodes->silent) {
    PeerSent sent = PeekPeerSent(connection.socket);
    if (sent == PeerSent::kNothing && now < connection.deadlineMs) continue;
    if (sent == PeerSent::kNothing) {
      std::fprintf(stderr, "kvr_telnetd: node %d: no byte within %d s, hung up\n", connection.node,
                   options.firstByteLimit);
      HangUpSocket(connection.socket);
    }
    done.push_back(connection.node);
  }
  for (int node : done) ForgetSilent(nodes, node);
}

// How long the listener may wait for a connection: no longer than the
// poll step, and no later than the first deadline of a silent connection.
int ListenWaitMs(const Nodes& nodes) {
  int64_t wait = kPollMs;
  const int64_t now = MonotonicMs();
  for (const SilentConnection& connection : nodes.silent)
    wait = std::clamp<int64_t>(connection.deadlineMs - now, 0, wait);
  return static_cast<int>(wait);
}

void Accept(const Options& options, int listener, Nodes* nodes) {
  int socket = Retry([&] { return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); });
  if (socket < 0) return;
  int node = 0;
  for (size_t i = 0; i < nodes->pids.size() && node == 0; ++i)
    if (nodes->pids[i] == 0) node = static_cast<int>(i) + 1;
  if (node == 0) {
    SendAll(socket, "All nodes are busy; please call again later.\r\n");
    close(socket);
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(listener);
    RunNode(options, node, socket);
  }
  if (pid > 0) nodes->pids[static_cast<size_t>(node) - 1] = pid;
  else std::fprintf(stderr, "kvr_telnetd: fork: %s\n", std::strerror(errno));
  if (pid > 0 && options.firstByteLimit > 0) {
    nodes->silent.push_back({node, socket, MonotonicMs() + int64_t{options.firstByteLimit} * 1000});
    return;
  }
  close(socket);
}

int Serve(const Options& options) {
  std::string error;
  std::string bound;
  int listener = Listen(options, &error, &bound);
  if (listener < 0) {
    std::fprintf(stderr, "kvr_telnetd: %s\n", error.c_str());
    return 1;
  }
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::printf("listening on %s\n", bound.c_str());
  std::fflush(stdout);
  Nodes nodes;
  nodes.pids.assign(static_cast<size_t>(options.nodes), 0);
  while (gStopSignal == 0) {
    // The silent connections wake the wait too, with their first byte.
    std::vector<pollfd> polled = {{listener, POLLIN, 0}};
    for (const SilentConnection& connection : nodes.silent) polled.push_back({connection.socket, POLLIN | POLLRDHUP, 0});
    int ready = poll(polled.data(), polled.size(), ListenWaitMs(nodes));
    Reap(&nodes);
    CheckSilent(options, &nodes);
    if (ready > 0 && (polled[0].revents & POLLIN) != 0) Accept(options, listener, &nodes);
  }
  close(listener);
  // Ending the listener hangs every node up, as a BBS going down does.
  for (pid_t pid : nodes.pids)
    if (pid > 0) kill(pid, SIGHUP);
  for (pid_t pid : nodes.pids)
    if (pid > 0) Retry([&] { return waitpid(pid, nullptr, 0); });
  return 0;
}

}  // namespace
}  // namespace kvr

int main(int argc, char** argv) {
  static constexpr kvr::ProgramAbout kAbout = {
      "kvr_telnetd", "a telnet node listener that serves a Kestrova board",
      "Usage: kvr_telnetd [--address A] [--port P] [--board DIR] [--nodes N]\n"
      "                   [--program PATH] [--charset cp437|utf-8] [-- ARGS...]\n"
      "  each connection one node running <board>/prog/kvr MNU (or PATH ARGS)\n"};
  if (std::optional<int> answered = kvr::AnswerHelpOrVersion(argc, argv, kAbout)) return *answered;
  kvr::Options options;
  std::string error;
  if (!kvr::ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "kvr_telnetd: %s\nusage: kvr_telnetd [--address A] [--port P] [--board DIR] [--nodes N] "
                         "[--program PATH] [--charset cp437|utf-8] [--first-byte-limit SECONDS] [-- ARGS...]\n",
                 error.c_str());
    return 2;
  }
  return kvr::Serve(options);
}
