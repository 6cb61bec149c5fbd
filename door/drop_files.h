// The BBS directory's files by name and the port line of DORINFO1.DEF: the
// pure parts of the drop-file reading, free of any door session, so that a
// helper program run by a door finds the board and the caller's port as the
// doors do. Path texts as in platform/names.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace kvr {

// The BBS directory text ($RA, empty when unset) joined to a file name with
// a backslash, as drop-file names are formed.
std::string BbsFile(std::string_view name);

// The port line (the fourth line) of a DORINFO<node>.DEF's bytes: "COM1" to
// "COM4" give the port index 0 to 3; `*local` is true for "COM0" and false
// for any other text, which leaves the port as it was (nullopt).
std::optional<uint16_t> PortFromDorInfo(Bytes bytes, bool* local);

}  // namespace kvr
