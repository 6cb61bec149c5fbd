// FILE_ID.DIZ out of a caller's upload: DescriptionLines reads it and each
// line becomes an entry line of FILES.BBS, which must stay one line that the
// lister reads as a continuation line of the entry.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "board/file_list.h"
#include "transfer/descriptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvr;
  for (const std::string& line : DescriptionLines(fuzz::AsText(data, size))) {
    fuzz::Check(line.size() <= kDescriptionLineLength, "a description line past 255 characters");
    std::string entry = EntryDescriptionLine(line);
    fuzz::Check(entry.find_first_of("\r\n\x1a") == std::string::npos, "an entry line with a line end in it");
    fuzz::Check(IsContinuationLine(entry), "an entry line the lister does not read as a continuation");
  }
  return 0;
}
