// KVRPROT.CFG: the input decoded as the table of ten entries, from memory and
// through ReadProtocolTable on the file; encoding a decoded table and decoding
// it again must give the same entries.
#include <cstdint>

#include "board/protocol_table.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvr;
  ProtocolTable decoded = DecodeProtocolTable(Bytes(data, size));
  for (const ProtocolEntry& entry : decoded) {
    fuzz::Check(entry.activationChar.size() <= kActivationCharLength, "an activation key past 1 character");
    fuzz::Check(entry.name.size() <= kProtocolNameLength, "a protocol name past 40 characters");
    fuzz::Check(entry.downloadCommand.size() <= kProtocolCommandLength &&
                    entry.uploadCommand.size() <= kProtocolCommandLength,
                "a command line past 60 characters");
  }
  ProtocolTableImage image = EncodeProtocolTable(decoded);
  fuzz::Check(DecodeProtocolTable(image) == decoded, "the encoded table decodes differently");

  fuzz::WriteBbsFile("KVRPROT.CFG", std::span(data, size));
  ProtocolTable read;
  int error = 0;
  size_t bytesRead = 0;
  ProtocolFileStatus status = ReadProtocolTable(fuzz::BbsDir() + "/KVRPROT.CFG", &read, &error, &bytesRead);
  fuzz::Check(status != ProtocolFileStatus::kNotOpened, "the written table did not open");
  fuzz::Check((status == ProtocolFileStatus::kLoaded) == (size >= kProtocolTableSize), "a short table loaded");
  fuzz::Check(status != ProtocolFileStatus::kLoaded || read == decoded, "the file reads unlike the bytes");
  return 0;
}
