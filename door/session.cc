// The door run and the door's reading of the drop files; see session.h.
#include "door/session.h"

#include <exception>

#include "door/activity_log.h"
#include "door/console.h"
#include "door/run_program.h"
#include "door/serial.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/text.h"

namespace kvr {
namespace {

// True when any port's line is the program's own standard input and output,
// which then cannot also be the sysop's terminal.
bool AnyLineOnStdio(const PortSettings& ports) {
  for (const PortSetting& port : ports)
    if (port.line == "stdio") return true;
  return false;
}

// Runs one step of the exit handler; an end raised inside it (a failed
// write-back, say) has been reported and must not stop the steps after it.
template <typename Step>
void ExitStep(Step step) {
  try {
    step();
  } catch (const ProgramEnd&) {
  }
}

std::string_view ProgramName(DoorProgram program) {
  switch (program) {
    case DoorProgram::kLister: return "kvr";
    case DoorProgram::kDownload: return "kvr_down";
    case DoorProgram::kUpload: return "kvr_up";
  }
  return "kvr";
}

// One line on standard error, where the sysop reads it, never to a caller.
void TellSysop(const DoorSession& session, std::string_view text) {
  if (StandardErrorIsALine(session.env.ports)) return;
  WriteStandardStream(2, std::string(ProgramName(session.program)) + ": " + std::string(text) + "\n");
}

}  // namespace

void NoteForSysop(DoorSession& session, std::string_view text) { session.sysopNotes.emplace_back(text); }

void DoorInit(DoorSession& session, DoorProgram program, Environment env) {
  session.program = program;
  session.env = std::move(env);
  session.programDir = DirectoryOfPath(RunningProgramPath());
  // Every command line the doors run works out of the box: without a
  // COMSPEC of the sysop's, the interpreter installed beside the doors.
  if (!session.env.comspec) {
    session.env.comspec = session.programDir + std::string(kInterpreterName);
    session.childEnvironment.emplace_back("COMSPEC", *session.env.comspec);
  }
  MakeWorkDir(session.env);
  for (auto& change : WorkDirForChild()) session.childEnvironment.push_back(std::move(change));
  session.idleLimitMs = IdleLimitFromText(session.env.idleLimit ? session.env.idleLimit->c_str() : nullptr);
  session.settlingNoticeMs =
      SettlingNoticeFromText(session.env.settleLimit ? session.env.settleLimit->c_str() : nullptr);
  InstallEndSignals();
  if (!TerminalOpen(&session.terminal, session.env.console, AnyLineOnStdio(session.env.ports)) &&
      !session.terminal.unfitReason.empty())
    TellSysop(session, "no local screen: " + session.terminal.unfitReason);
}

int RunDoor(DoorSession& session, const std::function<void()>& body) {
  int exitCode = 0;
  try {
    body();
  } catch (const ProgramEnd& end) {
    exitCode = end.exitCode;
  } catch (const std::exception& failure) {
    std::string text = std::string("Runtime error: ") + failure.what();
    LocalLine(session, text);
    NoteForSysop(session, text);
    int error = 0;
    TryWriteActivityLog(session, text, &error);
    exitCode = kRunTimeErrorExitCode;
  }
  DoorExitHandler(session);
  WriteScreenDump(session.screen, session.env.screenDump);
  TerminalClose(&session.terminal);
  for (const std::string& note : session.sysopNotes) TellSysop(session, note);
  RemoveMadeWorkDir();
  return exitCode;
}

void EndProgram(DoorSession& session, int exitCode) {
  // The flush checks the carrier and the ending signals again, which would
  // end the program inside it once more, and again: only the first end
  // flushes (the exit handler sends what is left).
  if (!session.endRequested) {
    session.endRequested = true;
    DoorFlush(session);
  }
  throw ProgramEnd{exitCode};
}

void RunTimeError(DoorSession& session, std::string_view message) {
  std::string text = JoinText("Runtime error: ", message);
  LocalLine(session, text);
  NoteForSysop(session, text);
  int error = 0;
  TryWriteActivityLog(session, text, &error);
  throw ProgramEnd{kRunTimeErrorExitCode};
}

void RunTimeError(DoorSession& session, std::string_view what, std::string_view file, int error) {
  RunTimeError(session, std::string(what) + " " + std::string(file) + ": " + OsErrorText(error));
}

bool ReadDorInfo(DoorSession& session, std::string_view node) {
  DorInfoLine line;
  int error = 0;
  if (!ReadDorInfoFile(DorInfoPath(session.env.bbsDir, node), &line, &error)) {
    LocalLine(session, "ERROR NO DORINFO (#" + IntToStr(error) + ")");
    DoorDelay(session, 2000);
    return false;
  }
  session.local = line.local;
  session.remoteCaller = !line.local;
  if (line.port) session.port = *line.port;
  session.statusLine = true;
  SerialOpen(session);
  return true;
}

bool SomeoneToAnswer(DoorSession& session) { return !session.remoteCaller || CarrierPresent(session); }

bool LoadExitInfo(DoorSession& session) {
  std::string name = ExitInfoPath(session.env.bbsDir);
  size_t size = 0;
  int error = 0;
  ExitInfoRead read = ReadExitInfoFile(name, &session.exitInfo, &size, &error);
  if (read == ExitInfoRead::kUnreadable) return false;
  if (read == ExitInfoRead::kShort)
    RunTimeError(session, "disk read error: " + name + " holds " + IntToStr(static_cast<int64_t>(size)) + " of " +
                              IntToStr(kExitInfoSize) + " bytes");
  session.exitInfoLoaded = true;
  return true;
}

void SaveExitInfo(DoorSession& session) {
  std::string name = ExitInfoPath(session.env.bbsDir);
  int error = 0;
  if (!WriteExitInfoFile(name, session.exitInfo, &error)) RunTimeError(session, "cannot write", name, error);
}

void DoorExitHandler(DoorSession& session) {
  if (session.ending) return;
  session.ending = true;
  ExitStep([&] { DoorSetColor(session, 7, 0); });
  ExitStep([&] { DoorDelay(session, 10); });
  ExitStep([&] { SerialClose(session); });
  if (session.exitInfoLoaded) ExitStep([&] { SaveExitInfo(session); });
}

}  // namespace kvr
