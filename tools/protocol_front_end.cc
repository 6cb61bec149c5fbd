// dsz over lrzsz; see protocol_front_end.h. What lrzsz 0.12.21 (Debian 12)
// does, as measured against real rz/sz on the far end, and what dsz relies on:
//  - sz and rz exit 0 when the receiver skipped a file, so the exit code alone
//    says nothing about a file. With -vv, sz writes "Sending: NAME" (the name
//    sent, without directories) when a file starts, "sz: skipped: ARG" (the
//    argument as given) when the receiver declines it, and the closing
//    "Bytes Sent:%7ld   BPS:%ld" line (no "/total", no "ETA") only after the
//    receiver acknowledged the file's end (ZRINIT after ZEOF): a receiver that
//    got every byte but whose acknowledgement never came leaves the file
//    without that line, and sz ends with "Transfer incomplete". So a file
//    counts as sent exactly when its closing line came.
//  - One sz session carries all files: the caller's rz ends with the session
//    (ZFIN), so one sz run per file would need the caller to start rz again
//    for every file. Each result still belongs to one file: sz reports them in
//    argument order, and a file cut off ends the session for the rest.
//  - rz -vv writes "Receiving: NAME" per offered file and a closing
//    "Bytes received: n/size   BPS:..." line (no "ETA") once the file is
//    closed at its end. A file that rz refuses gets no closing line.
//  - rz -R (restricted) never writes outside its directory: "../x", "/x" and
//    a leading dot end the session ("Security Violation"), "a/b" is skipped
//    ("cannot open"), and an existing name is never modified ("file exists,
//    skipped"). Killed (SIGPIPE when the line closes, SIGKILL) it leaves the
//    partial file behind, so dsz decides about every staged file itself.
//  - -vv writes a progress line per 1 KB block (two writes each, 2.7 MB for
//    50 MB). Read at once, every line would wake the reader and cost sz a
//    quarter of its speed; read in batches (platform/spawn) it costs nothing
//    measurable. The console gets two progress lines a second.
//  - At its end sz calls tcdrain and then TCIOFLUSH on its line; on a pty
//    that flush discards what the far end has not read yet, now and then the
//    closing "OO", and the caller's rz then waits for it (up to 30 s) or dies
//    writing to a line already gone. So a pty line reaches lrzsz through a
//    relay (see OpenProtocolChannel).
// Options: sz -b (binary) -vv; no -e (it escapes a quarter of all byte
// values, so binary data grows by a quarter; sz escapes XON, XOFF, DLE and
// CAN anyway), no -8 (8 KB subpackets are an extension not every caller's
// receiver takes). rz -R -b -vv; neither -y nor -E: the staging directory
// starts empty, so a name sent twice in one session keeps its first copy
// (rz skips the second) instead of being overwritten or renamed.
#include "tools/protocol_front_end.h"

#include <cstdio>
#include <functional>
#include <utility>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/line.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/relay.h"
#include "platform/signals.h"
#include "platform/spawn.h"
#include "platform/staging.h"
#include "platform/text.h"

