// kvr_door; see door_launcher.h.
#include "tools/door_launcher.h"

#include <optional>

#include "board/exit_info.h"
#include "board/linux_drop_files.h"
#include "board/node_view.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/descriptors.h"
#include "platform/files.h"
#include "platform/host_files.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/text.h"

namespace kvr {
namespace {

// Runs one door for one caller. The arguments become options, the drop file becomes a DropCaller,
// and from these come the door's environment, the node's view with its drop files, and the
// caller's tags. The door starts only when all of this has worked; afterwards the tags, the call
// date and, on request, the DOOR.SYS counters are kept. A wrong command line ends with 2 and a
// failed preparation goes through Refuse, while a failure to keep something after the door leaves
// the exit code as it is.
constexpr size_t kDropFileLimit = 64 * 1024;
constexpr std::string_view kUsage =
    "usage: kvr_door [--board DIR] [--door32 FILE | --doorsys FILE] [--line telnet|raw|stdio]\n"
    "                [--charset cp437|utf-8] [--write-back] kvr|kvr_down|kvr_up [WORDS...]\n";

// An empty path gives the current directory. Trailing slashes are removed because callers append
// "/ra/..." to the result, but a lone "/" stays: "/bbs//" gives "/bbs".
std::string Absolute(const std::string& path) {
  if (path.empty()) return CurrentDirectory();
  std::string absolute = path.starts_with('/') ? path : CurrentDirectory() + "/" + path;
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

// One message on stderr and in the board's RA.LOG; the exit code 1.
int Refuse(const std::string& boardDir, const std::string& message) {
  WriteStandardStream(2, "kvr_door: " + message + "\n");
  std::string line = JoinText("> " + DateString() + " " + TimeString() + " KVR_DOOR ", message) + "\r\n";
  // The result of the append is not looked at: the message is already on stderr, and the exit code
  // is 1 either way.
  int error = 0;
  AppendFileBytes(HostPath(boardDir + "/ra/RA.LOG"), AsBytes(line), &error);
  return 1;
}

}  // namespace

// Fills a local copy and moves it out only at the end, so a failed parse leaves *options
// untouched. The first word without "--" is the program; the words after it go to the door unread,
// even those that begin with "--".
bool ParseLauncherArguments(const std::vector<std::string>& args, LauncherOptions* options, std::string* error) {
  LauncherOptions parsed;
  size_t i = 0;
  for (; i < args.size() && args[i].starts_with("--"); ++i) {
    const std::string& word = args[i];
    if (word == "--write-back") {
      parsed.writeBack = true;
      continue;
    }
    if (word != "--board" && word != "--door32" && word != "--doorsys" && word != "--line" && word != "--charset") {
      *error = "unknown option " + word;
      return false;
    }
    // The next word is the value whatever it looks like: "--board --line" names a board "--line".
    if (i + 1 >= args.size()) {
      *error = word + " needs a value";
      return false;
    }
    const std::string& value = args[++i];
    if (word == "--board") {
      parsed.board = value;
    } else if (word == "--door32") {
      parsed.door32 = value;
    } else if (word == "--doorsys") {
      parsed.doorSys = value;
    } else if (word == "--line") {
      if (value != "telnet" && value != "raw" && value != "stdio") {
        *error = "--line is telnet, raw or stdio, not " + value;
        return false;
      }
      parsed.line = value == "telnet" ? LauncherLine::kTelnet : value == "raw" ? LauncherLine::kRaw : LauncherLine::kStdio;
      parsed.lineGiven = true;
    } else {
      if (value != "cp437" && value != "utf-8") {
        *error = "--charset is cp437 or utf-8, not " + value;
        return false;
      }
      parsed.charset = value;
    }
  }
  // Both given and both missing make the two sides equal, so one comparison refuses either case.
  if (parsed.door32.empty() == parsed.doorSys.empty()) {
    *error = "give one drop file: --door32 FILE or --doorsys FILE";
    return false;
  }
  // lineGiven tells a written "--line telnet" from the default, which is kTelnet too. With
  // DOOR.SYS the first is an error, and the second quietly becomes kStdio below.
  if (!parsed.doorSys.empty() && parsed.lineGiven && parsed.line != LauncherLine::kStdio) {
    *error = "a DOOR.SYS caller is on standard input and output (--line stdio)";
    return false;
  }
  if (!parsed.doorSys.empty()) parsed.line = LauncherLine::kStdio;
  if (parsed.writeBack && parsed.doorSys.empty()) {
    *error = "--write-back needs --doorsys (DOOR32.SYS is never read back)";
    return false;
  }
  if (i >= args.size()) {
    *error = "no program given";
    return false;
  }
  parsed.program = args[i];
  if (parsed.program != "kvr" && parsed.program != "kvr_down" && parsed.program != "kvr_up") {
    *error = "the program is kvr, kvr_down or kvr_up, not " + parsed.program;
    return false;
  }
  parsed.words.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  *options = std::move(parsed);
  return true;
}

int LauncherMain(const std::vector<std::string>& args, const Environment& env) {
  LauncherOptions options;
  std::string error;
  if (!ParseLauncherArguments(args, &options, &error)) {
    WriteStandardStream(2, "kvr_door: " + error + "\n" + std::string(kUsage));
    return 2;
  }
  const std::string boardDir = Absolute(options.board);
  const std::string programDir = ParentDirectory(RunningProgramPath());
  const std::string program = programDir + "/" + options.program;
  if (!IsPlainFile(program)) return Refuse(boardDir, "no " + options.program + " in " + programDir);

  const bool door32 = !options.door32.empty();
  const std::string dropPath = door32 ? options.door32 : options.doorSys;
  std::vector<uint8_t> dropBytes;
  int code = 0;
  if (!ReadFileBytes(HostPath(dropPath), &dropBytes, &code, kDropFileLimit))
    return Refuse(boardDir, "cannot read " + dropPath + ": " + OsErrorText(code));
  DropCaller caller;
  if (!(door32 ? ParseDoor32Sys(dropBytes, &caller, &error) : ParseDoorSys(dropBytes, &caller, &error)))
    return Refuse(boardDir, error);

  // The date of this call, kept for the caller's next; a drop file without
  // one (DOOR32.SYS has none) gets the previous call's as the caller's last.
  const LocalDateTime now = NowLocal();
  // Month, day and year with two digits each: month 3, day 5 of a year ending in 07 gives
  // "03-05-07". It is taken before the door runs, so a call that passes midnight keeps the day it
  // began.
  const std::string callDate = TwoDigits(static_cast<unsigned>(now.month)) + "-" +
                               TwoDigits(static_cast<unsigned>(now.day)) + "-" +
                               TwoDigits(static_cast<unsigned>(now.year % 100));
  if (caller.lastDate.empty()) caller.lastDate = KeptCallDate(boardDir, caller.userRecord);

  EnvironmentChanges environment;
  std::vector<int> inherited;
  // Tested first, so for a local caller neither --line nor the socket number of the drop file
  // matters.
  if (caller.line == DropLine::kLocal) {
    environment.push_back({"KVR_COM1", std::nullopt});
  } else if (options.line == LauncherLine::kStdio) {
    environment.push_back({"KVR_COM1", "stdio"});
  } else {
    // The number comes from the drop file, so it is checked among our own descriptors before the
    // door is told to use it. It must also go into inherited below, since KVR_COM1 only names it.
    if (!IsOpenDescriptor(caller.socket))
      return Refuse(boardDir, "DOOR32.SYS line 2 (comm or socket handle): " + std::to_string(caller.socket) +
                                  " is not an open descriptor");
    std::string fd = "fd:" + std::to_string(caller.socket);
    // Telnet is used only on a real socket: descriptor 7 gives "telnet:fd:7" there, and plain
    // "fd:7" for --line raw or another kind of line.
    environment.push_back({"KVR_COM1", options.line == LauncherLine::kTelnet && caller.line == DropLine::kSocket
                                           ? "telnet:" + fd
                                           : fd});
    inherited.push_back(caller.socket);
  }
  if (!options.charset.empty()) environment.push_back({"KVR_COM1_CHARSET", options.charset});

  std::vector<uint8_t> templateBytes;
  const std::string templatePath = HostPath(boardDir + "/ra/EXITINFO.BBS");
  if (!ReadFileBytes(templatePath, &templateBytes, &code))
    return Refuse(boardDir, "no EXITINFO.BBS template: " + templatePath + ": " + OsErrorText(code));
  std::vector<uint8_t> record;
  // The record serves twice: it is written as the node's EXITINFO.BBS, and after the run
  // CountersAfterDoor gets it beside the file the door left.
  if (!ExitInfoFromTemplate(templateBytes, caller, &record, &error)) return Refuse(boardDir, error);

  NodeView view;
  // The order matters: the view has to exist before the drop files and tags can use it. The first
  // step that fails stops the chain and leaves its message in error.
  if (!MakeNodeView(boardDir, caller.node, ConfiguredTagDir(programDir), &view, &error) ||
      !WriteNodeDropFiles(view, DorInfoText(caller), record, &error) ||
      !RestoreCallerTags(boardDir, view, caller.userRecord, &error))
    return Refuse(boardDir, "node " + std::to_string(caller.node) + ": " + error);

  for (auto& variable : NodeEnvironment(view, programDir, env.path.value_or("")))
    environment.push_back(std::move(variable));

  ChildSpec spec;
  spec.path = program;
  spec.argv = {program};
  spec.argv.insert(spec.argv.end(), options.words.begin(), options.words.end());
  spec.environment = environment;
  spec.inheritedFds = inherited;
  spec.directory = view.dir;
  spec.passEndSignals = true;  // a hang-up the BBS signals reaches the door; its tags are still kept after it
  // Has to come before RunChild: an end signal with its default action would kill the launcher,
  // and nothing below would be kept.
  InstallEndSignals();
  ChildResult result = RunChild(spec);

  // Done for every result, also when the door did not start, because the tags were already
  // restored into the view.
  if (!SaveCallerTags(boardDir, view, caller.userRecord, &error))
    WriteStandardStream(2, "kvr_door: " + error + "\n");
  // A door that did not get going is no call, so the date kept earlier stays.
  if (result.end != ChildEnd::kNotStarted && result.end != ChildEnd::kStreamFailed &&
      !KeepCallDate(boardDir, caller.userRecord, callDate, &error))
    WriteStandardStream(2, "kvr_door: " + error + "\n");
  if (options.writeBack && caller.counters && result.end != ChildEnd::kNotStarted) {
    std::vector<uint8_t> after;
    // If the file cannot be read or is shorter than a full record, DOOR.SYS stays as it was.
    if (ReadFileBytes(view.raDir + "/EXITINFO.BBS", &after, &code) && after.size() >= kExitInfoSize) {
      std::string written = DoorSysWithCounters(dropBytes, CountersAfterDoor(caller.counters.value_or(CallerCounters{}), record, after));
      if (!ReplaceFile(HostPath(dropPath), AsBytes(written), &code))
        WriteStandardStream(2, "kvr_door: cannot write " + dropPath + ": " + OsErrorText(code) + "\n");
    }
  }
  if (result.end == ChildEnd::kExited) return result.exitCode;
  // The shells' way of reporting a signal: SIGHUP, number 1, gives 129.
  if (result.end == ChildEnd::kSignaled) return 128 + result.signal;
  WriteStandardStream(2, "kvr_door: cannot run " + program + ": " + OsErrorText(result.error) + "\n");
  return 127;
}

}  // namespace kvr
