// DORINFO<node>.DEF read for its port line, free of any door session, so
// that a helper program run by a door finds the board (board/file_names.h)
// and the caller's port as the doors do. Errors are returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/file_names.h"
#include "platform/bytes.h"

namespace kvr {

// The port line (the fourth line) of a DORINFO<node>.DEF's bytes: "COM1" to
// "COM4" give the port index 0 to 3; `*local` is true for "COM0" and false
// for any other text, which leaves the port as it was (nullopt).
std::optional<uint16_t> PortFromDorInfo(Bytes bytes, bool* local);

// A drop file is a few short lines; nothing longer is read.
constexpr size_t kDorInfoLimit = 64 * 1024;

// What a DORINFO file says of the caller's line, as PortFromDorInfo reads it.
struct DorInfoLine {
  bool local = false;             // the port line is "COM0"
  std::optional<uint16_t> port;   // "COM1" to "COM4" as 0 to 3
};

// DORINFO<node>.DEF in the BBS directory `bbsDir`.
std::string DorInfoPath(std::string_view bbsDir, std::string_view node);

// Reads the DORINFO file at `path` (its first kDorInfoLimit bytes) and its
// port line into `*line`. False, with the errno in `*error`, when it cannot
// be read.
bool ReadDorInfoFile(std::string_view path, DorInfoLine* line, int* error);

}  // namespace kvr
