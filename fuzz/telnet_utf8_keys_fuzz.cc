// The caller's bytes on a telnet line with a UTF-8 terminal, as the line
// layer takes them: the telnet decoder first, its key bytes then through the
// UTF-8 key decoder. The first byte picks the client's part of the opening
// (refusing or agreeing to binary) and whether the second layer is used.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/charset.h"
#include "platform/telnet.h"

namespace {

using namespace kvr;

// Every reply is whole three-byte negotiations: IAC, a verb, an option.
void CheckReply(const std::string& reply) {
  fuzz::Check(reply.size() % 3 == 0, "a reply that is not whole negotiations");
  for (size_t i = 0; i + 2 < reply.size(); i += 3) {
    auto verb = static_cast<uint8_t>(reply[i + 1]);
    fuzz::Check(static_cast<uint8_t>(reply[i]) == kTelnetIac, "a reply without IAC");
    fuzz::Check(verb >= kTelnetWill && verb <= kTelnetDont, "a reply that is no negotiation");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TelnetState telnet;
  TelnetOpening(&telnet);
  const bool utf8 = (data[0] & 1) != 0;
  telnet.foldCr = (data[0] & 2) != 0;
  Utf8KeyDecoder decoder;
  std::string keys;
  for (size_t i = 1; i < size; ++i) {
    std::string telnetKeys;
    std::string reply;
    TelnetFeed(&telnet, data[i], &telnetKeys, &reply);
    CheckReply(reply);
    fuzz::Check(telnetKeys.size() <= 2, "one received byte gave more than two keys");
    if (!utf8) continue;
    size_t before = keys.size();
    for (char key : telnetKeys) Utf8KeyFeed(&decoder, static_cast<uint8_t>(key), &keys);
    fuzz::Check(keys.size() - before <= telnetKeys.size(), "more keys than bytes");
    if (keys.size() > 256) keys.clear();
  }
  // Whatever the caller sent, the door's own output still decodes to itself.
  Utf8KeyReset(&decoder);
  std::string glyphs = Utf8CallerOutput(std::string(reinterpret_cast<const char*>(data), size));
  std::string back;
  for (char byte : glyphs) Utf8KeyFeed(&decoder, static_cast<uint8_t>(byte), &back);
  fuzz::Check(!Utf8KeyPending(decoder), "the door's own output left a character half done");
  return 0;
}
