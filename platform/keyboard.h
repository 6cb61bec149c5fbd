// Local keys: terminal key sequences decoded into the DOS keyboard's bytes.
// An extended key becomes two bytes, 0 then its scan code (Up 72, Down 80,
// Left 75, Right 77, Home 71, End 79, PgUp 73, PgDn 81, Ins 82, Del 83,
// F1 59 .. F10 68, Shift-F1 84, Shift-F2 85). The decoder is fed bytes and
// the time in milliseconds, so its ESC time-out is tested without a clock.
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

// How long an ESC (or a partial sequence) waits for the rest of a sequence.
constexpr int kKeySequenceTimeoutMs = 50;

struct KeyDecoder {
  std::vector<KeyBinding> bindings;
  std::string pending;          // bytes of a sequence still being matched
  int64_t pendingSinceMs = 0;
  std::deque<uint8_t> keys;     // decoded DOS key bytes, oldest first
};

// The built-in xterm/VT/linux-console sequences followed by those terminfo
// lists for `term` (an unknown or null term adds nothing).
std::vector<KeyBinding> DefaultKeyBindings(const char* term);

// Looks `bytes` up: complete when a binding equals it, partial when one
// starts with it.
KeyMatch MatchKeySequence(const std::vector<KeyBinding>& bindings, const std::string& bytes,
                          uint8_t* scanCode);

void KeyDecoderInit(KeyDecoder* decoder, std::vector<KeyBinding> bindings);

// Feeds one byte received at `nowMs`.
void KeyDecoderFeed(KeyDecoder* decoder, uint8_t byte, int64_t nowMs);

// Ends a pending sequence whose time-out has passed at `nowMs`: its bytes
// become keys as typed (so a lone ESC is the key 27).
void KeyDecoderExpire(KeyDecoder* decoder, int64_t nowMs);

// When the pending sequence times out, or -1 when nothing is pending.
int64_t KeyDecoderDeadline(const KeyDecoder& decoder);

}  // namespace kvr