namespace kvr {

const std::string_view kDszUsage =
    "usage: dsz port N sz FILE|@LISTFILE...   send files to the caller on COM N\n"
    "       dsz port N rz DIRECTORY           receive the caller's files into DIRECTORY\n"
    "N is 1 to 4; the line is $KVR_COM<N>; one line per file goes to $DSZLOG.\n";

namespace {

constexpr int kBlockSize = 1024;        // lrzsz's ZMODEM subpacket without -8
constexpr int kExitAllWent = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitCannotWork = 2;
constexpr std::string_view kNoCallerMessage = "no caller on this line: transfers need a caller's node";
constexpr int64_t kProgressEchoMs = 500;
constexpr size_t kLongestReportLine = 8192;

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Hands each finished line (ended by CR or LF) to `onLine` with its ending;
// the unfinished rest waits in `*pending`. A line longer than any report
// (a name is at most a path) is cut rather than kept growing.
void ForEachLine(std::string* pending, std::string_view bytes,
                 const std::function<void(std::string_view, char)>& onLine) {
  for (char c : bytes) {
    if (c == '\r' || c == '\n') {
      onLine(*pending, c);
      pending->clear();
    } else if (pending->size() < kLongestReportLine) {
      *pending += c;
    }
  }
}

// The decimal number after `marker` (blanks skipped); `*end` is the index
// after its last digit.
std::optional<int64_t> NumberAfter(std::string_view line, std::string_view marker, size_t* end = nullptr) {
  size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + marker.size();
  while (i < line.size() && IsBlank(line[i])) ++i;
  size_t first = i;
  int64_t value = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9' && i - first < 18) value = value * 10 + (line[i++] - '0');
  if (i == first) return std::nullopt;
  if (end != nullptr) *end = i;
  return value;
}

std::string_view TextAfter(std::string_view line, std::string_view marker) {
  size_t at = line.find(marker);
  return at == std::string_view::npos ? std::string_view() : line.substr(at + marker.size());
}

bool Contains(std::string_view line, std::string_view part) { return line.find(part) != std::string_view::npos; }

void ReadSzLine(SzReport* report, std::string_view line) {
  int count = static_cast<int>(report->files.size());
  bool underWay = report->current >= 0 && report->files[report->current].fate == SendFate::kStarted;
  if (Contains(line, "Sending: ")) {
    std::string_view name = TextAfter(line, "Sending: ");
    int next = report->current + 1;
    for (int i = next; i < count; ++i) {
      if (HostBaseName(report->arguments[i]) == name) {
        next = i;
        break;
      }
    }
    if (next >= count) return;
    report->current = next;
    report->files[next].fate = SendFate::kStarted;
    return;
  }
  if (Contains(line, "skipped: ")) {
    std::string_view argument = TextAfter(line, "skipped: ");
    int which = underWay && report->arguments[report->current] == argument ? report->current : -1;
    for (int i = 0; i < count && which < 0; ++i)
      if (report->arguments[i] == argument && report->files[i].fate != SendFate::kComplete) which = i;
    if (which < 0 && underWay) which = report->current;
    if (which >= 0) report->files[which].fate = SendFate::kSkipped;
    return;
  }
  if (!underWay) return;
  SendProgress& file = report->files[report->current];
  size_t end = 0;
  if (std::optional<int64_t> bytes = NumberAfter(line, "Bytes Sent:", &end)) {
    file.bytes = *bytes;
    if (end < line.size() && line[end] == '/') return;  // "n/total ... ETA": still going
    file.fate = SendFate::kComplete;
    file.cps = NumberAfter(line, "BPS:").value_or(0);
    return;
  }
  if (Contains(line, "Retry ")) ++file.errors;
}

void ReadRzLine(RzReport* report, std::string_view line) {
  if (Contains(line, "Receiving: ")) {
    report->files.push_back({});
    report->files.back().name = std::string(TextAfter(line, "Receiving: "));
    return;
  }
  if (report->files.empty() || report->files.back().complete) return;
  ReceiveProgress& file = report->files.back();
  size_t end = 0;
  if (std::optional<int64_t> bytes = NumberAfter(line, "Bytes received:", &end)) {
    file.bytes = *bytes;
    if (end < line.size() && line[end] == '/') {
      if (std::optional<int64_t> size = NumberAfter(line.substr(end), "/")) file.size = *size;
    }
    if (Contains(line, "ETA")) return;
    file.complete = true;
    file.cps = NumberAfter(line, "BPS:").value_or(0);
    return;
  }
  if (Contains(line, "Retry ")) ++file.errors;
}

// --- Running lrzsz -----------------------------------------------------------

// The descriptors lrzsz gets as its standard input and output. A line that is
// a terminal without modem status (a pty) goes through a byte relay: lrzsz
// ends with tcdrain and TCIOFLUSH, and on a pty the flush throws away the
// bytes the far end has not read yet, its closing "OO" included (the caller's
// rz then waits for it for 30 s). A serial device drains for real and a
// socket has nothing to flush, so they are handed over as they are. A raw
// telnet socket goes through the relay too, which speaks telnet for lrzsz.
struct ProtocolChannel {
  int input = -1;
  int output = -1;
  int relayEnd = -1;    // the program's end of the relay, ours to close
  ByteRelay relay;
};

bool OpenProtocolChannel(Line* line, ProtocolChannel* channel, std::string* error) {
  int number = 0;
  if (!MakeBlocking(line->readFd, &number) || !MakeBlocking(line->writeFd, &number)) {
    *error = "cannot make the line blocking: " + OsErrorText(number);
    return false;
  }
  if (line->telnet) {
    // File data is taken as sent (no CR NUL folding) unless the caller's
    // client refused binary mode; a client that left our offer unanswered
    // agreed to it with the door before us.
    TelnetOptionState binary = line->telnetState.theirs[kTelnetOptBinary];
    line->telnetState.foldCr = !binary.enabled && !binary.pending;
    channel->relay.telnet = &line->telnetState;
  }
  if (line->telnet || (IsTerminal(line->readFd) && !line->modemStatus)) {
    if (!StartByteRelay(&channel->relay, line->readFd, line->writeFd, &channel->relayEnd, &number)) {
      *error = "cannot start the line relay: " + OsErrorText(number);
      return false;
    }
    channel->input = channel->output = channel->relayEnd;
    return true;
  }
  channel->input = line->readFd;
  channel->output = line->writeFd;
  return true;
}

// Ends the channel once lrzsz has ended: the relay hands on its last bytes.
void CloseProtocolChannel(ProtocolChannel* channel) {
  if (channel->relayEnd >= 0) {
    CloseDescriptor(channel->relayEnd);
    FinishByteRelay(&channel->relay);
  }
  channel->input = channel->output = channel->relayEnd = -1;
}

// lrzsz's reports go to our standard error (the local console): every line as
// it comes, progress lines only every half second.
struct ConsoleEcho {
  std::string pending;
  int64_t lastProgressMs = -kProgressEchoMs;
};

void EchoToConsole(ConsoleEcho* echo, std::string_view bytes) {
  ForEachLine(&echo->pending, bytes, [&](std::string_view line, char ending) {
    if (IsLrzszProgressLine(line)) {
      int64_t now = MonotonicMs();
      if (now - echo->lastProgressMs < kProgressEchoMs) return;
      echo->lastProgressMs = now;
    }
    std::string out(line);
    out += ending;
    WriteStandardStream(2, out);
  });
}

void Complain(std::string_view message) {
  std::string out = "dsz: ";
  out += message;
  out += '\n';
  WriteStandardStream(2, out);
}

// Runs one lrzsz program on the channel, its reports read by `onReport`.
ChildResult RunLrzsz(const std::string& program, std::vector<std::string> argv, ProtocolChannel* channel,
                     const std::string& directory, const std::function<void(std::string_view)>& onReport) {
  ChildSpec spec;
  spec.path = program;
  spec.argv = std::move(argv);
  spec.input = {ChildStreamKind::kDescriptor, channel->input, {}};
  spec.output = {ChildStreamKind::kDescriptor, channel->output, {}};
  spec.directory = directory;
  // Told to stop (the door's hang-up signal), lrzsz is stopped too, and what
  // it finished before is still logged.
  spec.passEndSignals = true;
  spec.environment = WorkDirForChild();
  ConsoleEcho echo;
  ChildResult result = RunChildWatchingErrors(spec, [&](std::string_view bytes) {
    onReport(bytes);
    EchoToConsole(&echo, bytes);
  });
  CloseProtocolChannel(channel);
  return result;
}

bool ExitedCleanly(const ChildResult& result) { return result.end == ChildEnd::kExited && result.exitCode == 0; }

std::string JoinPath(const std::string& directory, std::string_view name) {
  return directory + (directory.ends_with('/') ? "" : "/") + std::string(name);
}

// Where the log goes: $DSZLOG as a path text, or nowhere.
struct TransferLog {
  std::string path;
};

void WriteLogLine(const TransferLog& log, const TransferLogEntry& entry) {
  if (log.path.empty()) return;
  std::string line = FormatTransferLogLine(entry);
  int error = 0;
  if (!AppendFileBytes(log.path, AsBytes(line), &error))
    Complain("cannot append to DSZLOG " + log.path + ": " + OsErrorText(error));
}

// A name from rz's report, fit for a log line: blanks, control bytes and
// separators become '_'.
std::string LoggableName(std::string_view name) {
  std::string out;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    out += byte <= ' ' || byte == 0x7F || byte == 0xFF || c == '/' || c == '\\' ? '_' : c;
  }
  return out.empty() ? "_" : out;
}

// --- Sending -------------------------------------------------------------

struct SendItem {
  std::string hostPath;   // absolute
  int64_t size = 0;
  bool sendable = false;
};

// The files of the command line and its lists, in order; false when a list
// cannot be read.
bool CollectSendItems(const DszCommand& command, std::vector<SendItem>* items) {
  std::vector<std::string> texts;
  for (const std::string& source : command.sources) {
    if (!source.starts_with("@")) {
      texts.push_back(source);
      continue;
    }
    std::vector<uint8_t> bytes;
    int error = 0;
    std::string listText = source.substr(1);
    if (!ReadFileBytes(listText, &bytes, &error)) {
      Complain("cannot read the list " + listText + ": " + OsErrorText(error));
      return false;
    }
    for (std::string& text : ParseListFile(AsText(bytes)))
      texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) {
    SendItem item;
    item.hostPath = AbsoluteHostPath(text, RelativeJoin::kTidied);
    int error = 0;
    if (std::optional<int64_t> size = ReadableFileSize(item.hostPath, &error)) {
      item.size = *size;
      item.sendable = true;
    } else {
      Complain("cannot send " + text + ": " + OsErrorText(error));
    }
    items->push_back(std::move(item));
  }
  return true;
}

int Send(const DszCommand& command, ProtocolChannel* channel, const TransferLog& log, const Environment& env) {
  std::vector<SendItem> items;
  if (!CollectSendItems(command, &items)) return kExitCannotWork;
  std::vector<std::string> arguments;
  for (const SendItem& item : items)
    if (item.sendable) arguments.push_back(item.hostPath);

  SzReport report = NewSzReport(arguments);
  std::string sz = FindExecutableOnPath("sz", env.path.value_or(""));
  if (arguments.empty()) {
    if (!items.empty()) Complain("no file can be sent");
  } else if (channel == nullptr) {
    // The line could not be had: nothing is sent, every file is logged failed.
  } else if (sz.empty()) {
    Complain("lrzsz's sz is not on PATH (Debian package lrzsz)");
  } else {
    std::vector<std::string> argv = {"sz", "-b", "-vv"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildResult result = RunLrzsz(sz, argv, channel, {}, [&](std::string_view bytes) { FeedSzReport(&report, bytes); });
    FinishSzReport(&report);
    if (result.end == ChildEnd::kNotStarted) Complain("cannot start " + sz + ": " + OsErrorText(result.error));
  }

  bool allWent = true;
  size_t next = 0;
  for (const SendItem& item : items) {
    TransferLogEntry entry;
    entry.path = item.hostPath;
    entry.blockSize = kBlockSize;
    if (item.sendable) {
      const SendProgress& progress = report.files[next++];
      entry.errors = progress.errors;
      entry.cps = progress.cps;
      entry.bytes = progress.fate == SendFate::kComplete ? item.size : progress.bytes;
      if (progress.fate == SendFate::kComplete) entry.code = 'z';
    }
    if (entry.code != 'z') allWent = false;
    WriteLogLine(log, entry);
  }
  return allWent ? kExitAllWent : kExitSomeFailed;
}

// --- Receiving -------------------------------------------------------------

// Decides about one staged file: moved whole into the target, or removed.
TransferLogEntry SettleStagedFile(const std::string& staging, const StagedEntry& staged, const ReceiveProgress* progress,
                                  const std::string& target) {
  TransferLogEntry entry;
  entry.path = JoinPath(target, LoggableName(staged.name));
  entry.bytes = staged.size;
  if (progress != nullptr) {
    entry.cps = progress->cps;
    entry.errors = progress->errors;
  }
  std::string stagedPath = JoinPath(staging, staged.name);
  if (!staged.regularFile || !IsPlainReceivedName(staged.name)) {
    Complain("refused the received name \"" + LoggableName(staged.name) + "\": not a plain file name");
  } else if (progress == nullptr || !progress->complete || progress->bytes != staged.size) {
    Complain("removed " + staged.name + ": not received whole");
  } else if (DirectoryHasNameIgnoringCase(target, staged.name)) {
    Complain("dropped the received " + staged.name + ": " + target + " has a file of that name");
  } else {
    int error = 0;
    switch (MoveFileNoReplace(stagedPath, entry.path, &error)) {
      case MoveResult::kMoved:
        entry.code = 'Z';
        return entry;
      case MoveResult::kTargetExists:
        Complain("dropped the received " + staged.name + ": " + target + " has a file of that name");
        break;
      case MoveResult::kFailed:
        Complain("cannot move " + staged.name + " into " + target + ": " + OsErrorText(error));
        break;
    }
  }
  RemoveTree(stagedPath);
  return entry;
}

int Receive(const DszCommand& command, ProtocolChannel* channel, const TransferLog& log, const Environment& env) {
  std::string target = AbsoluteHostPath(command.targetDir, RelativeJoin::kTidied);
  if (!IsDirectoryPath(target)) {
    Complain("the target " + command.targetDir + " is not a directory");
    return kExitCannotWork;
  }
  if (channel == nullptr) {
    // The line could not be had: nothing came; the log says so in one line.
    TransferLogEntry failed;
    failed.path = target;
    WriteLogLine(log, failed);
    return kExitSomeFailed;
  }
  std::string rz = FindExecutableOnPath("rz", env.path.value_or(""));
  if (rz.empty()) {
    Complain("lrzsz's rz is not on PATH (Debian package lrzsz)");
    return kExitCannotWork;
  }
  int error = 0;
  std::optional<std::string> staging = MakePrivateDirectory(WorkDir(), "dsz-", &error);
  if (!staging) {
    Complain("cannot make a staging directory in " + WorkDir() + ": " + OsErrorText(error));
    return kExitCannotWork;
  }
  RzReport report;
  ChildResult result =
      RunLrzsz(rz, {"rz", "-R", "-b", "-vv"}, channel, *staging, [&](std::string_view bytes) { FeedRzReport(&report, bytes); });
  FinishRzReport(&report);
  if (result.end == ChildEnd::kNotStarted) Complain("cannot start " + rz + ": " + OsErrorText(result.error));

  // rz never modifies a file it has, so a staged file is the work of the
  // first offer of its name that wrote anything: the one that completed, if any.
  std::vector<StagedEntry> stagedFiles = ListDirectory(*staging);
  std::vector<bool> settled(stagedFiles.size(), false);
  auto findStaged = [&](std::string_view name) -> int {
    for (size_t i = 0; i < stagedFiles.size(); ++i)
      if (!settled[i] && stagedFiles[i].name == name) return static_cast<int>(i);
    return -1;
  };
  auto completeOffer = [&](std::string_view name) -> const ReceiveProgress* {
    for (const ReceiveProgress& offer : report.files)
      if (offer.complete && offer.name == name) return &offer;
    return nullptr;
  };

  // Every offered file arrived whole: the transfer went, even when rz ended
  // badly after the last one (the sender hung up before its closing "OO").
  bool allWent = ExitedCleanly(result) || (!report.files.empty() && report.files.back().complete);
  for (const ReceiveProgress& offer : report.files) {
    int staged = findStaged(offer.name);
    TransferLogEntry entry;
    if (staged >= 0) {
      settled[staged] = true;
      const ReceiveProgress* whole = completeOffer(offer.name);
      entry = SettleStagedFile(*staging, stagedFiles[staged], whole != nullptr ? whole : &offer, target);
    } else {
      entry.path = JoinPath(target, LoggableName(offer.name));
      entry.bytes = offer.bytes;
      entry.errors = offer.errors;
    }
    entry.blockSize = kBlockSize;
    if (entry.code != 'Z') allWent = false;
    WriteLogLine(log, entry);
  }
  // Anything rz left that no report names (a name it changed, say) cannot be
  // vouched for.
  for (size_t i = 0; i < stagedFiles.size(); ++i) {
    if (settled[i]) continue;
    TransferLogEntry entry = SettleStagedFile(*staging, stagedFiles[i], nullptr, target);
    entry.blockSize = kBlockSize;
    allWent = false;
    WriteLogLine(log, entry);
  }
  RemoveTree(*staging);
  return allWent ? kExitAllWent : kExitSomeFailed;
}

}  // namespace

std::optional<DszCommand> ParseDszCommand(const std::vector<std::string>& args, std::string* error) {
  DszCommand command;
  if (args.size() < 3 || LowerCase(args[0]) != "port") {
    *error = "expected \"port N\" first";
    return std::nullopt;
  }
  const std::string& number = args[1];
  if (number.size() != 1 || number[0] < '1' || number[0] > '0' + kPortCount) {
    *error = "the port \"" + number + "\" is not 1 to 4";
    return std::nullopt;
  }
  command.port = number[0] - '0';
  std::string verb = LowerCase(args[2]);
  std::vector<std::string> rest(args.begin() + 3, args.end());
  if (verb == "sz") {
    if (rest.empty()) {
      *error = "sz needs files or @listfile";
      return std::nullopt;
    }
    for (const std::string& source : rest) {
      if (source.empty() || source == "@") {
        *error = "an empty file name";
        return std::nullopt;
      }
    }
    command.direction = DszDirection::kSend;
    command.sources = std::move(rest);
    return command;
  }
  if (verb == "rz") {
    if (rest.size() != 1 || rest[0].empty()) {
      *error = "rz needs exactly one target directory";
      return std::nullopt;
    }
    command.direction = DszDirection::kReceive;
    command.targetDir = rest[0];
    return command;
  }
  *error = "unknown command \"" + args[2] + "\" (sz or rz)";
  return std::nullopt;
}

std::vector<std::string> ParseListFile(std::string_view bytes) {
  std::vector<std::string> paths;
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trimmed(line);
    if (!line.empty()) paths.emplace_back(line);
  }
  return paths;
}

