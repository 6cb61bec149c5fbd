// The tag file BBSTAGFL.1: DecodeTagFile, then TagFileBytes, which must give
// back the header and every record of a named slot or past the 100th byte for
// byte (a slot's damaged length byte clamped), leaving out only the slots
// whose name is empty.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lister/tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvr;
  std::vector<uint8_t> bytes(data, data + size);
  TagTable table;
  DecodeTagFile(bytes, &table);
  SessionTagCount(table);
  if (size < kTagRecordSize) return 0;   // no record: the header alone, padded when written

  std::vector<uint8_t> expected(data, data + kTagRecordSize);
  size_t record = 0;
  for (size_t at = kTagRecordSize; at + kTagRecordSize <= size; at += kTagRecordSize, ++record) {
    uint8_t length = data[at];   // the name's length byte
    if (length == 0 && record < kTagSlots) continue;
    size_t start = expected.size();
    expected.insert(expected.end(), data + at, data + at + kTagRecordSize);
    // A damaged length byte of a slot's name is written as the clamped name.
    if (record < kTagSlots && length > kTagNameLength) expected[start] = kTagNameLength;
  }
  for (const TagEntry& slot : table.slots)
    fuzz::Check(slot.name.size() <= kTagNameLength, "a tagged name past 12 characters");
  fuzz::Check(TagFileBytes(table) == expected, "the tag file is not written back as it was read");
  return 0;
}
