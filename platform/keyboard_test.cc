// Tests of the key decoder: sequences to DOS key bytes, stray bytes and the
// ESC time-out, with times fed in by the test.
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>
#include <string_view>

namespace kvr {
namespace {

using namespace std::string_view_literals;

// Feeds `input` at `nowMs` and returns the keys queued so far.
std::string FeedAll(KeyDecoder* decoder, std::string_view input, int64_t nowMs) {
  // All bytes of one call carry the same time, so with a wait above zero none of them can expire a
  // sequence begun in that call.
  for (char c : input) KeyDecoderFeed(decoder, static_cast<uint8_t>(c), nowMs);
  // The queue is copied, not drained: a second call on the same decoder returns the earlier keys
  // again.
  std::string keys(decoder->keys.begin(), decoder->keys.end());
  return keys;
}

// Each case runs on a fresh decoder, is fed at 1000 and then expired at 1050, so a finished
// sequence shows as 0 and its scan code and an unfinished one as its own bytes.
TEST(KeyDecoder, SequencesAndPlainBytes) {
  struct Case {
    std::string_view input;
    std::string_view keys;   // after the time-out has passed
  };
  // Expected values with a 0 byte need the sv suffix, since a view made from a plain literal ends
  // at the first NUL and would be empty here. In the ESC ESC "[" "A" case the second ESC kills the
  // first, which comes out as 27, then starts its own sequence and gives 0, 72.
  constexpr Case kCases[] = {
      {"\x1b[A", "\0\x48"sv},     {"\x1bOA", "\0\x48"sv},    {"\x1b[B", "\0\x50"sv},
      {"\x1bOB", "\0\x50"sv},     {"\x1b[D", "\0\x4b"sv},    {"\x1bOD", "\0\x4b"sv},
      {"\x1b[C", "\0\x4d"sv},     {"\x1bOC", "\0\x4d"sv},    {"\x1b[H", "\0\x47"sv},
      {"\x1bOH", "\0\x47"sv},     {"\x1b[1~", "\0\x47"sv},   {"\x1b[7~", "\0\x47"sv},
      {"\x1b[F", "\0\x4f"sv},     {"\x1bOF", "\0\x4f"sv},    {"\x1b[4~", "\0\x4f"sv},
      {"\x1b[8~", "\0\x4f"sv},    {"\x1b[2~", "\0\x52"sv},   {"\x1b[3~", "\0\x53"sv},
      {"\x1b[5~", "\0\x49"sv},    {"\x1b[6~", "\0\x51"sv},   {"\x1bOP", "\0\x3b"sv},
      {"\x1bOS", "\0\x3e"sv},     {"\x1b[11~", "\0\x3b"sv},  {"\x1b[14~", "\0\x3e"sv},
      {"\x1b[[A", "\0\x3b"sv},    {"\x1b[[E", "\0\x3f"sv},   {"\x1b[15~", "\0\x3f"sv},
      {"\x1b[17~", "\0\x40"sv},   {"\x1b[21~", "\0\x44"sv},  {"\x1b[1;2P", "\0\x54"sv},
      {"\x1b[23~", "\0\x54"sv},   {"\x1b[1;2Q", "\0\x55"sv}, {"\x1b[24~", "\0\x55"sv},
      // Plain bytes; DEL is the PC's backspace.
      {"aZ\r\n\t", "aZ\r\n\t"},   {"\x7f", "\x08"},          {"\x08", "\x08"},
      {"\xe9", "\xe9"},           {"\x1b[A\x1b[B", "\0\x48\0\x50"sv},
      // Sequences that die: the bytes come out as typed.
      {"\x1bx", "\x1bx"},         {"\x1b[x", "\x1b[x"},      {"\x1b[1;5A", "\x1b[1;5A"},
      {"\x1b\x1b[A", "\x1b\0\x48"sv}, {"\x1b\x7f", "\x1b\x08"}, {"\x1b[3~~", "\0\x53~"sv},
      {"\x1b[[", "\x1b[["},       {"\x1bO", "\x1bO"},        {"\x1b", "\x1b"},
      {"\x1b[1", "\x1b[1"},       {"\x1b[1;2", "\x1b[1;2"},
  };
  // A null term skips terminfo, so the results do not depend on the terminal database of the
  // machine.
  const std::vector<KeyBinding> bindings = DefaultKeyBindings(nullptr);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    KeyDecoder decoder;
    KeyDecoderInit(&decoder, bindings);
    FeedAll(&decoder, c.input, 1000);
    // Exactly at the limit: 1050 - 1000 is not less than 50, so a prefix such as ESC "[" "1" is
    // released here; without this call it would stay pending.
    KeyDecoderExpire(&decoder, 1000 + kKeySequenceTimeoutMs);
    EXPECT_EQ(std::string(decoder.keys.begin(), decoder.keys.end()), c.keys);
    EXPECT_TRUE(decoder.pending.empty());
    EXPECT_EQ(KeyDecoderDeadline(decoder), -1);
  }
}

TEST(KeyDecoder, EscapeWaitsForItsTimeOut) {
  KeyDecoder decoder;
  KeyDecoderInit(&decoder, DefaultKeyBindings(nullptr));
  KeyDecoderFeed(&decoder, 0x1b, 0);
  EXPECT_EQ(KeyDecoderDeadline(decoder), 50);
  // 49 - 0 is less than 50, so the ESC stays pending; one millisecond later it is released as a
  // key.
  KeyDecoderExpire(&decoder, 49);
  EXPECT_TRUE(decoder.keys.empty());
  KeyDecoderExpire(&decoder, 50);
  EXPECT_EQ(std::string(decoder.keys.begin(), decoder.keys.end()), "\x1b");
  EXPECT_EQ(KeyDecoderDeadline(decoder), -1);
}

// In the terminal grammar only the first byte sets pendingSinceMs, so the "[" at 30 does not
// extend the wait. An "A" at 49 completes Up; at 50 the feed first expires ESC "[" as typed, and
// the "A" follows as a plain byte.
TEST(KeyDecoder, SequenceCountsFromItsFirstByte) {
  struct Case {
    int64_t lastByteMs;
    std::string_view keys;
  };
  // ESC at 0, "[" at 30, "A" at the time given.
  constexpr Case kCases[] = {{49, "\0\x48"sv}, {50, "\x1b[A"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.lastByteMs);
    KeyDecoder decoder;
    KeyDecoderInit(&decoder, DefaultKeyBindings(nullptr));
    KeyDecoderFeed(&decoder, 0x1b, 0);
    KeyDecoderFeed(&decoder, '[', 30);
    KeyDecoderFeed(&decoder, 'A', c.lastByteMs);
    KeyDecoderExpire(&decoder, 1000);
    EXPECT_EQ(std::string(decoder.keys.begin(), decoder.keys.end()), c.keys);
  }
}

// The caller's ESC rule: each byte waits 25 ms for the next, a byte at the
// wait's end starting afresh; when the wait runs out the last byte is the key.
TEST(KeyDecoder, CallerSequencesAndTheirWaits) {
  struct Fed {
    int64_t atMs;
    char byte;
  };
  struct Case {
    std::vector<Fed> fed;
    std::string_view keys;   // after the wait has passed
  };
  // In the timed cases "[" at 24 restarts the wait, so "A" at 48 is 24 ms later and gives 200. At
  // 49 it is 25 ms later: the "[" is released alone, the ESC is lost, and "A" is plain.
  const Case kCases[] = {
      {{{0, '\x1b'}, {0, '['}, {0, 'A'}}, "\xc8"},
      {{{0, '\x1b'}, {0, '['}, {0, 'B'}}, "\xd0"},
      {{{0, '\x1b'}, {0, '['}, {0, 'D'}}, "\xff"},
      {{{0, '\x1b'}, {0, '['}, {0, '\x1b'}}, "\xff"},
      {{{0, '\x1b'}, {0, 'x'}}, "x"},
      {{{0, '\x1b'}, {0, '\x1b'}}, "\x1b"},
      {{{0, '\x1b'}}, "\x1b"},
      {{{0, '\x1b'}, {0, '['}}, "["},
      {{{0, 'a'}, {0, '\x1b'}}, "a\x1b"},
      {{{0, '['}, {0, 'A'}}, "[A"},
      {{{0, '\x1b'}, {24, 'x'}}, "x"},
      {{{0, '\x1b'}, {25, 'x'}}, "\x1bx"},
      {{{0, '\x1b'}, {24, '['}, {48, 'A'}}, "\xc8"},
      {{{0, '\x1b'}, {24, '['}, {49, 'A'}}, "[A"},
      {{{0, '\x1b'}, {25, '['}, {26, 'A'}}, "\x1b[A"},
  };
  for (const Case& c : kCases) {
    std::string trace;
    for (const Fed& f : c.fed) trace += std::to_string(f.atMs) + ":" + testing::PrintToString(f.byte) + " ";
    SCOPED_TRACE(trace);
    KeyDecoder decoder = CallerKeyDecoder(kCallerKeyWaitMs);
    for (const Fed& f : c.fed) KeyDecoderFeed(&decoder, static_cast<uint8_t>(f.byte), f.atMs);
    // Releases an ESC or ESC "[" left at the end of a case; cases with nothing pending are
    // unaffected.
    KeyDecoderExpire(&decoder, 1000);
    EXPECT_EQ(std::string(decoder.keys.begin(), decoder.keys.end()), c.keys);
    EXPECT_EQ(KeyDecoderDeadline(decoder), -1);
  }
  // The wait restarts with the "[".
  KeyDecoder decoder = CallerKeyDecoder(kCallerKeyWaitMs);
  KeyDecoderFeed(&decoder, 0x1b, 100);
  EXPECT_EQ(KeyDecoderDeadline(decoder), 125);
  // Moves the deadline from 100 + 25 to 110 + 25, where the terminal grammar would have kept the
  // first one.
  KeyDecoderFeed(&decoder, '[', 110);
  EXPECT_EQ(KeyDecoderDeadline(decoder), 135);
  KeyDecoderExpire(&decoder, 134);
  EXPECT_TRUE(decoder.keys.empty());
  KeyDecoderExpire(&decoder, 135);
  EXPECT_EQ(std::string(decoder.keys.begin(), decoder.keys.end()), "[");
}

TEST(KeyBindings, MatchResults) {
  const std::vector<KeyBinding> bindings = DefaultKeyBindings(nullptr);
  uint8_t scan = 0;
  EXPECT_EQ(MatchKeySequence(bindings, "\x1b", &scan), KeyMatch::kPartial);
  EXPECT_EQ(MatchKeySequence(bindings, "\x1b[1;2", &scan), KeyMatch::kPartial);
  EXPECT_EQ(MatchKeySequence(bindings, "\x1b[1;2P", &scan), KeyMatch::kComplete);
  EXPECT_EQ(scan, 84);
  // The whole input must equal a binding or begin a longer one, so a finished sequence with a byte
  // added matches nothing. The decoder therefore has to act on a complete match at once.
  EXPECT_EQ(MatchKeySequence(bindings, "\x1b[A~", &scan), KeyMatch::kNone);
  EXPECT_EQ(MatchKeySequence(bindings, "x", &scan), KeyMatch::kNone);
}

TEST(KeyBindings, TerminfoAddsItsKeysWithoutDuplicates) {
  const std::vector<KeyBinding> builtIn = DefaultKeyBindings(nullptr);
  // When setupterm fails, the built-in bindings are returned unchanged.
  EXPECT_EQ(DefaultKeyBindings("no-such-terminal").size(), builtIn.size());
  for (const char* term : {"xterm", "linux", "vt220", "rxvt"}) {
    SCOPED_TRACE(term);
    std::vector<KeyBinding> bindings = DefaultKeyBindings(term);
    std::set<std::string> sequences;
    for (const KeyBinding& b : bindings) {
      // A terminfo sequence already in the list is skipped whatever its scan code, so the earlier
      // binding wins.
      EXPECT_TRUE(sequences.insert(b.sequence).second) << testing::PrintToString(b.sequence);
      // A lone ESC bound to a key would be a complete match at once, and no longer sequence could
      // ever begin.
      EXPECT_GE(b.sequence.size(), 2u);
    }
    // The built-in table comes first and keeps its meaning.
    ASSERT_GE(bindings.size(), builtIn.size());
    for (size_t i = 0; i < builtIn.size(); ++i) EXPECT_EQ(bindings[i].sequence, builtIn[i].sequence);
  }
  // rxvt's shifted function keys are none of the built-in sequences.
  uint8_t scan = 0;
  // Needs the rxvt terminfo entry on the machine, whose kf13 capability supplies this sequence and
  // maps to 84.
  EXPECT_EQ(MatchKeySequence(DefaultKeyBindings("rxvt"), "\x1b[25~", &scan), KeyMatch::kComplete);
  EXPECT_EQ(scan, 84);
  // Shows that the match above came from terminfo and not from the built-in table.
  EXPECT_EQ(MatchKeySequence(builtIn, "\x1b[25~", &scan), KeyMatch::kNone);
}

}  // namespace
}  // namespace kvr
