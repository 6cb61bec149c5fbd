// Child programs; see run_program.h. The program search and the parameter
// text are worked on as path texts and code page 437 bytes; only the final
// names become host paths, at the point where the child is started.
#include "door/run_program.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "door/serial.h"
#include "door/session.h"
#include "platform/files.h"
#include "platform/line.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace kvr {
namespace {

// Looks the command interpreter up once per run and keeps it in the session.
void FindInterpreter(DoorSession& session) {
  if (session.interpreterLookedUp) return;
  session.interpreterLookedUp = true;
  const std::string path = session.env.path.value_or("");
  std::string name, arguments;
  SplitComspec(session.env.comspec.value_or(""), &name, &arguments);
  FoundProgram found;
  if (!name.empty() && FindProgram(name, path, &found) == 0 && found.kind == ProgramKind::kProgram) {
    session.interpreterPath = AbsoluteHostPath(found.name, RelativeJoin::kAsMapped);
    session.interpreterArguments = arguments;
    return;
  }
  if (FindProgram("COMMAND.COM", path, &found) == 0 && found.kind == ProgramKind::kProgram) {
    session.interpreterPath = AbsoluteHostPath(found.name, RelativeJoin::kAsMapped);
    session.interpreterArguments.clear();
  }
}

ChildStream RedirectedStream(const std::string& name, ChildStreamKind kind) {
  if (IsNullDeviceName(name)) return {ChildStreamKind::kNullDevice, -1, {}};
  return {kind, -1, HostPath(name)};
}

uint16_t ResultOf(const ChildResult& result) {
  switch (result.end) {
    case ChildEnd::kExited:
      return static_cast<uint16_t>(kRunNormal | (result.exitCode & 0xFF));
    case ChildEnd::kSignaled:
      // The signal stands in the low byte, so a caller that looks only at
      // the exit code sees a failure.
      return static_cast<uint16_t>((IsInterruptSignal(result.signal) ? kRunBreak : kRunCriticalError) |
                                   (result.signal & 0xFF));
    case ChildEnd::kNotStarted:
      return static_cast<uint16_t>(kRunNotStarted | (result.error & 0xFF));
    case ChildEnd::kStreamFailed:
      return kRunRedirectionError;
  }
  return kRunNotStarted;
}

// The line's child setting with the descriptor `from` renumbered `to`: the
// "fd:N" in it is replaced, a "telnet:" in front and anything after it kept.
std::string RenumberedLineSetting(std::string_view setting, int from, int to) {
  const std::string number = "fd:" + std::to_string(from);
  for (size_t at = setting.find(number); at != std::string_view::npos; at = setting.find(number, at + 1)) {
    size_t end = at + number.size();
    bool wholeToken = (at == 0 || setting[at - 1] == ':') && (end == setting.size() || setting[end] < '0' ||
                                                               setting[end] > '9');
    if (wholeToken)
      return std::string(setting.substr(0, at)) + "fd:" + std::to_string(to) + std::string(setting.substr(end));
  }
  return "fd:" + std::to_string(to);
}

// What a transfer door's child is told. An ending signal of the door's own
// (a hang-up from its terminal or the BBS, a stop request) is passed on to
// every child, so that no protocol, archiver or virus checker holds up the
// door's end; once noted, no further child starts. The caller's line is
// watched when the caller is there as the child starts: a protocol still
// running a moment after a hang-up gets SIGHUP, then SIGKILL, and the door
// goes on to settle what was transferred. While the results are settled
// (carrierWatch off) a hang-up is expected and must not cut short the check
// of the files that came, so the command in hand gets
// the session's settling notice before it is told. The lister's children are
// programs of this system that watch the line themselves, and a transfer
// door must not be cut short by a signal before it has settled its results.
void WatchLine(DoorSession& session, ChildSpec* spec) {
  if (session.program == DoorProgram::kLister) return;
  spec->passEndSignals = true;
  if (session.local || session.line.readFd < 0 || !LineCarrier(&session.line)) return;
  spec->hangUpFd = session.line.readFd;
  spec->lineAlive = [&session] { return LineCarrier(&session.line); };
  spec->hangUpNoticeMs = session.carrierWatch ? session.protocolNoticeMs : session.settlingNoticeMs;
}

}  // namespace

