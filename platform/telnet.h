// The telnet protocol of a raw telnet socket line, as a pure state machine:
// fed the bytes the caller's client sent, it gives the caller's key bytes and
// the negotiation replies to send back; output is escaped by doubling 255.
// The door is the server: it offers ECHO, SUPPRESS-GO-AHEAD and BINARY.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

// Telnet command and option bytes the line layer uses.
constexpr uint8_t kTelnetIac = 255;
constexpr uint8_t kTelnetDont = 254;
constexpr uint8_t kTelnetDo = 253;
constexpr uint8_t kTelnetWont = 252;
constexpr uint8_t kTelnetWill = 251;
constexpr uint8_t kTelnetSb = 250;
constexpr uint8_t kTelnetSe = 240;
constexpr uint8_t kTelnetOptBinary = 0;
constexpr uint8_t kTelnetOptEcho = 1;
constexpr uint8_t kTelnetOptSga = 3;

// Where the decoder stands inside the byte stream.
enum class TelnetPhase { kData, kCommand, kOption, kSubnegotiation, kSubnegotiationIac };

// One side of one option: agreed on, and whether our own request for it is
// still unanswered (so the answer is not answered again).
struct TelnetOptionState {
  bool enabled = false;
  bool pending = false;
};

// The decoder and the option states of one connection.
struct TelnetState {
  TelnetPhase phase = TelnetPhase::kData;
  uint8_t verb = 0;             // WILL/WONT/DO/DONT waiting for its option
  bool afterCr = false;         // the last data byte was CR
  bool foldCr = true;           // CR NUL and CR LF become CR (off for raw file data)
  TelnetOptionState ours[256];  // options the door performs (WILL/WONT)
  TelnetOptionState theirs[256];  // options the caller's client performs (DO/DONT)
};

// Returns the door's opening offers (WILL ECHO, WILL SGA, WILL BINARY,
// DO BINARY, DO SGA) and marks them pending in `state`.
std::string TelnetOpening(TelnetState* state);

// Feeds one received byte: a key byte of the caller is appended to `*keys`,
// bytes to send back (negotiation replies, unescaped already) to `*reply`.
void TelnetFeed(TelnetState* state, uint8_t byte, std::string* keys, std::string* reply);

// Forgets a partly received command (after input was dropped): the next
// byte is data again. Option states stay.
void TelnetResetInput(TelnetState* state);

// The bytes to send for `data`: every 255 doubled.
std::string TelnetEscape(std::string_view data);

// The bytes to send for file data on the connection: every 255 doubled and,
// unless our BINARY is agreed (or still unanswered, so agreed with an earlier
// program on the line), every CR as CR NUL, since a client's network virtual
// terminal takes the NUL after a CR away.
std::string TelnetEncode(const TelnetState& state, std::string_view data);

}  // namespace kvr
