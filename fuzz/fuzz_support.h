// Shared pieces of the libFuzzer targets: a check that stops the run when a
// reader breaks a promise of its header, and the fuzzing process's own BBS
// directory, made once (in /dev/shm when writable, else under TMPDIR) and
// removed when the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace kvr::fuzz {

// Aborts with `what` when `condition` is false, so libFuzzer keeps the input.
void Check(bool condition, const char* what);

// The process's scratch BBS directory, made at the first call and installed
// as the work directory of the name map. Ends without a separator.
const std::string& BbsDir();

// The settings of a door on the scratch directory: it is the BBS directory
// (RA) and the work directory (KVR_WORK).
Environment BoardEnvironment();

// Replaces `name` in the BBS directory with `bytes`; aborts when it cannot.
void WriteBbsFile(std::string_view name, std::span<const uint8_t> bytes);

// Removes `name` from the BBS directory when it is there (RA.LOG, say, which
// a run-time error appends to).
void RemoveBbsFile(std::string_view name);

// The input as a text of code page 437 bytes.
inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace kvr::fuzz
