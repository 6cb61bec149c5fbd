// The command interpreter; see interpreter.h. Redirections of a command are
// applied to our own standard streams while it runs, so own commands,
// archivers and child programs all write where the line said.
#include "tools/interpreter.h"

#include "platform/files.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/program_search.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "tools/archivers.h"
#include "tools/builtins.h"
#include "tools/command_line.h"

namespace kvr {
namespace {

// A batch file is a few short lines; nothing longer is read.
constexpr size_t kBatchLimit = 1 << 20;

// Goes to wherever stream 2 points at that moment, so a message given while a command runs follows
// its redirection of standard error.
void Complain(std::string_view text) { WriteStandardStream(2, std::string(text) + "\n"); }

// The command word as the own commands know it: upper case, without a
// ".EXE" or ".COM" that a DOS command line may give.
std::string CommandWord(std::string_view name) {
  // "pkunzip.exe" becomes "PKUNZIP". Other endings such as ".BAT" stay, and so does a directory in
  // front of the name.
  std::string upper = UpperCase(name);
  if (upper.ends_with(".EXE") || upper.ends_with(".COM")) upper.resize(upper.size() - 4);
  return upper;
}

// Arguments that read as DOS paths are turned into host paths, the others passed as they are. The
// exit code of the child is handed on; a child ended by a signal gives 128 plus its number, as
// shells do, so signal 15 gives 143. A child that could not be started or given its streams gives
// 1 and a message.
int RunExternal(const FoundProgram& found, const std::vector<std::string>& arguments) {
  ChildSpec spec;
  spec.path = HostPath(found.name);
  spec.argv.push_back(spec.path);
  for (const std::string& word : arguments) spec.argv.push_back(IsDosPathText(word) ? HostPath(word) : word);
  spec.passEndSignals = true;
  spec.environment = WorkDirForChild();
  ChildResult result = RunChild(spec);
  switch (result.end) {
    case ChildEnd::kExited:
      return result.exitCode;
    case ChildEnd::kSignaled:
      return 128 + result.signal;
    case ChildEnd::kNotStarted:
    case ChildEnd::kStreamFailed:
      break;
  }
  Complain("Cannot run " + found.name + ": " + OsErrorText(result.error));
  return 1;
}

// Own commands come first, then archivers, and only then the search path, so a program on disk
// with the name of an own command is not reached by that bare name. The search gets the name as
// typed, with its extension. A batch file leads back through RunBatchFile to RunCommandLine and so
// to here.
int Dispatch(const ParsedCommand& command, const Environment& env) {
  std::string word = CommandWord(command.name);
  if (IsBuiltin(word)) return RunBuiltin(word, command.arguments);
  if (IsArchiverName(word)) return RunArchiver(word, command.arguments, env);
  FoundProgram found;
  if (FindProgram(command.name, env.path.value_or(""), &found) != 0) {
    Complain("Bad command or file name - " + command.name);
    return 1;
  }
  if (found.kind == ProgramKind::kBatch) return RunBatchFile(found.name, command.arguments, env);
  return RunExternal(found, command.arguments);
}

ChildStream Target(const std::string& name, ChildStreamKind kind) {
  // Tested before the name is made a host path, so that the null device does not end up as an
  // ordinary file of that name.
  if (IsNullDeviceName(name)) return {ChildStreamKind::kNullDevice, -1, {}};
  return {kind, -1, HostPath(name)};
}

// Replaces %0 to %9 and %% in a batch line.
std::string Substitute(std::string_view line, const std::string& name, const std::vector<std::string>& arguments) {
  // One pass from left to right, and inserted text is not scanned again: "%%1" gives "%1". Only
  // one digit is read, so "%10" is the first argument followed by "0". A number beyond the
  // arguments gives nothing: "COPY %1 %2" with only A.TXT becomes "COPY A.TXT ". A "%" before any
  // other character, or at the end of the line, stays.
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '%' && i + 1 < line.size()) {
      char next = line[i + 1];
      if (next == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (next >= '0' && next <= '9') {
        size_t index = static_cast<size_t>(next - '0');
        if (index == 0) out += name;
        else if (index <= arguments.size()) out += arguments[index - 1];
        ++i;
        continue;
      }
    }
    out += line[i];
  }
  return out;
}

}  // namespace

