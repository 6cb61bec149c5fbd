// DORINFO1.DEF: the port line that picks the caller's line, through
// PortFromDorInfo, the pure part of ReadDorInfo.
#include <cstdint>
#include <optional>

#include "board/drop_files.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bool local = false;
  std::optional<uint16_t> port = kvr::PortFromDorInfo(kvr::Bytes(data, size), &local);
  kvr::fuzz::Check(!port || *port <= 3, "a port index above COM4");
  kvr::fuzz::Check(!(port && local), "a local session with a port");
  return 0;
}