std::string FormatTransferLogLine(const TransferLogEntry& entry) {
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "%c %6lld %5lld bps %4lld cps %3d errors %5d %4d ", entry.code,
                static_cast<long long>(entry.bytes), static_cast<long long>(entry.cps * 10),
                static_cast<long long>(entry.cps), entry.errors, 0, entry.blockSize);
  return numbers + entry.path + " -1\r\n";
}

bool IsPlainReceivedName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  // The board's own file list and its backup live in the upload directory:
  // a caller's file of that name would become the list.
  if (LowerCase(name) == "files.bbs" || LowerCase(name) == "files.bkp") return false;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F || byte == 0xFF) return false;
    if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) return false;
  }
  return true;
}

SzReport NewSzReport(std::vector<std::string> arguments) {
  SzReport report;
  report.files.resize(arguments.size());
  report.arguments = std::move(arguments);
  return report;
}

void FeedSzReport(SzReport* report, std::string_view bytes) {
  ForEachLine(&report->pending, bytes, [&](std::string_view line, char) { ReadSzLine(report, line); });
}

void FinishSzReport(SzReport* report) {
  if (!report->pending.empty()) ReadSzLine(report, report->pending);
  report->pending.clear();
}

void FeedRzReport(RzReport* report, std::string_view bytes) {
  ForEachLine(&report->pending, bytes, [&](std::string_view line, char) { ReadRzLine(report, line); });
}

