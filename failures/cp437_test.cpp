#include "failures/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace morvanel {
namespace {

TEST(Cp437, EveryByteHasItsOwnGlyphAndTypingTheGlyphGivesTheByteBack) {
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const char32_t glyph = cp437_to_unicode(byte);
    EXPECT_TRUE(seen.insert(glyph).second) << "byte " << b << " shares its glyph";
    EXPECT_EQ(cp437_from_unicode(glyph), byte) << "byte " << b;
    // No glyph is a control code the terminal would act on.
    EXPECT_FALSE(glyph < 0x20 || (glyph >= 0x7F && glyph < 0xA0)) << "byte " << b;
  }
  // 0x00 is shown as a blank.
  EXPECT_EQ(cp437_to_unicode(0x00), U' ');
  EXPECT_EQ(cp437_utf8(0x00), " ");
}

TEST(Cp437, SpotChecks) {
  struct Case {
    std::uint8_t byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0x01, "☺"}, {0x1F, "▼"}, {0x7F, "⌂"}, {0xFF, "\u00A0"}, {'A', "A"},  {0x80, "Ç"},
      {0xE1, "ß"}, {0xC9, "╔"}, {0xCD, "═"}, {0xBB, "╗"},      {0xBA, "║"}, {0xC7, "╟"},
      {0xC4, "─"}, {0xC8, "╚"}, {0xBC, "╝"}, {0xD3, "╙"},      {0xBD, "╜"}, {0xFE, "■"},
  };
  for (const Case& c : cases) EXPECT_EQ(cp437_utf8(c.byte), c.utf8) << int{c.byte};
}

TEST(Cp437, CharactersOutsideTheCodePageHaveNoByte) {
  for (char32_t cp : {U'€', U'œ', U'Ł', U'日', U'\U0001F600', U'\u0080', U'\u009F'}) {
    EXPECT_FALSE(cp437_from_unicode(cp).has_value()) << static_cast<unsigned>(cp);
  }
  EXPECT_EQ(cp437_from_unicode(U'é'), 0x82);
  EXPECT_EQ(cp437_from_unicode(U'a'), 'a');
}

TEST(Cp437, Utf8Encoding) {
  struct Case {
    char32_t cp;
    std::string bytes;
  };
  for (const Case& c : {Case{U'a', "a"}, Case{0xE9, "\xC3\xA9"}, Case{0x2554, "\xE2\x95\x94"},
                        Case{0x1F600, "\xF0\x9F\x98\x80"}}) {
    std::string out;
    append_utf8(out, c.cp);
    EXPECT_EQ(out, c.bytes);
  }
}

// Host names: every byte a name may hold (0x20 to 0xFF) goes to UTF-8 and back unchanged.
TEST(Cp437, TextToUtf8AndBack) {
  std::string all;
  for (int b = 0x20; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = cp437_text_to_utf8(all);
  EXPECT_EQ(cp437_text_from_utf8(utf8), all);
  EXPECT_EQ(cp437_text_to_utf8("R\x90SUM\x90.WS"), "RÉSUMÉ.WS");
  EXPECT_EQ(cp437_text_to_utf8("\x7F"), "⌂");
}

TEST(Cp437, TextFromUtf8RefusesWhatIsNoUtf8OrNoCharacterOfTheCodePage) {
  EXPECT_EQ(cp437_text_from_utf8("café ╔"), std::string("caf\x82 \xC9"));
  EXPECT_EQ(cp437_text_from_utf8(""), std::string());
  for (const char* bad : {
           "caf\x82",            // a continuation byte alone
           "caf\xC3",            // cut short
           "\xC3(",              // no continuation byte after the lead
           "\xC0\xAF",           // overlong "/"
           "\xE0\x80\xAF",       // overlong "/" in three bytes
           "\xED\xA0\x80",       // a surrogate
           "\xF4\x90\x80\x80",   // past U+10FFFF
           "\xFF",               // never a UTF-8 byte
           "œ", "€", "e\u0301",  // characters the code page lacks
       }) {
    EXPECT_FALSE(cp437_text_from_utf8(bad).has_value()) << testing::PrintToString(bad);
  }
}

}  // namespace
}  // namespace morvanel
