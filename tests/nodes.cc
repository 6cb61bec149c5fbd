// The multi-node board and the scripted steps of its sessions; see nodes.h.
#include "tests/nodes.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "board/node_view.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace kvr::harness {

namespace fs = std::filesystem;

namespace {

std::string Screen(const Caller& caller) { return "\n--- the caller's screen ---\n" + ScreenText(caller); }

}  // namespace

// Makes the node's view first, since the drop files are written through its paths. `node` stays
// untouched if either of those calls fails; a failure to make the caller's directory comes after
// its fields are set.
bool PrepareNode(const Board& board, int number, const kvr::ExitInfoImage& exitInfo, Node* node,
                 std::string* error) {
  kvr::NodeView view;
  if (!kvr::MakeNodeView(board.root, number, kNodeTagDir, &view, error)) return false;
  std::string dorInfo;
  for (const std::string& line : DorInfoLines("COM1")) dorInfo += line + "\r\n";
  if (!kvr::WriteNodeDropFiles(view, dorInfo, exitInfo, error)) return false;
  node->number = number;
  node->dir = view.dir;
  node->raDir = view.raDir;
  node->workDir = view.workDir;
  node->tagDir = view.tagDir;
  node->callerDir = view.dir + "/caller";
  std::error_code code;
  // create_directories also returns false for a directory that already exists, so a node can be
  // prepared just once on a board.
  if (!fs::create_directories(node->callerDir, code)) {
    *error = "cannot make " + node->callerDir + ": " + code.message();
    return false;
  }
  return true;
}

ProgramSpec NodeSpec(const Board& board, const Node& node, std::string_view program, Caller* caller,
                     std::vector<std::string> args) {
  // Starts from the settings of a single-node door, then points each per-node path at this node,
  // so that doors running at once don't write the same log or screen dump.
  ProgramSpec spec = DoorSpec(board, program, std::move(args));
  spec.directory = node.dir;
  SetEnvironment(&spec, "RA", node.raDir);
  SetEnvironment(&spec, "KVR_WORK", node.workDir);
  SetEnvironment(&spec, "KVR_NODE", std::to_string(node.number));
  SetEnvironment(&spec, "KVR_SCREEN_DUMP", node.dir + "/screen.txt");
  SetEnvironment(&spec, "DSZLOG", node.raDir + "/DSZ.LOG");
  AttachLine(&spec, 0, caller);
  return spec;
}

// `from` must not exceed the raw log's size, as substr throws past the end. A `text` that runs
// across a line end may be missed, since finished lines and the open last line are counted apart.
std::string WaitShown(Caller* caller, std::string_view text, int timeoutMs, size_t count, size_t from) {
  // The raw log only grows: each look strips only what came after the last
  // line end it saw (no control sequence spans a line end).
  size_t checked = from;
  // Matches in finished lines only. With `count` 2, one match in finished lines and one in an
  // unfinished prompt give 1 + 1 and end the wait.
  size_t seen = 0;
  auto shown = [&](const Caller& c) {
    size_t upTo = c.raw.rfind('\n');
    if (upTo != std::string::npos && upTo + 1 > checked) {
      seen += Count(StripControls(std::string_view(c.raw).substr(checked, upTo + 1 - checked)), text);
      checked = upTo + 1;
    }
    // The open line's matches are not added to `seen`, because the next look strips and counts
    // that line again.
    return seen + Count(StripControls(std::string_view(c.raw).substr(checked)), text) >= count;
  };
  if (WaitFor(caller, shown, timeoutMs)) return "";
  return "never saw \"" + std::string(text) + "\" (" + std::to_string(count) + " times)" + Screen(*caller);
}

std::string AnswerAt(Caller* caller, std::string_view text, std::string_view keys, int timeoutMs, size_t count,
                     size_t from) {
  if (std::string failure = WaitShown(caller, text, timeoutMs, count, from); !failure.empty()) return failure;
  return Send(caller, keys) ? "" : "the line was gone typing at \"" + std::string(text) + "\"";
}

