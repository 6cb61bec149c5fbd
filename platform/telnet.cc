// The telnet state machine of a raw telnet socket line; see telnet.h. Option
// negotiation follows the rule that breaks loops: a request for the state an
// option is already in is not answered, and the answer to our own request is
// not answered again.
#include "platform/telnet.h"

namespace kvr {
namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kNul = 0;

// Options the door performs when asked (DO), and options it lets the caller's
// client perform (WILL); everything else is refused.
bool WeSupport(uint8_t option) {
  return option == kTelnetOptBinary || option == kTelnetOptEcho || option == kTelnetOptSga;
}
bool TheySupport(uint8_t option) { return option == kTelnetOptBinary || option == kTelnetOptSga; }

void Send(std::string* reply, uint8_t verb, uint8_t option) {
  reply->push_back(static_cast<char>(kTelnetIac));
  reply->push_back(static_cast<char>(verb));
  reply->push_back(static_cast<char>(option));
}

// A request from the caller's client to start or stop one side of an option:
// DO/DONT for what we perform (answered WILL/WONT), WILL/WONT for what it
// performs (answered DO/DONT). A refusal is always answered; a change only
// when it is not the answer to our own request.
void Answer(TelnetOptionState* side, bool start, bool supported, uint8_t option, uint8_t yes, uint8_t no,
            std::string* reply) {
  bool wasPending = side->pending;
  side->pending = false;
  if (start && !supported) {
    Send(reply, no, option);
  } else if (start != side->enabled) {
    side->enabled = start;
    if (!wasPending) Send(reply, start ? yes : no, option);
  }
}

void OnData(TelnetState* state, uint8_t byte, std::string* keys) {
  bool afterCr = state->afterCr;
  state->afterCr = byte == kCr;
  if (afterCr && state->foldCr && (byte == kNul || byte == kLf)) return;
  keys->push_back(static_cast<char>(byte));
}

}  // namespace

std::string TelnetOpening(TelnetState* state) {
  std::string offers;
  for (uint8_t option : {kTelnetOptEcho, kTelnetOptSga, kTelnetOptBinary}) {
    if (state->ours[option].enabled) continue;
    state->ours[option].pending = true;
    Send(&offers, kTelnetWill, option);
  }
  for (uint8_t option : {kTelnetOptBinary, kTelnetOptSga}) {
    if (state->theirs[option].enabled) continue;
    state->theirs[option].pending = true;
    Send(&offers, kTelnetDo, option);
  }
  return offers;
}

void TelnetFeed(TelnetState* state, uint8_t byte, std::string* keys, std::string* reply) {
  switch (state->phase) {
    case TelnetPhase::kData:
      if (byte == kTelnetIac) {
        state->phase = TelnetPhase::kCommand;
      } else {
        OnData(state, byte, keys);
      }
      return;
    case TelnetPhase::kCommand:
      if (byte == kTelnetIac) {
        state->phase = TelnetPhase::kData;
        OnData(state, byte, keys);
      } else if (byte == kTelnetWill || byte == kTelnetWont || byte == kTelnetDo || byte == kTelnetDont) {
        state->verb = byte;
        state->phase = TelnetPhase::kOption;
      } else if (byte == kTelnetSb) {
        state->phase = TelnetPhase::kSubnegotiation;
      } else {
        state->phase = TelnetPhase::kData;  // NOP, GA, AYT, BRK and the rest: dropped
      }
      return;
    case TelnetPhase::kOption:
      state->phase = TelnetPhase::kData;
      if (state->verb == kTelnetDo || state->verb == kTelnetDont) {
        Answer(&state->ours[byte], state->verb == kTelnetDo, WeSupport(byte), byte, kTelnetWill, kTelnetWont, reply);
      } else {
        Answer(&state->theirs[byte], state->verb == kTelnetWill, TheySupport(byte), byte, kTelnetDo, kTelnetDont,
               reply);
      }
      return;
    case TelnetPhase::kSubnegotiation:
      if (byte == kTelnetIac) state->phase = TelnetPhase::kSubnegotiationIac;
      return;
    case TelnetPhase::kSubnegotiationIac:
      // IAC SE ends it; IAC IAC is a data byte inside it, dropped with the rest.
      state->phase = byte == kTelnetSe ? TelnetPhase::kData : TelnetPhase::kSubnegotiation;
      return;
  }
}

void TelnetResetInput(TelnetState* state) {
  state->phase = TelnetPhase::kData;
  state->afterCr = false;
}

std::string TelnetEscape(std::string_view data) {
  std::string escaped;
  escaped.reserve(data.size() + 8);
  for (char c : data) {
    escaped.push_back(c);
    if (static_cast<uint8_t>(c) == kTelnetIac) escaped.push_back(c);
  }
  return escaped;
}

std::string TelnetEncode(const TelnetState& state, std::string_view data) {
  const TelnetOptionState& binary = state.ours[kTelnetOptBinary];
  if (binary.enabled || binary.pending) return TelnetEscape(data);
  std::string encoded;
  encoded.reserve(data.size() + 8);
  for (char c : data) {
    encoded.push_back(c);
    if (static_cast<uint8_t>(c) == kTelnetIac) encoded.push_back(c);
    else if (static_cast<uint8_t>(c) == kCr) encoded.push_back(static_cast<char>(kNul));
  }
  return encoded;
}

}  // namespace kvr
