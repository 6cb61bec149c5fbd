// The tag file encoder; see board_records.h.
#include "demo/board_records.h"

#include "lister/tags.h"
#include "platform/bytes.h"

namespace kvr::demo {

// Writes name i into record i + 1 of a zeroed buffer, so the header stays record 0 and an empty
// list still gives a file of 101 bytes.
std::vector<uint8_t> EncodeTagFile(const std::vector<std::string>& names) {
  std::vector<uint8_t> bytes(kTagRecordSize * (1 + names.size()), 0);
  bytes[9] = 1;
  for (size_t i = 0; i < names.size(); ++i)
    PutShortString(MutableBytes(bytes).subspan((i + 1) * kTagRecordSize, kTagRecordSize), 0, kTagNameLength,
                   names[i]);
  return bytes;
}

}  // namespace kvr::demo
