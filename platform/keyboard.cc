// The key decoder: a table of terminal sequences matched byte by byte, with
// a time-out that releases an unfinished sequence as the bytes typed; see
// keyboard.h. Times are milliseconds handed in by the caller.
#include "platform/keyboard.h"

// Only the terminfo functions are wanted, not curses' function-like macros.
#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

#include <string_view>
#include <utility>

namespace kvr {
namespace {

constexpr uint8_t kScanUp = 72, kScanDown = 80, kScanLeft = 75, kScanRight = 77;
constexpr uint8_t kScanHome = 71, kScanEnd = 79, kScanPageUp = 73, kScanPageDown = 81;
constexpr uint8_t kScanInsert = 82, kScanDelete = 83;
constexpr uint8_t kScanF1 = 59, kScanShiftF1 = 84, kScanShiftF2 = 85;

struct BuiltInKey {
  std::string_view sequence;
  uint8_t scanCode;
};

// xterm (normal and application cursor modes), VT100/VT220 and the Linux
// console.
constexpr BuiltInKey kBuiltInKeys[] = {
    {"\x1b[A", kScanUp},         {"\x1bOA", kScanUp},
    {"\x1b[B", kScanDown},       {"\x1bOB", kScanDown},
    {"\x1b[D", kScanLeft},       {"\x1bOD", kScanLeft},
    {"\x1b[C", kScanRight},      {"\x1bOC", kScanRight},
    {"\x1b[H", kScanHome},       {"\x1bOH", kScanHome},
    {"\x1b[1~", kScanHome},      {"\x1b[7~", kScanHome},
    {"\x1b[F", kScanEnd},        {"\x1bOF", kScanEnd},
    {"\x1b[4~", kScanEnd},       {"\x1b[8~", kScanEnd},
    {"\x1b[2~", kScanInsert},    {"\x1b[3~", kScanDelete},
    {"\x1b[5~", kScanPageUp},    {"\x1b[6~", kScanPageDown},
    {"\x1bOP", kScanF1},         {"\x1bOQ", kScanF1 + 1},
    {"\x1bOR", kScanF1 + 2},     {"\x1bOS", kScanF1 + 3},
    {"\x1b[11~", kScanF1},       {"\x1b[12~", kScanF1 + 1},
    {"\x1b[13~", kScanF1 + 2},   {"\x1b[14~", kScanF1 + 3},
    {"\x1b[[A", kScanF1},        {"\x1b[[B", kScanF1 + 1},
    {"\x1b[[C", kScanF1 + 2},    {"\x1b[[D", kScanF1 + 3},
    {"\x1b[[E", kScanF1 + 4},    {"\x1b[15~", kScanF1 + 4},
    {"\x1b[17~", kScanF1 + 5},   {"\x1b[18~", kScanF1 + 6},
    {"\x1b[19~", kScanF1 + 7},   {"\x1b[20~", kScanF1 + 8},
    {"\x1b[21~", kScanF1 + 9},
    {"\x1b[1;2P", kScanShiftF1}, {"\x1b[23~", kScanShiftF1},
    {"\x1b[1;2Q", kScanShiftF2}, {"\x1b[24~", kScanShiftF2},
};

struct TerminfoKey {
  const char* capability;
  uint8_t scanCode;
};

constexpr TerminfoKey kTerminfoKeys[] = {
    {"kcuu1", kScanUp},   {"kcud1", kScanDown},      {"kcub1", kScanLeft},     {"kcuf1", kScanRight},
    {"khome", kScanHome}, {"kend", kScanEnd},        {"kdch1", kScanDelete},   {"kich1", kScanInsert},
    {"kpp", kScanPageUp}, {"knp", kScanPageDown},    {"kf1", kScanF1},         {"kf2", kScanF1 + 1},
    {"kf3", kScanF1 + 2}, {"kf4", kScanF1 + 3},      {"kf5", kScanF1 + 4},     {"kf6", kScanF1 + 5},
    {"kf7", kScanF1 + 6}, {"kf8", kScanF1 + 7},      {"kf9", kScanF1 + 8},     {"kf10", kScanF1 + 9},
    {"kf13", kScanShiftF1}, {"kf14", kScanShiftF2},
};

void AddBinding(std::vector<KeyBinding>* bindings, std::string sequence, uint8_t scanCode) {
  for (const KeyBinding& b : *bindings)
    if (b.sequence == sequence) return;
  bindings->push_back(KeyBinding{std::move(sequence), scanCode});
}

// Reads the key capabilities of `term` from terminfo without disturbing the
// terminal the process has set up (if any).
void AddTerminfoBindings(std::vector<KeyBinding>* bindings, const char* term) {
  TERMINAL* previous = cur_term;
  int error = 0;
  if (setupterm(const_cast<char*>(term), -1, &error) != OK) {
    set_curterm(previous);
    return;
  }
  TERMINAL* loaded = cur_term;
  for (const TerminfoKey& key : kTerminfoKeys) {
    const char* value = tigetstr(const_cast<char*>(key.capability));
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) continue;
    std::string sequence(value);
    // A key that sends one plain byte (a BS or LF for a cursor key on old
    // terminals) would take that byte away from typing.
    if (sequence.size() < 2 || sequence[0] != '\x1b') continue;
    AddBinding(bindings, std::move(sequence), key.scanCode);
  }
  set_curterm(previous);
  del_curterm(loaded);
}

// A byte from the terminal as the DOS keyboard gives it: the terminal's
// DEL key is the PC's backspace.
uint8_t AsDosKey(uint8_t byte) { return byte == 127 ? 8 : byte; }

void FlushPending(KeyDecoder* decoder) {
  for (char c : decoder->pending) decoder->keys.push_back(AsDosKey(static_cast<uint8_t>(c)));
  decoder->pending.clear();
}

}  // namespace

