// dsz: the transfer protocol front end over Debian's lrzsz. It takes the DSZ
// command lines the doors run ("port N sz @list", "port N sz files...",
// "port N rz dir"), drives the caller's line of COM N, and appends one
// DSZ-style line per file to $DSZLOG, as a DSZ-kind protocol promises.
// Paths on the command line and in list files are path texts (platform/names.h);
// paths in the log are host absolute paths. Texts are code page 437 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace kvr {

enum class DszDirection { kSend, kReceive };

// One command line, as given.
struct DszCommand {
  int port = 1;                        // COM1 to COM4
  DszDirection direction = DszDirection::kSend;
  std::vector<std::string> sources;    // sz: file path texts and "@listfile" texts, in order
  std::string targetDir;               // rz: the directory path text
};

// The usage message dsz prints for a command line it does not understand.
extern const std::string_view kDszUsage;

// Reads "port N sz|rz ..." (words in any case); nullopt with the reason in
// `*error` for any other form.
std::optional<DszCommand> ParseDszCommand(const std::vector<std::string>& args, std::string* error);

// The path texts of a list file: one a line, CR LF or LF, surrounding blanks
// cut, empty lines skipped.
std::vector<std::string> ParseListFile(std::string_view bytes);

// One line of the transfer log.
struct TransferLogEntry {
  char code = 'E';          // 'z' sent, 'Z' received, 'E' failed (either way)
  int64_t bytes = 0;
  int64_t cps = 0;          // characters (bytes) per second
  int errors = 0;
  int blockSize = 1024;
  std::string path;         // host absolute path
};

// The DSZ-style line, CR LF included:
// "code bytes bps bps cps cps errors errors flows blocksize path serial".
// Every field before the path is a number or a fixed word, so character 12
// is never a letter and the first "/" after a blank starts the path.
std::string FormatTransferLogLine(const TransferLogEntry& entry);

// A received file name that may land in the target directory: no directory
// part, no drive, no blank or control byte, no wildcard, not hidden, and
// not the board's FILES.BBS or FILES.BKP in any case.
bool IsPlainReceivedName(std::string_view name);

// What sz's verbose standard error (-vv) said about one of its files.
enum class SendFate {
  kNotStarted,   // no "Sending:" for it: the session ended before it
  kStarted,      // begun, never finished: cut off or aborted
  kSkipped,      // the receiver declined it ("skipped:")
  kComplete,     // the closing "Bytes Sent:" line: the receiver acknowledged its end
};

struct SendProgress {
  SendFate fate = SendFate::kNotStarted;
  int64_t bytes = 0;    // the last byte count reported
  int64_t cps = 0;      // lrzsz's closing rate (its "BPS" is bytes per second)
  int errors = 0;       // "Retry" reports while it was under way
};

// The running reading of one sz run's standard error.
struct SzReport {
  std::vector<std::string> arguments;  // the file arguments given to sz, in order
  std::vector<SendProgress> files;     // one per argument
  int current = -1;                    // the file under way
  std::string pending;                 // an unfinished report line
};

// A report for sz run with these file arguments.
SzReport NewSzReport(std::vector<std::string> arguments);

// Reads bytes of sz's standard error, in pieces split anywhere.
void FeedSzReport(SzReport* report, std::string_view bytes);

// Reads an unfinished last line once sz has ended.
void FinishSzReport(SzReport* report);

// What rz's verbose standard error (-vv) said about one offered file.
struct ReceiveProgress {
  std::string name;         // as the sender named it ("Receiving:")
  bool complete = false;    // the closing "Bytes received:" line: the file was closed at its end
  int64_t bytes = 0;        // the last byte count reported
  int64_t size = -1;        // the size the sender announced, -1 when not reported
  int64_t cps = 0;
  int errors = 0;
};

struct RzReport {
  std::vector<ReceiveProgress> files;  // in the order offered
  std::string pending;
};

void FeedRzReport(RzReport* report, std::string_view bytes);
void FinishRzReport(RzReport* report);

// A progress line of lrzsz ("Bytes ...: n/m ... ETA"), which the console gets
// only now and then.
bool IsLrzszProgressLine(std::string_view line);

// Runs dsz with its arguments (argv without argv[0]); returns the exit code:
// 0 when every file went, 1 when one did not, 2 for a command line or set-up
// it could not work with (message on standard error). `env` is the
// environment read at the start: DSZLOG, the line of COM N, PATH for lrzsz,
// the work directory (made for the run when none is named).
int DszMain(const std::vector<std::string>& args, const Environment& env);

}  // namespace kvr
