/*
 * Translates between code page 437 bytes, Unicode code points and UTF-8. Bytes go out through two
 * constant arrays with ASCII between them; from these, Tables is built once and holds the UTF-8 of
 * each byte and a sorted list for the way back. cp437_text_to_utf8 just looks up each byte and
 * refuses none, while cp437_text_from_utf8 decodes one character at a time, searches the list, and
 * gives nothing at the first one that does not fit.
 */
#include "failures/cp437.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace morvanel {
namespace {

// The glyphs of 0x00 to 0x1F, then of 0x7F to 0xFF; 0x20 to 0x7E are ASCII.
constexpr std::array<char32_t, 32> kLow = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00-07
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08-0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10-17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18-1F
};
// Indexed by byte - 0x7F, so 0x80 is entry 1; a lost or added entry would shift every later glyph.
constexpr std::array<char32_t, 129> kHigh = {
    0x2302,                                                          // 7F
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80-87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88-8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90-97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98-9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0-A7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8-AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0-B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8-BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0-C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8-CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0-D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8-DF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0-E7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8-EF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0-F7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8-FF
};

struct Tables {
  std::array<std::string, 256> utf8;
  // (code point, byte) for the bytes whose glyph is not their own ASCII code, sorted.
  std::array<std::pair<char32_t, std::uint8_t>, kLow.size() + kHigh.size()> reverse;

  Tables() {
    for (int b = 0; b < 256; ++b)
      append_utf8(utf8[b], cp437_to_unicode(static_cast<std::uint8_t>(b)));
    std::size_t n = 0;
    for (std::size_t i = 0; i < kLow.size(); ++i)
      reverse[n++] = {kLow[i], static_cast<std::uint8_t>(i)};
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
      reverse[n++] = {kHigh[i], static_cast<std::uint8_t>(0x7F + i)};
    }
    // The binary search in cp437_from_unicode relies on this order: code point first, then byte.
    std::sort(reverse.begin(), reverse.end());
  }
};

const Tables& tables() {
  // Built on the first call, so the order in which static objects are set up does not matter.
  static const Tables t;
  return t;
}

}  // namespace

char32_t cp437_to_unicode(std::uint8_t byte) {
  if (byte < 0x20) return kLow[byte];
  if (byte < 0x7F) return byte;
  return kHigh[byte - 0x7F];
}

std::string_view cp437_utf8(std::uint8_t byte) { return tables().utf8[byte]; }

std::optional<std::uint8_t> cp437_from_unicode(char32_t code_point) {
  // ASCII returns before the search, so a space gives 0x20 although kLow also lists U+0020 for
  // 0x00.
  if (code_point < 0x80) return static_cast<std::uint8_t>(code_point);
  const auto& reverse = tables().reverse;
  // Byte 0 is the lowest partner, so the search lands on the first pair of this code point, if
  // there is one: U+00E9 finds 0x82.
  const auto it = std::lower_bound(reverse.begin(), reverse.end(),
                                   std::pair<char32_t, std::uint8_t>{code_point, 0});
  if (it != reverse.end() && it->first == code_point) return it->second;
  return std::nullopt;
}

// U+2554 takes the three-byte branch: 0xE0 | 2, 0x80 | 0x15 and 0x80 | 0x14 give E2 95 94.
// Surrogates and values past U+10FFFF are not checked for.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::optional<Utf8Character> first_utf8_character(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) return Utf8Character{lead, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  // The smallest code point that needs this many bytes; E0 80 80 decodes to 0, below 0x800, and is
  // refused as overlong.
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;  // a continuation byte, or a lead byte of an overlong or too large form
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c < 0x80 || c > 0xBF) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  // The lead F4 still lets through F4 90 80 80, which is 0x110000, so the upper bound needs its
  // own test.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Utf8Character{cp, length};
}

std::string cp437_text_to_utf8(std::string_view bytes) {
  std::string out;
  // A lower bound: a glyph may take up to 3 bytes, and then the string grows.
  out.reserve(bytes.size());
  for (const char c : bytes) out += cp437_utf8(static_cast<std::uint8_t>(c));
  return out;
}

std::optional<std::string> cp437_text_from_utf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // Each character is at least one byte long, so the loop ends. A 0x00 that went out as a space
  // comes back as 0x20.
  while (!utf8.empty()) {
    const std::optional<Utf8Character> c = first_utf8_character(utf8);
    if (!c) return std::nullopt;
    const std::optional<std::uint8_t> byte = cp437_from_unicode(c->code_point);
    if (!byte) return std::nullopt;
    out.push_back(static_cast<char>(*byte));
    utf8.remove_prefix(c->length);
  }
  return out;
}

}  // namespace morvanel