// An empty command gives 0 without opening its redirections; a line that does not parse or a
// stream that cannot be opened gives 1, and the command is not run.
int RunCommandLine(std::string_view text, const Environment& env) {
  ParsedCommand command;
  std::string message;
  if (!ParseCommandLine(text, &command, &message)) {
    Complain(message);
    return 1;
  }
  if (command.name.empty()) return 0;
  struct Redirect {
    int stream;
    ChildStream target;
    int saved = -1;
  };
  // Standard error comes last, so a failure to open the input or output file is still reported on
  // the standard error in force before this command.
  std::vector<Redirect> redirects;
  if (command.input) redirects.push_back({0, Target(*command.input, ChildStreamKind::kReadFile)});
  if (command.output)
    redirects.push_back({1, Target(*command.output, command.appendOutput ? ChildStreamKind::kAppendFile
                                                                        : ChildStreamKind::kCreateFile)});
  if (command.error)
    redirects.push_back({2, Target(*command.error, command.appendError ? ChildStreamKind::kAppendFile
                                                                      : ChildStreamKind::kCreateFile)});
  size_t applied = 0;
  int code = 1;
  for (; applied < redirects.size(); ++applied) {
    // A reference, as the saved stream must land in the vector for the restore below.
    Redirect& redirect = redirects[applied];
    int error = 0;
    if (!RedirectStandardStream(redirect.stream, redirect.target, &redirect.saved, &error)) {
      Complain("Cannot open " + redirect.target.path + ": " + OsErrorText(error));
      break;
    }
  }
  // Runs only with all redirections in place. After a failure applied is the index of the one that
  // failed, so the loop below restores just those before it, last one first. With nested batch
  // files each command thus hands back the streams it found.
  if (applied == redirects.size()) code = Dispatch(command, env);
  while (applied-- > 0) RestoreStandardStream(redirects[applied].stream, redirects[applied].saved);
  return code;
}

int RunBatchFile(const std::string& name, const std::vector<std::string>& arguments, const Environment& env) {
  std::vector<uint8_t> bytes;
  int error = 0;
  if (!ReadFileBytes(name, &bytes, &error, kBatchLimit)) {
    Complain("Batch file missing - " + name);
    return 1;
  }
  // Holds the code of the last command run: blank lines, labels and REM leave it alone, and a file
  // without commands gives 0.
  int code = 0;
  std::string line;
  auto runLine = [&] {
    // Told to end: the lines after the one that ran are not carried out.
    if (PendingEndSignal() != 0) return;
    // Arguments are put in before the line is examined, so "%1" may also supply the command word,
    // a label mark or REM.
    std::string text = Substitute(line, name, arguments);
    line.clear();
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return;
    if (text[start] == '@') ++start;
    std::string_view command = std::string_view(text).substr(start);
    if (command.empty() || command[0] == ':') return;
    std::string first = UpperCase(command.substr(0, command.find_first_of(" \t")));
    if (first == "REM") return;
    // Only the word is cut off; the rest runs like any other line. A batch file named without CALL
    // also returns here, as Dispatch runs it as a plain function call, and the lines after it are
    // carried out.
    if (first == "CALL") command.remove_prefix(4);
    code = RunCommandLine(command, env);
  };
  for (uint8_t byte : bytes) {
    // Byte 26 is Ctrl-Z, the DOS end-of-file mark; what follows it is ignored.
    if (byte == 26) break;
    // CR and LF each end a line, so a CR LF pair gives an extra empty line, which runLine skips.
    if (byte == '\r' || byte == '\n') runLine();
    else line += static_cast<char>(byte);
  }
  // Runs a last line that has no line end, or was cut off by the Ctrl-Z.
  runLine();
  return code;
}

// Words before /C are passed over, and a call without /C gives 2.
int InterpreterMain(const std::vector<std::string>& arguments, const Environment& env) {
  size_t i = 0;
  while (i < arguments.size() && UpperCase(arguments[i]) != "/C") ++i;
  if (i == arguments.size()) {
    Complain("kvr_cmd: runs one command line: kvr_cmd /C command");
    return 2;
  }
  std::string text;
  // The words are joined with single blanks and parsed afresh: "/c", "dir", "*.txt" gives "dir
  // *.txt".
  for (size_t j = i + 1; j < arguments.size(); ++j) text += (j > i + 1 ? " " : "") + arguments[j];
  // Must come before the command, since RunExternal hands the work directory to its children, and
  // the removal only after the command has ended.
  MakeWorkDir(env);
  int code = RunCommandLine(text, env);
  RemoveMadeWorkDir();
  return code;
}

}  // namespace kvr