std::vector<KeyBinding> DefaultKeyBindings(const char* term) {
  std::vector<KeyBinding> bindings;
  for (const BuiltInKey& key : kBuiltInKeys) AddBinding(&bindings, std::string(key.sequence), key.scanCode);
  if (term != nullptr && *term != '\0') AddTerminfoBindings(&bindings, term);
  return bindings;
}

KeyMatch MatchKeySequence(const std::vector<KeyBinding>& bindings, const std::string& bytes,
                          uint8_t* scanCode) {
  bool partial = false;
  for (const KeyBinding& b : bindings) {
    if (b.sequence == bytes) {
      if (scanCode != nullptr) *scanCode = b.scanCode;
      return KeyMatch::kComplete;
    }
    if (b.sequence.size() > bytes.size() && b.sequence.compare(0, bytes.size(), bytes) == 0) partial = true;
  }
  return partial ? KeyMatch::kPartial : KeyMatch::kNone;
}

void KeyDecoderInit(KeyDecoder* decoder, std::vector<KeyBinding> bindings, int waitMs) {
  decoder->grammar = KeyGrammar::kTerminal;
  decoder->waitMs = waitMs;
  decoder->bindings = std::move(bindings);
  decoder->pending.clear();
  decoder->pendingSinceMs = 0;
  decoder->keys.clear();
}

KeyDecoder CallerKeyDecoder(int waitMs) {
  KeyDecoder decoder;
  decoder.grammar = KeyGrammar::kCaller;
  decoder.waitMs = waitMs;
  return decoder;
}

namespace {

void FeedCallerByte(KeyDecoder* decoder, uint8_t byte, int64_t nowMs) {
  if (decoder->pending.empty()) {
    if (byte == kKeyEscape) {
      decoder->pending.assign(1, static_cast<char>(byte));
      decoder->pendingSinceMs = nowMs;
    } else {
      decoder->keys.push_back(byte);
    }
  } else if (decoder->pending.size() == 1) {
    if (byte == '[') {
      decoder->pending.push_back('[');
      decoder->pendingSinceMs = nowMs;
      return;
    }
    decoder->pending.clear();
    decoder->keys.push_back(byte);
  } else {
    decoder->pending.clear();
    decoder->keys.push_back(byte == 'A' ? kKeyUp : byte == 'B' ? kKeyDown : kKeyOtherSpecial);
  }
}

}  // namespace

void KeyDecoderFeed(KeyDecoder* decoder, uint8_t byte, int64_t nowMs) {
  // A byte after the wait does not continue the sequence.
  KeyDecoderExpire(decoder, nowMs);
  if (decoder->grammar == KeyGrammar::kCaller) {
    FeedCallerByte(decoder, byte, nowMs);
    return;
  }
  uint8_t scanCode = 0;
  if (!decoder->pending.empty()) {
    std::string candidate = decoder->pending + static_cast<char>(byte);
    switch (MatchKeySequence(decoder->bindings, candidate, &scanCode)) {
      case KeyMatch::kComplete:
        decoder->pending.clear();
        decoder->keys.push_back(0);
        decoder->keys.push_back(scanCode);
        return;
      case KeyMatch::kPartial:
        decoder->pending = std::move(candidate);
        return;
      case KeyMatch::kNone:
        // The prefix dies; the byte may still start a sequence of its own.
        FlushPending(decoder);
        break;
    }
  }
  std::string single(1, static_cast<char>(byte));
  switch (MatchKeySequence(decoder->bindings, single, &scanCode)) {
    case KeyMatch::kComplete:
      decoder->keys.push_back(0);
      decoder->keys.push_back(scanCode);
      break;
    case KeyMatch::kPartial:
      decoder->pending = std::move(single);
      decoder->pendingSinceMs = nowMs;
      break;
    case KeyMatch::kNone:
      decoder->keys.push_back(AsDosKey(byte));
      break;
  }
}

void KeyDecoderExpire(KeyDecoder* decoder, int64_t nowMs) {
  if (decoder->pending.empty() || nowMs - decoder->pendingSinceMs < decoder->waitMs) return;
  if (decoder->grammar == KeyGrammar::kTerminal) {
    FlushPending(decoder);
    return;
  }
  decoder->keys.push_back(static_cast<uint8_t>(decoder->pending.back()));
  decoder->pending.clear();
}

int64_t KeyDecoderDeadline(const KeyDecoder& decoder) {
  return decoder.pending.empty() ? -1 : decoder.pendingSinceMs + decoder.waitMs;
}

}  // namespace kvr