void FinishRzReport(RzReport* report) {
  if (!report->pending.empty()) ReadRzLine(report, report->pending);
  report->pending.clear();
}

bool IsLrzszProgressLine(std::string_view line) {
  return (Contains(line, "Bytes Sent:") || Contains(line, "Bytes received:")) && Contains(line, "ETA");
}

int DszMain(const std::vector<std::string>& args, const Environment& env) {
  InstallEndSignals();
  std::string error;
  std::optional<DszCommand> command = ParseDszCommand(args, &error);
  if (!command) {
    Complain(error);
    WriteStandardStream(2, kDszUsage);
    return kExitCannotWork;
  }
  TransferLog log;
  log.path = env.transferLog.value_or("");
  MakeWorkDir(env);

  Line line;
  ProtocolChannel channel;
  // A local session's child: no line is opened, the transfer fails at once.
  const PortSetting& setting = env.ports[static_cast<size_t>(command->port - 1)];
  const bool noCaller = LineSettingIsNone(setting);
  bool haveLine = !noCaller && LineAcquire(&line, command->port - 1, setting, &error);
  if (noCaller) error = kNoCallerMessage;
  if (haveLine && !LineCarrier(&line)) {
    haveLine = false;
    error = "no carrier";
  }
  if (haveLine) haveLine = OpenProtocolChannel(&line, &channel, &error);
  if (noCaller) Complain(error);
  else if (!haveLine) Complain("COM" + std::to_string(command->port) + ": " + error);
  ProtocolChannel* taken = haveLine ? &channel : nullptr;
  int code = command->direction == DszDirection::kSend ? Send(*command, taken, log, env)
                                                       : Receive(*command, taken, log, env);
  CloseProtocolChannel(&channel);
  LineRelease(&line);
  RemoveMadeWorkDir();
  return code;
}

}  // namespace kvr
