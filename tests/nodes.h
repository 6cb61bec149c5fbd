// A multi-node board for the tests that run many sessions at once: each node
// is laid out by the board's own node view (board/node_view, as the telnet
// node and kvr_door lay it out: <root>/nodes/<n> with its BBS directory,
// work directory and tag directory) and gets the caller's download directory. Scripted steps return "" or what went wrong,
// so that they can run on threads of their own; times are milliseconds.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "board/exit_info.h"
#include "tests/harness/board.h"
#include "tests/harness/caller.h"
#include "tests/harness/runner.h"
#include "tests/harness/text.h"

namespace kvr::harness {

// The paths of one node of a board.
struct Node {
  int number = 0;
  std::string dir;         // <root>/nodes/<n>: the doors' current directory
  std::string raDir;       // <dir>/ra: RA, DSZ.LOG, the drop files
  std::string workDir;     // <dir>/work: KVR_WORK
  std::string tagDir;      // <dir>/TAGS: the tag directory "TAGS" of KVR.CFG, seen from <dir>
  std::string callerDir;   // <dir>/caller: where the caller's rz puts what it receives, sz sends from
};

// The tag directory text for KVR.CFG that makes every node's tag file its
// own: relative, so it resolves in the node's current directory.
constexpr std::string_view kNodeTagDir = "TAGS";

// Lays out node `number` for a caller with the record `exitInfo`, its tag
// directory kNodeTagDir (which the board's KVR.CFG names); false with a
// message. The shared BBS directory must already hold the files that the
// nodes share (FILES.RA).
bool PrepareNode(const Board& board, int number, const kvr::ExitInfoImage& exitInfo, Node* node,
                 std::string* error);

// A door of the board run on the node: DoorSpec with the node's RA,
// KVR_WORK, KVR_NODE, DSZLOG and screen dump, from the node's directory,
// the caller on COM1.
ProgramSpec NodeSpec(const Board& board, const Node& node, std::string_view program, Caller* caller,
                     std::vector<std::string> args = {});

// Waits until the caller has seen `text` (controls stripped) `count` times
// since the raw log held `from` bytes; "" or a message with the caller's screen.
std::string WaitShown(Caller* caller, std::string_view text, int timeoutMs, size_t count = 1, size_t from = 0);

// Waits for `text` to be shown `count` times since `from`, then types `keys`.
std::string AnswerAt(Caller* caller, std::string_view text, std::string_view keys, int timeoutMs, size_t count = 1,
                     size_t from = 0);

// Plays the caller's terminal while the door's protocol sends: Debian's rz
// in `dir` for every ZMODEM session opened (its messages appended to
// `log`), until the door shows `doneText` after the protocol. Nothing the
// door sent is read here but by rz, so the caller's log misses nothing after it.
std::string ReceiveWithRz(Caller* caller, const std::string& dir, const std::string& log, std::string_view doneText,
                          int timeoutMs);

// Debian's sz sending `files` from `dir` to the door's protocol.
std::string SendWithSz(Caller* caller, const std::string& dir, const std::vector<std::string>& files,
                       int timeoutMs);

// Runs `session(i)` for i = 0 .. count-1, each on a thread of its own, all
// at once; the messages of those that failed, prefixed with their number.
std::vector<std::string> RunAtOnce(int count, const std::function<std::string(int)>& session);

// Every regular file under `root` (links not followed), as paths relative to it.
std::vector<std::string> FilesUnder(const std::string& root);

// The caller's 32-bit counter at `offset` of the node's EXITINFO.BBS; -1
// when the record is not whole.
int32_t NodeCounter(const Node& node, size_t offset);

}  // namespace kvr::harness
