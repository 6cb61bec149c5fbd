// RAR as the command interpreter carries it out: members unpacked with
// libarchive in two passes (the first chooses them and adds up their sizes,
// the second writes them); archives made or given a comment only by a
// `rar` program found on PATH, which Debian lacks. Its commands and
// switches are read from tables; nothing else reaches rar.
#pragma once

#include <string>
#include <vector>

#include "platform/environment.h"

namespace kvr {

// RAR A|C|E|X [switches] archive [target\] [files or members...], with the
// rar found on the program's PATH and its unpack limit (`env`).
int RunRar(const std::vector<std::string>& arguments, const Environment& env);

}  // namespace kvr
