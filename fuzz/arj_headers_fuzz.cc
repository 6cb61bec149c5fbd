// The ARJ header reader (ReadArjMembers): whatever the bytes, it ends, and
// every member it reports lies inside the archive with a name free of NUL
// bytes; a refusal always says why.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/arj_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvr;
  std::vector<ArjMember> members;
  std::string problem;
  if (!ReadArjMembers(std::span<const uint8_t>(data, size), &members, &problem)) {
    fuzz::Check(!problem.empty(), "a refused archive without a reason");
    return 0;
  }
  uint64_t packed = 0;
  for (const ArjMember& member : members) {
    fuzz::Check(member.name.find('\0') == std::string::npos, "a member name holding a NUL");
    packed += member.packedSize;
  }
  fuzz::Check(packed <= size, "members packed into more bytes than the archive has");
  return 0;
}
