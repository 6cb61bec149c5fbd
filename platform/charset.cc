// The code page 437 glyph table and the UTF-8 converters of a caller's line;
// see charset.h. The glyphs are written once, as UTF-8 text; their code points
// and the code point to byte lookup are derived from them at compile time.
#include "platform/charset.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kvr {
namespace {

// Glyphs of the bytes 0 to 31, the PC's symbols in place of the controls (0
// shows as a blank).
constexpr std::string_view kControlGlyphs[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};

// Glyphs of the bytes 128 to 255, sixteen to a line; 255 is the no-break space.
constexpr std::string_view kHighGlyphs[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};

// The printable ASCII bytes 32 to 126, each its own glyph.
constexpr char kAsciiGlyphs[] =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";

constexpr std::string_view kDelGlyph = "⌂";

constexpr std::string_view GlyphOf(uint8_t byte) {
  if (byte < 32) return kControlGlyphs[byte];
  if (byte < 127) return std::string_view(&kAsciiGlyphs[byte - 32], 1);
  if (byte == 127) return kDelGlyph;
  return kHighGlyphs[byte - 128];
}

// The code point of one UTF-8 glyph of the table (well formed by construction).
constexpr char32_t DecodeGlyph(std::string_view glyph) {
  auto at = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(glyph[i])); };
  if (at(0) < 0x80) return at(0);
  if (at(0) < 0xE0) return (at(0) & 0x1F) << 6 | (at(1) & 0x3F);
  if (at(0) < 0xF0) return (at(0) & 0x0F) << 12 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F);
  return (at(0) & 0x07) << 18 | (at(1) & 0x3F) << 12 | (at(2) & 0x3F) << 6 | (at(3) & 0x3F);
}

constexpr std::array<char32_t, 256> kCodePoints = [] {
  std::array<char32_t, 256> codes{};
  for (int byte = 0; byte < 256; ++byte) codes[byte] = DecodeGlyph(GlyphOf(static_cast<uint8_t>(byte)));
  return codes;
}();

// The bytes that are not ASCII's own glyphs (1 to 31, 127, 128 to 255) by
// their code points, for the lookup of a typed character.
struct GlyphByte {
  char32_t code;
  uint8_t byte;
};
constexpr int kSymbolCount = 31 + 1 + 128;

constexpr std::array<GlyphByte, kSymbolCount> kByCodePoint = [] {
  std::array<GlyphByte, kSymbolCount> entries{};
  size_t next = 0;
  for (int byte = 1; byte < 256; ++byte)
    if (byte < 32 || byte >= 127) entries[next++] = {kCodePoints[byte], static_cast<uint8_t>(byte)};
  std::sort(entries.begin(), entries.end(), [](GlyphByte a, GlyphByte b) { return a.code < b.code; });
  return entries;
}();

// The controls a UTF-8 terminal must get as controls.
constexpr bool KeptControl(uint8_t byte) {
  switch (byte) {
    case 0: case 7: case 8: case 9: case 10: case 12: case 13: case 27: return true;
    default: return false;
  }
}

// The least code point of a sequence of each length: anything below is an
// overlong form.
constexpr char32_t kLeastOfLength[5] = {0, 0, 0x80, 0x800, 0x10000};
constexpr char32_t kLastCodePoint = 0x10FFFF;

void Start(Utf8KeyDecoder* decoder, uint8_t length, char32_t bits) {
  decoder->code = bits;
  decoder->length = length;
  decoder->missing = static_cast<uint8_t>(length - 1);
}

void Finish(Utf8KeyDecoder* decoder, std::string* keys) {
  char32_t code = decoder->code;
  bool wellFormed = code >= kLeastOfLength[decoder->length] && code <= kLastCodePoint &&
                    !(code >= 0xD800 && code <= 0xDFFF);
  Utf8KeyReset(decoder);
  if (!wellFormed) return;
  // Only the glyphs of 128 to 255 become their bytes: the symbols of the
  // control bytes would arrive as controls (a typed smiley is no Ctrl-A).
  std::optional<uint8_t> byte = Cp437ByteOf(code);
  keys->push_back(byte && *byte >= 0x80 ? static_cast<char>(*byte) : '?');
}

}  // namespace

std::optional<Charset> ParseCharset(std::string_view value) {
  std::string lower;
  for (char c : value) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower.empty() || lower == "cp437") return Charset::kCp437;
  if (lower == "utf-8" || lower == "utf8") return Charset::kUtf8;
  return std::nullopt;
}

char32_t Cp437CodePoint(uint8_t byte) { return kCodePoints[byte]; }

std::string_view Cp437Glyph(uint8_t byte) { return GlyphOf(byte); }

std::optional<uint8_t> Cp437ByteOf(char32_t code) {
  if (code >= 32 && code < 127) return static_cast<uint8_t>(code);
  auto found = std::lower_bound(kByCodePoint.begin(), kByCodePoint.end(), code,
                                [](GlyphByte entry, char32_t wanted) { return entry.code < wanted; });
  if (found == kByCodePoint.end() || found->code != code) return std::nullopt;
  return found->byte;
}

std::string Utf8CallerOutput(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char c : bytes) {
    auto byte = static_cast<uint8_t>(c);
    if ((byte >= 32 && byte < 127) || KeptControl(byte)) {
      out.push_back(c);
    } else {
      out += GlyphOf(byte);
    }
  }
  return out;
}

void Utf8KeyFeed(Utf8KeyDecoder* decoder, uint8_t byte, std::string* keys) {
  if (decoder->missing > 0) {
    if ((byte & 0xC0) == 0x80) {
      decoder->code = decoder->code << 6 | (byte & 0x3F);
      if (--decoder->missing == 0) Finish(decoder, keys);
      return;
    }
    Utf8KeyReset(decoder);  // cut short: dropped, and this byte starts afresh
  }
  if (byte < 0x80) {
    keys->push_back(static_cast<char>(byte));
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    Start(decoder, 2, byte & 0x1F);
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    Start(decoder, 3, byte & 0x0F);
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    Start(decoder, 4, byte & 0x07);
  }
  // Anything else (a stray continuation byte, C0, C1, F5 to FF) is dropped.
}

std::optional<std::string> Cp437FromUtf8(std::string_view text) {
  Utf8KeyDecoder decoder;
  std::string out;
  for (char c : text) {
    auto byte = static_cast<uint8_t>(c);
    bool continuation = (byte & 0xC0) == 0x80;
    // The decoder drops what is malformed; here that means no UTF-8 at all.
    if (decoder.missing > 0 ? !continuation : byte >= 0x80 && (continuation || byte < 0xC2 || byte > 0xF4))
      return std::nullopt;
    bool completes = decoder.missing == 1;
    size_t before = out.size();
    Utf8KeyFeed(&decoder, byte, &out);
    if (completes && out.size() == before) return std::nullopt;   // overlong, surrogate, beyond U+10FFFF
  }
  if (Utf8KeyPending(decoder)) return std::nullopt;
  return out;
}

bool Utf8KeyPending(const Utf8KeyDecoder& decoder) { return decoder.missing > 0; }

void Utf8KeyReset(Utf8KeyDecoder* decoder) { *decoder = Utf8KeyDecoder{}; }

}  // namespace kvr
