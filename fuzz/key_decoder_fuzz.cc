// The local key decoder: the first byte picks the terminal whose bindings
// are used, then each pair of bytes is a key byte and the milliseconds since
// the last one (a set top bit: no byte, the time-out check alone), as
// KeyDecoderFeed and KeyDecoderExpire are called by the terminal reader.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/keyboard.h"

namespace {

using namespace kvr;

constexpr const char* kTerms[] = {"xterm", "linux", "vt100", "screen", nullptr};
constexpr size_t kTermCount = sizeof(kTerms) / sizeof(kTerms[0]);

// The bindings of each terminal, read from terminfo once per process.
const std::vector<KeyBinding>& Bindings(size_t term) {
  static std::vector<KeyBinding>* cached[kTermCount] = {};
  if (cached[term] == nullptr) cached[term] = new std::vector<KeyBinding>(DefaultKeyBindings(kTerms[term]));
  return *cached[term];
}

void CheckPending(const KeyDecoder& decoder, size_t longest) {
  fuzz::Check(decoder.pending.size() <= longest, "a pending sequence longer than every binding");
  fuzz::Check(decoder.pending.empty() == (KeyDecoderDeadline(decoder) < 0), "a deadline without a sequence");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<KeyBinding>& bindings = Bindings(data[0] % kTermCount);
  size_t longest = 1;
  for (const KeyBinding& binding : bindings) longest = std::max(longest, binding.sequence.size());
  KeyDecoder decoder;
  KeyDecoderInit(&decoder, bindings);
  int64_t now = 1000;
  for (size_t i = 1; i + 1 < size; i += 2) {
    uint8_t step = data[i + 1];
    now += step & 0x7F;
    if (step & 0x80) {
      KeyDecoderExpire(&decoder, now);
    } else {
      KeyDecoderFeed(&decoder, data[i], now);
    }
    CheckPending(decoder, longest);
    // The reader takes the keys as they come.
    if (decoder.keys.size() > 64) decoder.keys.clear();
  }
  int64_t deadline = KeyDecoderDeadline(decoder);
  if (deadline >= 0) {
    KeyDecoderExpire(&decoder, deadline - 1);
    fuzz::Check(!decoder.pending.empty(), "a sequence ended before its time-out");
    KeyDecoderExpire(&decoder, deadline);
    fuzz::Check(decoder.pending.empty(), "a sequence still pending at its time-out");
  }
  return 0;
}
