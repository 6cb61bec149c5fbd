// The running program and, later, its child programs.
#pragma once

#include <string>

namespace kvr {

// The full host path of the running program file ("" when unknown).
std::string RunningProgramPath();

}  // namespace kvr