std::string ReceiveWithRz(Caller* caller, const std::string& dir, const std::string& log, std::string_view doneText,
                          int timeoutMs) {
  // Checked only between rz runs, and each rz may itself take timeoutMs, so a call can last about
  // twice that.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int sessions = 0;
  const int flags = fcntl(caller->callerFd, F_GETFL);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline)
      return "no end of the transfer after " + std::to_string(sessions) + " files";
    // Both searches below see at most the first 4096 unread bytes.
    char peek[4096];
    // Peeking leaves the bytes in the socket, so rz still gets the header that starts its session
    // and the caller's log still gets the door's text. recv needs the line to be a socket. With
    // nothing waiting, n is -1 and the view is empty.
    ssize_t n = recv(caller->callerFd, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return "the door hung up during the transfer";
    std::string_view waiting(peek, n > 0 ? static_cast<size_t>(n) : 0);
    // The start of a ZMODEM hex header of type 00, the sender's request to begin. The literal is
    // split because B and 0 are hex digits and would be read as part of the \x escape.
    if (waiting.find("\x18" "B00") != std::string_view::npos) {
      // rz needs a blocking line, as the door's protocol does.
      fcntl(caller->callerFd, F_SETFL, flags & ~O_NONBLOCK);
      kvr::ChildSpec rz;
      rz.path = "/usr/bin/rz";
      rz.argv = {"rz", "-b", "-y"};
      rz.directory = dir;
      rz.input = {kvr::ChildStreamKind::kDescriptor, caller->callerFd, {}};
      rz.output = {kvr::ChildStreamKind::kDescriptor, caller->callerFd, {}};
      rz.error = {kvr::ChildStreamKind::kAppendFile, -1, log};
      rz.timeLimitMs = timeoutMs;
      kvr::ChildResult result = kvr::RunChild(rz);
      // Restored before the result is judged, so a failed rz also leaves the line as it was.
      fcntl(caller->callerFd, F_SETFL, flags);
      if (result.end != kvr::ChildEnd::kExited || result.exitCode != 0)
        return "rz failed (exit " + std::to_string(result.exitCode) + "): " + ReadFileText(log).value_or("");
      ++sessions;
      continue;
    }
    // The door's screen comes back with `doneText`; anything else waiting
    // (the line ends written before the protocol started) is rz's to skip.
    if (StripControls(waiting).find(doneText) != std::string::npos) return "";
    kvr::WaitForInput({caller->callerFd}, 100);
  }
}

std::string SendWithSz(Caller* caller, const std::string& dir, const std::vector<std::string>& files,
                       int timeoutMs) {
  ProgramSpec sz;
  sz.argv = {"/usr/bin/sz", "-b", "-q"};
  sz.argv.insert(sz.argv.end(), files.begin(), files.end());
  sz.directory = dir;
  sz.stdioFd = caller->callerFd;
  // lrzsz gives up at once on a non-blocking line; the caller's pump wants one.
  const int flags = fcntl(caller->callerFd, F_GETFL);
  // O_NONBLOCK belongs to the open file description, which sz shares, so changing it here changes
  // it for sz too.
  fcntl(caller->callerFd, F_SETFL, flags & ~O_NONBLOCK);
  Running sender;
  std::string error;
  if (!StartProgram(sz, &sender, &error)) {
    fcntl(caller->callerFd, F_SETFL, flags);
    return error;
  }
  ProcessEnd end = WaitProgram(&sender, timeoutMs);
  fcntl(caller->callerFd, F_SETFL, flags);
  if (end == Exited(0)) return "";
  std::ostringstream text;
  text << "sz ended with " << end;
  return text.str();
}

// Each thread writes only its own slot and the slots are read after every join, so no lock is
// needed. An exception leaving `session` would end the whole test program.
std::vector<std::string> RunAtOnce(int count, const std::function<std::string(int)>& session) {
  std::vector<std::string> results(static_cast<size_t>(count));
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] { results[static_cast<size_t>(i)] = session(i); });
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> failures;
  for (int i = 0; i < count; ++i)
    if (!results[static_cast<size_t>(i)].empty())
      failures.push_back("session " + std::to_string(i) + ": " + results[static_cast<size_t>(i)]);
  return failures;
}

std::vector<std::string> FilesUnder(const std::string& root) {
  std::vector<std::string> files;
  std::error_code error;
  // An error ends the walk, so a missing `root` gives an empty list.
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    if (it->is_regular_file() && !it->is_symlink()) files.push_back(fs::relative(it->path(), root).string());
  return files;
}

int32_t NodeCounter(const Node& node, size_t offset) {
  std::optional<std::vector<uint8_t>> record = ReadFileBytes(node.raDir + "/EXITINFO.BBS");
  // The size is checked before reading at `offset`; a missing file gives -1 too.
  return record && record->size() == kvr::kExitInfoSize ? kvr::GetI32(*record, offset) : -1;
}

}  // namespace kvr::harness
