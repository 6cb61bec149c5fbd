// Code page 437 and Unicode: the one glyph table of the PC's character set
// (the local screen and a UTF-8 caller's line both use it), and the pure,
// incremental converters of a UTF-8 caller's line: the door's bytes out as
// UTF-8, the caller's UTF-8 keys back as code page 437 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvr {

// The character set of a caller's terminal ($KVR_COMn_CHARSET).
enum class Charset { kCp437, kUtf8 };

// "cp437" or "utf-8" (also "utf8"), without regard to case; an empty value is
// the default, code page 437; nullopt for anything else.
std::optional<Charset> ParseCharset(std::string_view value);

// The Unicode code point of a byte's PC glyph: the symbols for the bytes 1 to
// 31 and 127, a blank (U+0020) for 0 and the no-break space for 255.
char32_t Cp437CodePoint(uint8_t byte);

// The same glyph as UTF-8 text.
std::string_view Cp437Glyph(uint8_t byte);

// The byte whose PC glyph is `code` (printable ASCII is itself, the symbols
// of 1 to 31 and 127 give those bytes); nullopt when code page 437 has no
// such glyph, the control code points included.
std::optional<uint8_t> Cp437ByteOf(char32_t code);

// The door's output for a UTF-8 terminal, byte by byte (so any split of the
// output converts the same): NUL, BEL, BS, HT, LF, FF, CR and ESC stay
// controls, so escape sequences pass untouched (their other bytes are ASCII);
// every other byte becomes its glyph, the other control bytes and 127
// included (the door writes them as symbols, such as the arrows 30 and 31).
std::string Utf8CallerOutput(std::string_view bytes);

// The decoder of a UTF-8 caller's keys: a sequence split across reads is
// gathered here between feeds.
struct Utf8KeyDecoder {
  char32_t code = 0;     // the bits gathered so far
  uint8_t length = 0;    // the whole sequence's length, 0 between characters
  uint8_t missing = 0;   // continuation bytes still to come
};

// Feeds one received byte. A finished character is appended to `*keys` as
// its code page 437 byte: ASCII as itself, a glyph of the bytes 128 to 255 as
// that byte, any other character as '?'. Malformed input (a stray
// continuation byte, a bad lead byte, a sequence cut short, an overlong form,
// a surrogate) is dropped; the byte that cut a sequence short starts afresh.
void Utf8KeyFeed(Utf8KeyDecoder* decoder, uint8_t byte, std::string* keys);

// A whole text that is well-formed UTF-8 as code page 437 bytes, character
// by character as Utf8KeyFeed takes them; nullopt when it is not UTF-8 (any
// malformed or unfinished sequence), such as a name stored as code page 437.
std::optional<std::string> Cp437FromUtf8(std::string_view text);

// A sequence is partly received (its first bytes are no key yet).
bool Utf8KeyPending(const Utf8KeyDecoder& decoder);

// Forgets a partly received sequence (after input was dropped).
void Utf8KeyReset(Utf8KeyDecoder* decoder);

}  // namespace kvr
