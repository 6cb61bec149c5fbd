// Key sequences taken apart, for both key sources. The sysop's terminal:
// its key sequences decoded into the DOS keyboard's bytes, an extended key
// becoming two bytes, 0 then its scan code (Up 72, Down 80, Left 75,
// Right 77, Home 71, End 79, PgUp 73, PgDn 81, Ins 82, Del 83, F1 59 .. F10
// 68, Shift-F1 84, Shift-F2 85). The caller's line: the door's own ESC rule
// (cursor sequences folded into single key codes). The decoder is fed bytes
// and the time each came in, in milliseconds, so its waits are tested
// without a clock.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kvr {

// One terminal sequence and the scan code it stands for.
struct KeyBinding {
  std::string sequence;
  uint8_t scanCode = 0;
};

enum class KeyMatch { kNone, kPartial, kComplete };

// Key codes of the door beside the plain bytes.
constexpr uint8_t kKeyEnter = 13;
constexpr uint8_t kKeyEscape = 27;
constexpr uint8_t kKeyBackspace = 8;
constexpr uint8_t kKeyUp = 200;
constexpr uint8_t kKeyDown = 208;
constexpr uint8_t kKeyOtherSpecial = 255;

// How long an ESC (or a partial sequence) from the sysop's terminal waits
// for the rest of its sequence, counted from its first byte.
constexpr int kKeySequenceTimeoutMs = 50;

// How long each byte of a sequence from the caller's line (the ESC, then
// the "[") waits for the next one.
constexpr int kCallerKeyWaitMs = 25;

enum class KeyGrammar {
  // The bindings' sequences become 0 and the scan code; a sequence left
  // unfinished when its wait runs out comes out as typed.
  kTerminal,
  // ESC "[" "A" is kKeyUp, ESC "[" "B" kKeyDown, ESC "[" and any other byte
  // kKeyOtherSpecial, ESC and any other byte that byte (the ESC dropped).
  // Each byte waits for the next; when the wait runs out, the last byte is
  // the key (a lone ESC is kKeyEscape, ESC "[" is "[").
  kCaller,
};

struct KeyDecoder {
  KeyGrammar grammar = KeyGrammar::kTerminal;
  int waitMs = kKeySequenceTimeoutMs;
  std::vector<KeyBinding> bindings;   // kTerminal's sequences
  std::string pending;          // bytes of a sequence still being matched
  int64_t pendingSinceMs = 0;   // when its wait began
  std::deque<uint8_t> keys;     // decoded key bytes, oldest first
};

// The built-in xterm/VT/linux-console sequences followed by those terminfo
// lists for `term` (an unknown or null term adds nothing).
std::vector<KeyBinding> DefaultKeyBindings(const char* term);

// Looks `bytes` up: complete when a binding equals it, partial when one
// starts with it.
KeyMatch MatchKeySequence(const std::vector<KeyBinding>& bindings, const std::string& bytes,
                          uint8_t* scanCode);

// A decoder of the sysop's terminal's sequences, waiting `waitMs`.
void KeyDecoderInit(KeyDecoder* decoder, std::vector<KeyBinding> bindings,
                    int waitMs = kKeySequenceTimeoutMs);

// A decoder of the caller's ESC sequences, each byte waiting `waitMs`.
KeyDecoder CallerKeyDecoder(int waitMs = kCallerKeyWaitMs);

// Feeds one byte received at `nowMs`.
void KeyDecoderFeed(KeyDecoder* decoder, uint8_t byte, int64_t nowMs);

// Ends a pending sequence whose wait has passed at `nowMs` (a lone ESC is
// the key 27 in both grammars).
void KeyDecoderExpire(KeyDecoder* decoder, int64_t nowMs);

// When the pending sequence times out, or -1 when nothing is pending.
int64_t KeyDecoderDeadline(const KeyDecoder& decoder);

}  // namespace kvr
