// The telnet node listener; see telnet_node.h. The listener accepts and
// watches; each node is a process of its own that makes the node's view,
// runs the session program on the caller's socket and, when it has ended
// however it ended, keeps the caller's tags.
#include "tools/telnet_node.h"

#include <algorithm>
#include <optional>

#include "board/exit_info.h"
#include "board/node_view.h"
#include "platform/bytes.h"
#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/host_files.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/sockets.h"
#include "platform/text.h"

namespace kvr {
namespace {

constexpr int kMaxNodes = 250;
constexpr int kMaxFirstByteLimit = 86400;
constexpr int kMaxCallerRecord = 999999;
constexpr int kPollMs = 500;

// One event of the listener or a node on standard error, in the form a
// system log takes it.
void Log(const std::string& text) {
  WriteStandardStream(2, "kvr_telnetd[" + std::to_string(ProcessId()) + "]: " + text + "\n");
}

// What every node is started with, worked out once.
struct NodeContext {
  const TelnetOptions* options = nullptr;
  std::string board;       // absolute
  std::string program;     // absolute
  std::string programDir;  // where the doors find KVR.CFG, first on the session's PATH
  std::string inheritedPath;  // the listener's PATH, after programDir on the session's
};

// A node's connection from which no byte has come yet: the listener's copy
// of its socket, watched until the first byte or the deadline.
struct SilentConnection {
  int node = 0;
  int socket = -1;
  std::string peer;
  int64_t deadlineMs = 0;
};

// The running nodes: pid per node number (index 0 is node 1), 0 when free;
// the connections still silent.
struct Nodes {
  std::vector<int> pids;
  std::vector<SilentConnection> silent;
};

// "1 node", "4 nodes".
std::string NodeCount(size_t count) { return std::to_string(count) + (count == 1 ? " node" : " nodes"); }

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

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The caller's name and security level from the EXITINFO.BBS template.
void CallerFromTemplate(Bytes exitInfo, std::string* first, std::string* last, int* security) {
  *first = "TELNET";
  *last = "CALLER";
  *security = 10;
  if (exitInfo.size() < exit_info::kSecurity + 2) return;
  std::string name = GetShortString(exitInfo, exit_info::kUserName, exit_info::kNameLength);
  if (!name.empty()) {
    size_t blank = name.find(' ');
    *first = UpperCase(name.substr(0, blank));
    *last = blank == std::string::npos ? std::string() : UpperCase(name.substr(blank + 1));
  }
  *security = GetU16(exitInfo, exit_info::kSecurity);
}

// Lays out node `node`'s view for the caller from `peerAddress` and puts
// the caller's kept tags in; a message on failure.
bool PrepareNode(const NodeContext& context, int node, const std::string& peerAddress, NodeView* view,
                 std::string* error) {
  if (!MakeNodeView(context.board, node, ConfiguredTagDir(context.programDir), view, error)) return false;
  const std::string shared = context.board + "/ra";
  std::vector<uint8_t> exitInfo;
  int code = 0;
  if (!ReadFileBytes(HostPath(shared + "/EXITINFO.BBS"), &exitInfo, &code) ||
      exitInfo.size() < exit_info::kSecurity + 2) {
    *error = "no EXITINFO.BBS template in " + shared;
    return false;
  }
  std::string first;
  std::string last;
  int security = 0;
  CallerFromTemplate(exitInfo, &first, &last, &security);
  std::string dorInfo = CrLfLines({"KESTROVA", "SYSOP", "", "COM1", "38400 BAUD,N,8,1", "0", first, last, peerAddress,
                                   "1", std::to_string(security), "60"});
  return WriteNodeDropFiles(*view, dorInfo, exitInfo, error) &&
         RestoreCallerTags(context.board, *view, context.options->callerRecord, error);
}

// The node process: node `node` for the caller on `connection`, from the
// view's making to the caller's tags kept after the session; the exit code
// is the session's.
int RunNode(const NodeContext& context, int node, const AcceptedConnection& connection) {
  const TelnetOptions& options = *context.options;
  const std::string name = "node " + std::to_string(node);
  // The caller's socket never sits on a standard descriptor.
  int socket = connection.fd > 2 ? connection.fd : DuplicateDescriptor(connection.fd);
  if (socket < 0) return 1;
  NodeView view;
  std::string error;
  if (!PrepareNode(context, node, connection.address, &view, &error)) {
    Log(name + " cannot start: " + error);
    SendOnSocket(socket, "This node cannot start; please call again later.\r\n");
    return 1;
  }
  ChildSpec spec;
  spec.path = context.program;
  spec.argv = {context.program};
  spec.argv.insert(spec.argv.end(), options.arguments.begin(), options.arguments.end());
  spec.environment = NodeEnvironment(view, context.programDir, context.inheritedPath);
  spec.environment.push_back({"KVR_COM1", "telnet:fd:" + std::to_string(socket)});
  spec.environment.push_back({"KVR_CONSOLE", "none"});
  spec.environment.push_back({"KVR_SCREEN_DUMP", view.dir + "/screen.txt"});
  if (!options.charset.empty()) spec.environment.push_back({"KVR_COM1_CHARSET", options.charset});
  spec.input.kind = ChildStreamKind::kNullDevice;
  spec.output.kind = ChildStreamKind::kNullDevice;
  spec.inheritedFds = {socket};
  spec.directory = view.dir;
  spec.passEndSignals = true;  // the listener's hang-up reaches the session; the tags are kept after it
  const int64_t started = MonotonicMs();
  ChildResult result = RunChild(spec);
  const std::string after = " after " + std::to_string((MonotonicMs() - started) / 1000) + " s";
  if (!SaveCallerTags(context.board, view, options.callerRecord, &error)) Log(name + ": " + error);
  switch (result.end) {
    case ChildEnd::kExited:
      Log(name + " ended: exit code " + std::to_string(result.exitCode) + after);
      return result.exitCode;
    case ChildEnd::kSignaled:
      Log(name + " ended: signal " + std::to_string(result.signal) + after);
      return 128 + result.signal;
    case ChildEnd::kNotStarted:
    case ChildEnd::kStreamFailed:
      break;
  }
  Log(name + " cannot start: cannot run " + context.program + ": " + OsErrorText(result.error));
  return 127;
}

// Stops watching node `node`'s connection (the listener's copy is closed).
void ForgetSilent(Nodes* nodes, int node) {
  std::erase_if(nodes->silent, [&](const SilentConnection& connection) {
    if (connection.node != node) return false;
    CloseDescriptor(connection.socket);
    return true;
  });
}

void Reap(Nodes* nodes) {
  while (std::optional<EndedProcess> ended = ReapEndedProcess()) {
    for (size_t i = 0; i < nodes->pids.size(); ++i) {
      if (nodes->pids[i] != ended->pid) continue;
      nodes->pids[i] = 0;
      ForgetSilent(nodes, static_cast<int>(i) + 1);
    }
  }
}

// A connection that has sent something (or gone) is no longer watched; one
// still silent at its deadline is hung up, and its node ends as after any
// hang-up.
void CheckSilent(const TelnetOptions& options, Nodes* nodes) {
  const int64_t now = MonotonicMs();
  std::vector<int> done;
  for (const SilentConnection& connection : nodes->silent) {
    PeerSent sent = PeekPeerSent(connection.socket);
    if (sent == PeerSent::kNothing && now < connection.deadlineMs) continue;
    if (sent == PeerSent::kNothing) {
      Log("node " + std::to_string(connection.node) + ": no byte from " + connection.peer + " within " +
          std::to_string(options.firstByteLimit) + " s, hung up");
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

void Accept(const NodeContext& context, int listener, Nodes* nodes) {
  std::optional<AcceptedConnection> connection = AcceptConnection(listener);
  if (!connection) return;
  const std::string peer = connection->address + ":" + std::to_string(connection->port);
  int node = 0;
  for (size_t i = 0; i < nodes->pids.size() && node == 0; ++i)
    if (nodes->pids[i] == 0) node = static_cast<int>(i) + 1;
  if (node == 0) {
    Log("connection from " + peer + " turned away: all " + NodeCount(nodes->pids.size()) + " busy");
    SendOnSocket(connection->fd, "All nodes are busy; please call again later.\r\n");
    CloseDescriptor(connection->fd);
    return;
  }
  Log("connection from " + peer + " on node " + std::to_string(node));
  int error = 0;
  // The node process keeps only the caller's socket of ours: neither the
  // listening socket nor another node's connection. It does not outlive the
  // listener: however the listener ends, the node gets SIGHUP and hangs its
  // caller up as at a stop, so a restarted listener never hands out a node
  // whose call still runs.
  int pid = StartProcess([&] { return RunNode(context, node, *connection); }, {connection->fd}, true, true,
                         &error);
  if (pid < 0) {
    Log("node " + std::to_string(node) + " cannot start: " + OsErrorText(error));
    SendOnSocket(connection->fd, "This node cannot start; please call again later.\r\n");
  } else {
    nodes->pids[static_cast<size_t>(node) - 1] = pid;
  }
  if (pid > 0 && context.options->firstByteLimit > 0) {
    nodes->silent.push_back(
        {node, connection->fd, peer, MonotonicMs() + int64_t{context.options->firstByteLimit} * 1000});
    return;
  }
  CloseDescriptor(connection->fd);
}

}  // namespace

bool ParseTelnetOptions(const std::vector<std::string>& args, TelnetOptions* options, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") {
      options->arguments.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      return true;
    }
    if (i + 1 >= args.size()) {
      *error = "missing value after " + word;
      return false;
    }
    const std::string& value = args[++i];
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
    } else if (word == "--caller-record") {
      std::optional<int> record = ParseNumber(value, 1, kMaxCallerRecord);
      if (!record) {
        *error = "not a user record number (1 to " + std::to_string(kMaxCallerRecord) + "): " + value;
        return false;
      }
      options->callerRecord = static_cast<uint32_t>(*record);
    } else {
      *error = "unknown option " + word;
      return false;
    }
  }
  return true;
}

int ServeTelnetNodes(const TelnetOptions& options, const Environment& env) {
  std::string error;
  std::string bound;
  int listener = ListenTcp(options.address, options.port, &bound, &error);
  if (listener < 0) {
    Log(error);
    return 1;
  }
  InstallEndSignals();
  NodeContext context;
  context.options = &options;
  context.board = AbsolutePath(options.board);
  // A relative --program is a path in the board.
  const std::string program = options.program.empty() ? "prog/kvr" : options.program;
  context.program = program.starts_with('/') ? program : context.board + "/" + program;
  context.programDir = ParentDirectory(context.program);
  context.inheritedPath = env.path.value_or("");

  WriteStandardStream(1, "listening on " + bound + "\n");
  Log("listening on " + bound + " for " + NodeCount(static_cast<size_t>(options.nodes)) + " on " + context.board);
  Nodes nodes;
  nodes.pids.assign(static_cast<size_t>(options.nodes), 0);
  while (PendingEndSignal() == 0) {
    // The silent connections wake the wait too, with their first byte.
    std::vector<int> watched;
    for (const SilentConnection& connection : nodes.silent) watched.push_back(connection.socket);
    bool waiting = WaitForConnection(listener, watched, ListenWaitMs(nodes));
    Reap(&nodes);
    CheckSilent(options, &nodes);
    if (waiting) Accept(context, listener, &nodes);
  }
  CloseDescriptor(listener);
  Log("stopping on signal " + std::to_string(PendingEndSignal()) + ": every node hung up");
  // Ending the listener hangs every node up, as a BBS going down does.
  for (int pid : nodes.pids) HangUpProcess(pid);
  for (int pid : nodes.pids)
    if (pid > 0) WaitForProcess(pid);
  return 0;
}

}  // namespace kvr
