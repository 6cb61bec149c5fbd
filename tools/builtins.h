// The command interpreter's own commands: DEL and ERASE (with wildcards),
// DELTREE /Y, and ECHO and REM for batch files. Arguments are path texts as
// the doors write them; messages go to our standard output or error, and
// nothing ever waits for an answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// True for the name of an own command (upper case).
bool IsBuiltin(std::string_view upperName);

// Runs an own command; the exit code: 0, or 1 when a file was not found or
// could not be removed, 2 for a command line that would need an answer.
int RunBuiltin(std::string_view upperName, const std::vector<std::string>& arguments);

}  // namespace kvr
