// Tests of the code page 437 / UTF-8 converters, and of a UTF-8 line against
// the kernel (socketpairs for fd:N and telnet:fd:N lines). Each line test sets
// the KVR_COM1 variables it uses and puts the old values back.
#include "platform/charset.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/line.h"
#include "platform/platform_test_support.h"

namespace kvr {
namespace {

using namespace std::string_literals;

TEST(Charset, SettingValues) {
  struct Case {
    std::string_view value;
    std::optional<Charset> charset;
  };
  // The blank before utf-8 must not be trimmed away, and utf alone must not pass as a prefix: the
  // lower-cased value has to match whole.
  constexpr Case kCases[] = {
      {"", Charset::kCp437},      {"cp437", Charset::kCp437}, {"CP437", Charset::kCp437},
      {"utf-8", Charset::kUtf8},  {"UTF-8", Charset::kUtf8},  {"utf8", Charset::kUtf8},
      {"Utf8", Charset::kUtf8},   {"latin1", std::nullopt},   {"utf-16", std::nullopt},
      {" utf-8", std::nullopt},   {"utf", std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(ParseCharset(c.value), c.charset) << "'" << c.value << "'";
}

TEST(Charset, OutputKeepsControlsAndEscapesAndGivesGlyphs) {
  struct Case {
    std::string cp437;
    std::string utf8;
  };
  // One row ends in NUL, which a plain literal would lose on its way into std::string: the s
  // suffix makes a string first, and + '\0' then appends the byte.
  const Case kCases[] = {
      {"Plain text\r\n", "Plain text\r\n"},
      {"\xC9\xCD\xBB\xBA\xC8\xBC", "╔═╗║╚╝"},
      {"\xC0\xC4\xC4---\xFA\xFA", "└──---··"},
      {"\x1b[2J\x1b[1;33;44m\xB0\x1b[12;40H\x1b[K\x1b[0m", "\x1b[2J\x1b[1;33;44m░\x1b[12;40H\x1b[K\x1b[0m"},
      {"\x07\x08\t\x0c\r\n\x1b"s + '\0', "\x07\x08\t\x0c\r\n\x1b"s + '\0'},
      {"[\x1E\x1F]", "[▲▼]"},
      {"\x01\x0E\x0F\x18\x1A\x7F", "☺♫☼↑→⌂"},
      {"\x82\x90\x9B\xE1\xF9\xFA\xFE\xFF", "éÉ¢ß∙·■\u00A0"},
  };
  for (const Case& c : kCases) EXPECT_EQ(Utf8CallerOutput(c.cp437), c.utf8) << c.utf8;
}

TEST(Charset, EveryHighByteAndAsciiComesBackFromItsGlyph) {
  for (int byte = 32; byte < 256; ++byte) {
    // Byte 127 would not come back: its glyph is U+2302, whose byte is below 0x80, and the key
    // decoder gives '?' for such symbols. The symbols below 32 are left out for the same reason.
    if (byte == 127) continue;
    std::string text = Utf8CallerOutput(std::string(1, static_cast<char>(byte)));
    Utf8KeyDecoder decoder;
    std::string keys;
    for (char c : text) Utf8KeyFeed(&decoder, static_cast<uint8_t>(c), &keys);
    EXPECT_EQ(keys, std::string(1, static_cast<char>(byte))) << byte;
    EXPECT_EQ(Cp437ByteOf(Cp437CodePoint(static_cast<uint8_t>(byte))), byte);
  }
  EXPECT_EQ(Cp437ByteOf(U'☺'), 1);
  EXPECT_EQ(Cp437ByteOf(U'€'), std::nullopt);
}

TEST(Charset, AWholeUtf8TextComesBackAsCodePage437OrIsNoUtf8) {
  struct Case {
    std::string text;
    std::optional<std::string> cp437;
  };
  // Refusal happens in two places. In M\x84RCHEN the 84 continues nothing and is refused before it
  // is fed; E0 80 AF is fed whole, gives 0x2F, below the 0x800 a three-byte form needs, and is
  // refused because no key was added.
  const Case kCases[] = {
      {"", ""},
      {"PLAIN.TXT", "PLAIN.TXT"},
      {"M\xc3\xa4RCHEN \xe2\x95\x94", "M\x84RCHEN \xc9"},
      {"BAD\x1bNAME", "BAD\x1bNAME"},
      {"euro \xe2\x82\xac, smiley \xe2\x98\xba", "euro ?, smiley ?"},
      {"M\x84RCHEN", std::nullopt},            // code page 437 as stored
      {"cut \xc3", std::nullopt},
      {"\xc3(", std::nullopt},
      {"\xc0\xaf", std::nullopt},               // overlong
      {"\xe0\x80\xaf", std::nullopt},           // overlong
      {"\xed\xa0\x80", std::nullopt},           // surrogate
      {"\xf4\x90\x80\x80", std::nullopt},       // beyond U+10FFFF
      {"\xff", std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(Cp437FromUtf8(c.text), c.cp437) << ::testing::PrintToString(c.text);
}

TEST(Charset, KeysAreGatheredAcrossFeedsAndBadInputIsDropped) {
  struct Case {
    std::string_view name;
    std::vector<std::string> feeds;   // one call of the line's reader each
    std::string keys;
    bool pending = false;
  };
  // C3 A9 gives 3 << 6 | 0x29 = 0xE9, é, which is byte 0x82. In the row cut short by a lead byte,
  // C3 drops E2 95 and starts the next character itself, so only 0x82 comes out.
  const Case kCases[] = {
      {"two bytes", {"\xC3\xA9"}, "\x82"},
      {"two bytes split", {"\xC3", "\xA9"}, "\x82"},
      {"three bytes split", {"\xE2", "\x95", "\x90"}, "\xCD"},
      {"no-break space", {"\xC2\xA0"}, "\xFF"},
      {"ascii and a cursor key", {"a\x1b[A\r"}, "a\x1b[A\r"},
      {"mixed", {"Caf\xC3", "\xA9 \xE2\x94", "\x80!"}, "Caf\x82 \xC4!"},
      {"not in the code page", {"\xE2\x82\xAC"}, "?"},
      {"outside the basic plane", {"\xF0\x9F\x98", "\x80"}, "?"},
      {"a control byte's symbol", {"\xE2\x98\xBA"}, "?"},
      {"a C1 control", {"\xC2\x85"}, "?"},
      {"stray continuation", {"\xA9x"}, "x"},
      {"cut short by ascii", {"\xC3", "x"}, "x"},
      {"cut short by a lead byte", {"\xE2\x95\xC3\xA9"}, "\x82"},
      {"invalid lead bytes", {"\xC0\xAF\xC1\xBF\xF5\x80\xFF"}, ""},
      {"overlong", {"\xE0\x80\xAF\xF0\x82\x82\xAC"}, ""},
      {"surrogate", {"\xED\xA0\x80"}, ""},
      {"beyond the last code point", {"\xF4\x90\x80\x80"}, ""},
      {"first bytes only", {"ok\xE2\x95"}, "ok", true},
  };
  for (const Case& c : kCases) {
    // Each row has a fresh decoder but keeps it across its feeds: the split rows need the bits
    // gathered so far, and the row that ends pending must not leak into another.
    Utf8KeyDecoder decoder;
    std::string keys;
    for (const std::string& feed : c.feeds)
      for (char byte : feed) Utf8KeyFeed(&decoder, static_cast<uint8_t>(byte), &keys);
    EXPECT_EQ(keys, c.keys) << c.name;
    EXPECT_EQ(Utf8KeyPending(decoder), c.pending) << c.name;
  }
  Utf8KeyDecoder decoder;
  std::string keys;
  Utf8KeyFeed(&decoder, 0xC3, &keys);
  Utf8KeyReset(&decoder);
  // After the reset A9 is a stray continuation byte and is dropped; with C3 still held it would
  // have completed é and added 0x82.
  Utf8KeyFeed(&decoder, 0xA9, &keys);
  EXPECT_EQ(keys, "");
}

using testing::SocketPair;
using testing::kArrivalMs;
using testing::ReadBytes;
using testing::SendAll;
using testing::WaitReadable;

TEST(Utf8Line, TranslatesBothWaysAndAPartCharacterIsNoKey) {
  SocketPair pair;
  const std::string spec = "fd:" + std::to_string(pair.door);
  const PortSetting setting = testing::LineSetting(spec, "UTF-8");
  Line line;
  std::string error;
  ASSERT_TRUE(LineAcquire(&line, 0, setting, &error)) << error;
  EXPECT_EQ(LineChildSpec(line), spec);   // a child gets the raw line

  EXPECT_TRUE(LineWrite(&line, "\x1b[1m\xC9\xCD\xBB\xFF"));
  const std::string sent = "\x1b[1m╔═╗\u00A0";
  // The caller gets 15 bytes for the 8 written: 4 of the escape sequence, 3 for each box glyph and
  // 2 for the no-break space.
  EXPECT_EQ(ReadBytes(pair.caller, sent.size()), sent);

  ASSERT_TRUE(SendAll(pair.caller, "\xC3"));
  // Waits until the byte has arrived, so that the false answers below mean half a character and
  // not an empty line.
  ASSERT_TRUE(WaitReadable(pair.door));
  EXPECT_FALSE(LineByteReady(&line));
  EXPECT_FALSE(LineByteReady(&line));
  ASSERT_TRUE(SendAll(pair.caller, "\xA9z"));
  EXPECT_EQ(LineReadByte(&line), 0x82);
  EXPECT_EQ(LineReadByte(&line), 'z');

  // Dropped input takes a half-received character with it.
  ASSERT_TRUE(SendAll(pair.caller, "\xE2\x95"));
  ASSERT_TRUE(WaitReadable(pair.door));
  EXPECT_FALSE(LineByteReady(&line));
  LineDropInput(&line);
  // Had E2 95 been kept, 90 would complete U+2550 and the first key would be 0xCD; as a stray byte
  // it vanishes and k comes first.
  ASSERT_TRUE(SendAll(pair.caller, "\x90k"));
  EXPECT_EQ(LineReadByte(&line), 'k');
  LineRelease(&line);
}

TEST(Utf8Line, TelnetIsTheOuterLayer) {
  SocketPair pair;
  const std::string spec = "telnet:fd:" + std::to_string(pair.door);
  const PortSetting setting = testing::LineSetting(spec, "utf8");
  Line line;
  std::string error;
  ASSERT_TRUE(LineAcquire(&line, 0, setting, &error)) << error;
  // The s suffix keeps the zero bytes inside the literal. The opening is read off first so that
  // the later read starts at the translated output.
  const std::string opening = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00\xff\xfd\x03"s;
  EXPECT_EQ(ReadBytes(pair.caller, opening.size()), opening);

  // A NOP inside a character and a doubled 255 (no UTF-8 byte) around it.
  ASSERT_TRUE(SendAll(pair.caller, "\xC3\xff\xf1\xA9\xff\xff\xE2\x96\x88\r\0"s));
  std::string keys;
  // C3 and A9 join across the NOP, the doubled 255 stands for one byte that the decoder drops, and
  // E2 96 88 is U+2588, byte 0xDB. A failed read becomes 0 and so shows as a mismatch.
  for (int i = 0; i < 3; ++i) keys.push_back(static_cast<char>(LineReadByte(&line).value_or(0)));
  EXPECT_EQ(keys, "\x82\xDB\r");
  // 255 must become C2 A0 before the telnet layer sees it; the other way round its doubling would
  // yield two no-break spaces.
  EXPECT_TRUE(LineWrite(&line, "\xFF\xDB"));
  const std::string sent = "\u00A0█";
  EXPECT_EQ(ReadBytes(pair.caller, sent.size()), sent);
  LineRelease(&line);
}

TEST(Utf8Line, AnUnknownCharsetIsAnErrorAndOpensNothing) {
  SocketPair pair;
  const std::string spec = "fd:" + std::to_string(pair.door);
  const PortSetting setting = testing::LineSetting(spec, "latin1");
  Line line;
  std::string error;
  EXPECT_FALSE(LineAcquire(&line, 0, setting, &error));
  // Port index 0 appears as COM1 in the text, and the rejected value is repeated as it was given.
  EXPECT_EQ(error, "KVR_COM1_CHARSET=latin1: not a character set (cp437 or utf-8)");
  EXPECT_EQ(line.readFd, -1);
  EXPECT_FALSE(line.acquired);
}

}  // namespace
}  // namespace kvr