int SettlingNoticeFromText(const char* text) {
  std::optional<int64_t> seconds = SettingNumber(text != nullptr ? text : "");
  // A notice past INT_MAX milliseconds (24 days) is as good as none.
  if (!seconds || *seconds == 0) return kSettlingHangUpNoticeMs;
  return static_cast<int>(std::min<int64_t>(*seconds * 1000, INT32_MAX));
}

uint16_t RunProgram(DoorSession& session, std::string_view program, std::string_view parameters,
                    uint16_t swapOptions, uint16_t neededMemory, bool newEnvironment) {
  (void)swapOptions;
  (void)neededMemory;
  (void)newEnvironment;
  std::string text(parameters);
  std::string path;
  if (program.empty()) {
    FindInterpreter(session);
    if (session.interpreterPath.empty()) return kRunNoInterpreter;
    text = JoinText(session.interpreterArguments, text);
    path = session.interpreterPath;
  } else {
    FoundProgram found;
    const std::string searchPath = session.env.path.value_or("");
    if (uint16_t failure = FindProgram(program, searchPath, &found); failure != 0) return failure;
    if (found.kind == ProgramKind::kBatch) {
      FindInterpreter(session);
      if (session.interpreterPath.empty()) return kRunNoInterpreter;
      text = JoinText(JoinText(session.interpreterArguments + "/c " + found.name, " "), text);
      path = session.interpreterPath;
    } else {
      path = AbsoluteHostPath(found.name, RelativeJoin::kAsMapped);
      FindInterpreter(session);
    }
  }

  Redirections redirections;
  std::string rest;
  if (!SplitRedirections(text, &rest, &redirections)) return kRunRedirectionError;

  ChildSpec spec;
  spec.path = path;
  spec.argv.push_back(path);
  spec.environment = session.childEnvironment;
  // The interpreter maps the path texts of its command line itself.
  bool interpreter = path == session.interpreterPath;
  for (std::string& word : SplitArguments(rest))
    spec.argv.push_back(!interpreter && IsDosPathText(word) ? HostPath(word) : std::move(word));

  ChildStream console = session.terminal.fd >= 0 ? ChildStream{ChildStreamKind::kDescriptor, session.terminal.fd, {}}
                                                 : ChildStream{ChildStreamKind::kNullDevice, -1, {}};
  spec.input = redirections.input ? RedirectedStream(*redirections.input, ChildStreamKind::kReadFile) : console;
  spec.output = redirections.output
                    ? RedirectedStream(*redirections.output, redirections.appendOutput ? ChildStreamKind::kAppendFile
                                                                                     : ChildStreamKind::kCreateFile)
                    : console;
  spec.error = redirections.error
                   ? RedirectedStream(*redirections.error, redirections.appendError ? ChildStreamKind::kAppendFile
                                                                                   : ChildStreamKind::kCreateFile)
                   : console;

  // The caller's line, open or released, reaches the child as its KVR_COMn;
  // a line on our standard descriptors is handed over under another number,
  // since the child's own standard streams are the console.
  int lineCopy = -1;
  if (session.line.readFd >= 0) {
    std::string value = LineChildSpec(session.line);
    int lineFd = LineInheritedFd(session.line);
    if (lineFd >= 0 && lineFd <= 2) {
      lineCopy = DuplicateDescriptor(lineFd);
      if (lineCopy >= 0) value = RenumberedLineSetting(value, lineFd, lineCopy);
      lineFd = lineCopy;
    }
    if (lineFd >= 0) spec.inheritedFds.push_back(lineFd);
    spec.environment.emplace_back("KVR_COM" + std::to_string(session.line.port + 1), value);
  } else {
    // No caller's line (a local session): the child is told so on every
    // port, so that neither a protocol nor a door it starts opens one.
    for (int port = 1; port <= 4; ++port)
      spec.environment.emplace_back("KVR_COM" + std::to_string(port), std::string(kNoLineSetting));
  }
  WatchLine(session, &spec);

  DoorFlush(session);
  TerminalSuspend(&session.terminal);
  ChildResult result = RunChild(spec);
  TerminalResume(&session.terminal);
  TerminalRender(&session.terminal, session.screen);
  if (lineCopy >= 0) CloseDescriptor(lineCopy);
  return ResultOf(result);
}

}  // namespace kvr
