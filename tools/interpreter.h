// The command interpreter of the doors (kvr_cmd): "/C" and one command
// line, as the doors run them through COMSPEC. Own commands, the archivers
// and batch files are carried out here; any other command runs from the
// current directory or PATH with its DOS path arguments mapped. No command
// line ever reaches /bin/sh. Exit codes are the command's (128 + the signal
// for a program ended by one, 1 for a command not found). An ending signal
// noted by InstallEndSignals' handlers is passed on to the program running
// and stops a batch file after its current line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace kvr {

// Runs one command line with its redirections and the program's settings
// `env` (PATH for the program search, the archivers' settings); the exit code.
int RunCommandLine(std::string_view text, const Environment& env);

// Runs a batch file: one command a line, %0 to %9 replaced by the batch
// file's name and its arguments, "%%" by "%"; lines starting with ":" and
// REM lines are skipped, a leading "@" is dropped. The last command's code.
int RunBatchFile(const std::string& name, const std::vector<std::string>& arguments, const Environment& env);

// The interpreter's own arguments (without argv[0]): options up to "/C"
// (ignored), then the words of the command line; `env` is the environment
// read at the start. The work directory is made for the run when the
// environment names none (and removed after it).
int InterpreterMain(const std::vector<std::string>& arguments, const Environment& env);

}  // namespace kvr
