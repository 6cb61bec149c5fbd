// Tests of the telnet state machine: a table of received byte strings with
// the keys and replies each must give, the negotiation loop rules, and output
// escaping. "\xff" is IAC; replies are written out as bytes.
#include "platform/telnet.h"

#include <gtest/gtest.h>

#include <string>

namespace kvr {
namespace {

struct Fed {
  std::string keys;
  std::string reply;
};

Fed FeedAll(TelnetState* state, const std::string& bytes) {
  Fed fed;
  for (char c : bytes) TelnetFeed(state, static_cast<uint8_t>(c), &fed.keys, &fed.reply);
  return fed;
}

using namespace std::string_literals;

TEST(TelnetTest, InputGivesKeysAndReplies) {
  struct Case {
    const char* name;
    std::string received;
    std::string keys;
    std::string reply;
  };
  const Case kCases[] = {
      {"plain keys", "ab1 ", "ab1 ", ""},
      {"IAC IAC is one 255", "a\xff\xff" "b", "a\xff" "b", ""},
      {"CR NUL is CR", "x\r\0y"s, "x\ry", ""},
      {"CR LF is CR", "x\r\ny", "x\ry", ""},
      {"LF alone stays", "\n\r\r\n", "\n\r\r", ""},
      {"NUL alone stays", "\0a"s, "\0a"s, ""},
      {"NOP, GA, AYT dropped", "a\xff\xf1" "b\xff\xf9\xff\xf6" "c", "abc", ""},
      {"subnegotiation dropped", "a\xff\xfa\x18\x00VT100\xff\xf0" "b"s, "ab", ""},
      {"IAC IAC inside subnegotiation", "\xff\xfa\x1f\xff\xff\x50\xff\xf0z", "z", ""},
      {"DO ECHO accepted", "\xff\xfd\x01", "", "\xff\xfb\x01"},
      {"DO SGA accepted", "\xff\xfd\x03", "", "\xff\xfb\x03"},
      {"DO BINARY accepted", "\xff\xfd\x00"s, "", "\xff\xfb\x00"s},
      {"WILL BINARY accepted", "\xff\xfb\x00"s, "", "\xff\xfd\x00"s},
      {"WILL SGA accepted", "\xff\xfb\x03", "", "\xff\xfd\x03"},
      {"WILL ECHO refused", "\xff\xfb\x01", "", "\xff\xfe\x01"},
      {"DO TTYPE refused", "\xff\xfd\x18", "", "\xff\xfc\x18"},
      {"WILL NAWS refused", "\xff\xfb\x1f", "", "\xff\xfe\x1f"},
      {"DONT and WONT of what is off: silence", "\xff\xfe\x01\xff\xfc\x00"s, "", ""},
      {"commands between keys", "h\xff\xfd\x18i", "hi", "\xff\xfc\x18"},
  };
  for (const Case& c : kCases) {
    TelnetState state;
    Fed fed = FeedAll(&state, c.received);
    EXPECT_EQ(fed.keys, c.keys) << c.name;
    EXPECT_EQ(fed.reply, c.reply) << c.name;
  }
}

TEST(TelnetTest, FoldCrOffPassesFileDataAsSent) {
  TelnetState state;
  state.foldCr = false;
  Fed fed = FeedAll(&state, "\r\0\r\n\xff\xff"s);
  EXPECT_EQ(fed.keys, "\r\0\r\n\xff"s);
}

TEST(TelnetTest, AnswersToOurOffersAreNotAnsweredAgain) {
  TelnetState state;
  std::string opening = TelnetOpening(&state);
  EXPECT_EQ(opening, "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00\xff\xfd\x03"s);
  // A client agreeing to everything: no reply, and the options are on.
  Fed fed = FeedAll(&state, "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00\xff\xfb\x03"s);
  EXPECT_EQ(fed.reply, "");
  EXPECT_TRUE(state.ours[kTelnetOptEcho].enabled);
  EXPECT_TRUE(state.ours[kTelnetOptBinary].enabled);
  EXPECT_TRUE(state.theirs[kTelnetOptBinary].enabled);
  // Asked again for what is on: silence; asked to stop: acknowledged once.
  EXPECT_EQ(FeedAll(&state, "\xff\xfd\x01").reply, "");
  EXPECT_EQ(FeedAll(&state, "\xff\xfe\x01").reply, "\xff\xfc\x01");
  EXPECT_EQ(FeedAll(&state, "\xff\xfe\x01").reply, "");
  EXPECT_FALSE(state.ours[kTelnetOptEcho].enabled);
  // Nothing is offered twice once agreed.
  EXPECT_EQ(TelnetOpening(&state), "\xff\xfb\x01"s);
}

TEST(TelnetTest, RefusedOffersStayOff) {
  TelnetState state;
  TelnetOpening(&state);
  Fed fed = FeedAll(&state, "\xff\xfe\x00\xff\xfc\x00"s);  // DONT BINARY, WONT BINARY
  EXPECT_EQ(fed.reply, "");
  EXPECT_FALSE(state.ours[kTelnetOptBinary].enabled);
  EXPECT_FALSE(state.theirs[kTelnetOptBinary].enabled);
  // A later request is a new one and is answered.
  EXPECT_EQ(FeedAll(&state, "\xff\xfd\x00"s).reply, "\xff\xfb\x00"s);
}

TEST(TelnetTest, ResetInputEndsAPartCommand) {
  TelnetState state;
  Fed fed = FeedAll(&state, "\xff\xfa\x18" "abc");
  EXPECT_EQ(fed.keys, "");
  TelnetResetInput(&state);
  EXPECT_EQ(FeedAll(&state, "de").keys, "de");
}

TEST(TelnetTest, EscapeDoublesEvery255) {
  EXPECT_EQ(TelnetEscape(""), "");
  EXPECT_EQ(TelnetEscape("abc"), "abc");
  EXPECT_EQ(TelnetEscape("\xff"), "\xff\xff");
  EXPECT_EQ(TelnetEscape("a\xff\xff\0b"s), "a\xff\xff\xff\xff\0b"s);
}

TEST(TelnetTest, FileDataToAClientWithoutBinaryKeepsItsNulAfterCr) {
  struct Case {
    const char* name;
    std::string answer;  // the client's answer to the opening offers
    std::string sent;
  };
  const std::string data = "\r\0\r\n\xff\r"s;
  const Case kCases[] = {
      {"agreed", "\xff\xfd\x00"s, "\r\0\r\n\xff\xff\r"s},
      {"unanswered", "", "\r\0\r\n\xff\xff\r"s},
      {"refused", "\xff\xfe\x00"s, "\r\0\0\r\0\n\xff\xff\r\0"s},
  };
  for (const Case& c : kCases) {
    TelnetState state;
    TelnetOpening(&state);
    FeedAll(&state, c.answer);
    EXPECT_EQ(TelnetEncode(state, data), c.sent) << c.name;
  }
}

}  // namespace
}  // namespace kvr
