// The port line of DORINFO1.DEF: the pure part of the drop-file reading,
// free of any door session, so that a helper program run by a door finds
// the board (board/file_names.h) and the caller's port as the doors do.
#pragma once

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

}  // namespace kvr
