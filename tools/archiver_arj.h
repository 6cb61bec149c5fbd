// ARJ as the command interpreter carries it out, with Debian's arj: members
// added (a tree holding a link refused), the banner set as the archive
// comment from a file, members unpacked into a private staging directory
// after the archive's headers are checked (links, devices, pipes, labels,
// split members and dot parts refused), the result checked and moved into
// place. Its commands and switches are read from tables; nothing else
// reaches arj.
#pragma once

#include <string>
#include <vector>

#include "platform/environment.h"

namespace kvr {

// ARJ A|C|E|X [switches] archive [target\] [files or members...], with the
// arj found on the program's PATH and its unpack limit (`env`).
int RunArj(const std::vector<std::string>& arguments, const Environment& env);

}  // namespace kvr
