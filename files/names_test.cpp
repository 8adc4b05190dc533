#include "files/names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "failures/cp437.h"
#include "files/test_support.h"

namespace morvanel {
namespace {

namespace fs = std::filesystem;

using testing_support::failure_of;

// The path of a host entry: its folder's from getcwd in that folder, entered through the
// descriptor and left again.
std::string host_path(const HostEntry& entry) {
  const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string folder;
  if (here >= 0 && ::fchdir(entry.folder.get()) == 0) folder = fs::current_path().string();
  if (here < 0 || ::fchdir(here) != 0) ADD_FAILURE() << "cannot go back to the working folder";
  if (here >= 0) ::close(here);
  if (entry.name == ".") return folder;
  return folder == "/" ? "/" + entry.name : folder + "/" + entry.name;
}

// Works in a fresh temporary folder and goes back where it was afterwards.
class InTempFolder : public testing_support::WorkInTempFolder {
 protected:
  InTempFolder() : WorkInTempFolder("names-") {}
  void touch(const fs::path& p) { write_file(p, "x"); }
  // The full name of the temporary folder itself, as the rules write it.
  std::string here() const {
    std::string text = "C:";
    for (const auto& part : fs::path(root_).relative_path()) {
      text += '\\';
      for (char c : part.string()) text += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
    return text;
  }
};

struct Case {
  const char* typed;
  std::variant<const char*, int> expected;  // the full name, or the error number
};

// Names that start at the root, so that the full name does not depend on where the test runs.
TEST(FullName, RulesFromTheRoot) {
  const Case cases[] = {
      {"", 52},
      {"\\letter.txt", "C:\\LETTER.TXT"},
      {"c:/a/b.c", "C:\\A\\B.C"},
      {"C:\\\\a\\\\b", "C:\\A\\B"},
      {"d:\\x", 68},
      {"1:x", 68},
      {"\\abcdefghij", "C:\\ABCDEFGH.IJ"},  // a dot before the ninth character
      {"\\abcdefghijk", "C:\\ABCDEFGH.IJK"},
      {"\\abcdefghijklmn", "C:\\ABCDEFGH.IJK"},  // the extension keeps three characters
      {"\\abcdefgh.text", "C:\\ABCDEFGH.TEX"},
      {"\\abcdefghijkl.txt", 64},  // the inserted dot makes the second dot
      {"\\a.b.c", 64},
      {"\\long folder name\\x", "C:\\LONG FOL.DER\\X"},  // a blank is a character like others
      {"\\a*.txt", 64},
      {"\\a?", 64},
      {"\\*\\b", "C:\\*\\B"},  // wildcards only matter in the last one
      {"\\a\\..\\b", "C:\\B"},
      {"\\a\\.\\b\\.", "C:\\A\\B"},
      {"\\..", 64},
      {"\\a\\..\\..", 64},
      {"\\a\\...\\b", 64},
      {"\\.profile", 64},
      {"\\a+b", 64},
      {"\\a,b", 64},
      {"\\a;b", 64},
      {"\\a=b", 64},
      {"\\a<b", 64},
      {"\\a[b]", 64},
      {"\\a|b", 64},
      {"\\a\"b", 64},
      {"\\a:b", 64},
      {"\\a\x01"
       "b",
       64},
      {"\\caf\x82.txt", "C:\\CAF\x82.TXT"},  // bytes above 0x7F stay as they are
      {"\\", "C:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    if (const int* number = std::get_if<int>(&c.expected)) {
      EXPECT_EQ(failure_of([&] { make_full_name(c.typed); }), *number);
    } else {
      EXPECT_EQ(make_full_name(c.typed).text, std::get<const char*>(c.expected));
    }
  }
}

TEST(FullName, AtMost128Characters) {
  // "C:\" and fourteen components of eight letters: 3 + 14 * 8 + 13 = 128 characters.
  std::string name;
  for (int i = 0; i < 14; ++i) name += "\\abcdefgh";
  EXPECT_EQ(make_full_name(ByteString(name)).text.size(), 128u);
  EXPECT_EQ(failure_of([&] { make_full_name(ByteString(std::string_view(name + "x"))); }),
            64);  // ".X" makes 130
}

TEST(FullName, DeviceWords) {
  const std::pair<const char*, Device> cases[] = {
      {"KYBD:", Device::kybd}, {"scrn:", Device::scrn},    {"Cons:", Device::cons},
      {"com1:", Device::com1}, {"COM2:", Device::com2},    {"lpt1:", Device::lpt1},
      {"lpt2:", Device::lpt2}, {"LPT3:x.y", Device::lpt3}, {"pipe:", Device::pipe},
  };
  for (const auto& [typed, device] : cases) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(make_full_name(typed).device, device);
  }
  EXPECT_EQ(make_full_name("scrn:").text, "SCRN:");
  EXPECT_EQ(make_full_name("\\scrn").device, Device::none);
  EXPECT_EQ(failure_of([] { make_full_name("lpt4:"); }), 64);  // not a device: a colon in a name
}

TEST_F(InTempFolder, RelativeNamesStartInTheWorkingFolder) {
  EXPECT_EQ(make_full_name("Letter.Txt").text, here() + "\\LETTER.TXT");
  EXPECT_EQ(make_full_name("c:letter.txt").text, here() + "\\LETTER.TXT");
  EXPECT_EQ(make_full_name(".\\sub\\..\\letter.txt").text, here() + "\\LETTER.TXT");
  EXPECT_EQ(make_full_name("C:").text, here());
  // ".." climbs out of the working folder, a folder of the host.
  EXPECT_EQ(make_full_name("..\\x").text, here().substr(0, here().rfind('\\')) + "\\X");
}

TEST_F(InTempFolder, FoldersOfTheWorkingFolderAreTakenAsTheHostHasThem) {
  // Blanks, long names, lower case and more than 128 characters in all: none of them count.
  const std::string folder =
      "My Documents with a rather long name, and more; much more than "
      "eight characters before any dot.and.dots";
  fs::create_directories(root_ / folder / folder);
  fs::current_path(root_ / folder / folder);
  const FullName full = make_full_name("letter.txt");
  EXPECT_GT(full.text.size(), 128u);
  EXPECT_EQ(full.components.back(), "letter.txt");
  EXPECT_EQ(full.components[full.components.size() - 2], folder);
  EXPECT_EQ(host_path(find_on_host(full)), (root_ / folder / folder / "letter.txt").string());
}

TEST_F(InTempFolder, TypedSpellingIsKeptAfterTheRules) {
  EXPECT_EQ(make_full_name("MyLongLetter").components.back(), "MyLongLe.tte");
  const FullName full = make_full_name("MyLetter.text");
  EXPECT_EQ(full.text, here() + "\\MYLETTER.TEX");
  const HostEntry host = find_on_host(full);
  EXPECT_FALSE(host.exists);
  EXPECT_EQ(host_path(host), (root_ / "MyLetter.tex").string());
}

TEST_F(InTempFolder, EntriesAreFoundWhateverTheirCase) {
  fs::create_directory(root_ / "Sub");
  touch("Sub/Report.TXT");
  const HostEntry host = find_on_host(make_full_name("SUB\\report.txt"));
  EXPECT_TRUE(host.exists);
  EXPECT_EQ(host_path(host), (root_ / "Sub" / "Report.TXT").string());
}

TEST_F(InTempFolder, AmongCaseVariantsTheTypedSpellingWinsElseTheFirstInByteOrder) {
  touch("abc");
  touch("Abc");
  touch("ABC");
  EXPECT_EQ(host_path(find_on_host(make_full_name("Abc"))), (root_ / "Abc").string());
  EXPECT_EQ(host_path(find_on_host(make_full_name("abc"))), (root_ / "abc").string());
  EXPECT_EQ(host_path(find_on_host(make_full_name("aBC"))), (root_ / "ABC").string());
}

TEST_F(InTempFolder, MissingFoldersAreError76) {
  touch("file");
  fs::create_directory(root_ / "dir");
  EXPECT_EQ(failure_of([] { find_on_host(make_full_name("nodir\\x")); }), 76);
  EXPECT_EQ(failure_of([] { find_on_host(make_full_name("file\\x")); }), 76);
  EXPECT_EQ(failure_of([] { find_on_host(make_full_name("nodir\\")); }), 76);
  EXPECT_EQ(failure_of([] { find_on_host(make_full_name("file\\")); }), 76);
  const HostEntry folder = find_on_host(make_full_name("DIR\\"));
  EXPECT_TRUE(folder.exists);
  EXPECT_EQ(host_path(folder), (root_ / "dir").string());
}

// Host names are UTF-8, typed names code page 437 bytes. Each case puts entries on the disk under
// their host names and types a name: it finds the entry given, or none.
TEST_F(InTempFolder, NamesBeyondAsciiAreFoundThroughTheirUtf8Spelling) {
  struct HostCase {
    std::vector<std::string> on_disk;  // host names
    std::string typed;                 // code page 437 bytes
    const char* found;                 // the entry found; nullptr: none
  };
  const HostCase cases[] = {
      {{"CAFÉ.TXT"}, "CAF\x90.TXT", "CAFÉ.TXT"},
      {{"CAFÉ.TXT"}, "caf\x82.txt", "CAFÉ.TXT"},  // é and É match as e and E do
      {{"café.txt"}, "CAF\x90.TXT", "café.txt"},
      {{"Straße"}, "STRA\xE1"
                   "E",
       "Straße"},                                        // ß is ß in either case
      {{"STRAẞE"}, "stra\xE1"
                   "e",
       "STRAẞE"},                                        // and ẞ folds to it
      {{"STRASSE"}, "stra\xE1"
                    "e",
       nullptr},                                         // ss is no simple folding of ß
      {{"naïve"}, "NA\x8BVE", "naïve"},                  // ï has no capital in the code page,
      {{"NAÏVE"}, "na\x8Bve", "NAÏVE"},                  // and meets Ï all the same
      {{"CAFÈ"}, "caf\x8A", "CAFÈ"},                     // è È
      {{"CRÈME.TXT"}, "cr\x8Ame.txt", "CRÈME.TXT"},
      {{"ŸES"}, "\x98" "es", "ŸES"},                      // ÿ Ÿ, from Latin Extended-A
      {{"\u212Aelvin"}, "kELVIN", "\u212Aelvin"},         // the Kelvin sign folds to k
      {{"Π\u2126"}, "\xE3\xEA", "Π\u2126"},              // π Π, and Ω meets the ohm sign
      {{"NAÏVE", "naïve"}, "NA\x8BVE", "NAÏVE"},         // the first in byte order of the two
      {{"NAÏVE", "naïve", "NAïVE"}, "NA\x8BVE", "NAïVE"},  // the host spelling of the typed name
      {{"NAÏVE"}, "na\x8B", nullptr},                    // a character short
      {{"œuvre"}, "\x94uvre", nullptr},                  // œ is no letter of the code page
      {{"cafe\u0301"}, "caf\x82", nullptr},              // nor the combining accent
      {{"\xC5\x93"}, "\xC5\x93", nullptr},               // œ: its bytes typed are ┼ô
      {{"caf\x82.txt"}, "caf\x82.txt", nullptr},         // not UTF-8: the typed bytes never match
      {{"caf\xC3"}, "CAF\xC3", nullptr},                 // cut short
      {{"caf\xC0\xA9"}, "CAF\xC0\xA9", nullptr},         // overlong
      {{"┼ô", "\xC5\x93"}, "\xC5\x93", "┼ô"},
      {{"café", "CAFÉ"}, "caf\x82", "café"},             // the host spelling of the typed name wins
      {{"café", "CAFÉ"}, "CAF\x90", "CAFÉ"},
      {{"café", "CAFÉ"}, "Caf\x82", "CAFÉ"},             // else the first in byte order
      {{"⌂.x"}, "\x7F.X", "⌂.x"},                        // 0x7F is ⌂, as the screen shows it
      {{"A\u00A0B"}, "a\xFF"
                     "b",
       "A\u00A0B"},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.typed));
    fs::create_directory(root_ / "t");
    for (const std::string& name : c.on_disk) touch(fs::path("t") / name);
    const HostEntry host = find_on_host(make_full_name(ByteString(std::string_view("t\\" + c.typed))));
    if (c.found == nullptr) {
      EXPECT_FALSE(host.exists) << host.name;
    } else {
      EXPECT_TRUE(host.exists);
      EXPECT_EQ(host_path(host), (root_ / "t" / c.found).string());
    }
    fs::remove_all(root_ / "t");
  }
}

// Each letter of the code page with both cases there matches its other case, in either direction;
// the full name keeps the typed bytes, a to z upper-cased.
TEST_F(InTempFolder, CodePageLettersWithBothCasesMatchEitherCase) {
  const std::pair<char, char> pairs[] = {
      {'\x87', '\x80'}, {'\x81', '\x9A'}, {'\x82', '\x90'}, {'\x84', '\x8E'}, {'\x86', '\x8F'},
      {'\x91', '\x92'}, {'\x94', '\x99'}, {'\xA4', '\xA5'}, {'\xE5', '\xE4'}, {'\xED', '\xE8'},
  };
  for (const auto& [lower, upper] : pairs) {
    for (const auto& [on_disk, typed] : {std::pair{lower, upper}, std::pair{upper, lower}}) {
      const std::string host_name = cp437_text_to_utf8(std::string("x") + on_disk);
      SCOPED_TRACE(host_name);
      touch(host_name);
      const FullName full = make_full_name(ByteString(std::string_view(std::string("x") + typed)));
      EXPECT_EQ(full.text.substr(full.text.size() - 2), std::string("X") + typed);
      const HostEntry host = find_on_host(full);
      EXPECT_TRUE(host.exists);
      EXPECT_EQ(host.name, host_name);
      fs::remove(root_ / host_name);
    }
  }
}

// Every typed byte against every host character that matters: each code page 437 letter meets
// exactly the characters of its group (the same letter in either case, by Unicode's simple case
// folding), every other byte only its own character.
TEST(SameInEitherCase, EachTypedByteMeetsItsOwnCharacterAndTheSameLetterInEitherCase) {
  const std::vector<std::u32string> groups = {
      U"Aa", U"Bb", U"Cc", U"Dd", U"Ee", U"Ff", U"Gg", U"Hh", U"Ii", U"Jj", U"Kk\u212A", U"Ll",
      U"Mm", U"Nn", U"Oo", U"Pp", U"Qq", U"Rr", U"Ss\u017F", U"Tt", U"Uu", U"Vv", U"Ww", U"Xx",
      U"Yy", U"Zz", U"Çç", U"Üü", U"Éé", U"Ââ", U"Ää", U"Àà", U"Åå\u212B", U"Êê", U"Ëë", U"Èè",
      U"Ïï", U"Îî", U"Ìì", U"Ææ", U"Ôô", U"Öö", U"Òò", U"Ûû", U"Ùù", U"ÿŸ", U"ƒƑ", U"Áá", U"Íí",
      U"Óó", U"Úú", U"Ññ", U"ßẞ", U"αΑ", U"Γγ", U"πΠϖ", U"Σσς", U"µμΜ", U"τΤ", U"Φφϕ", U"Θθϑϴ",
      U"Ωω\u2126", U"δΔ", U"εΕϵ"};
  // Characters near them that are none of them: the dotted and dotless i, Greek letters the code
  // page lacks, ligatures, letters of the Latin-1 block that the code page lacks in either case,
  // full-width letters, and DEL, which is a byte's own character.
  std::u32string universe = U"İıβΒϐιΙκϰρϱϲϹœŒÃãÕõØøÐðÞþÝýａＡ\x7F";
  for (const std::u32string& group : groups) universe += group;
  for (int b = 0x01; b <= 0xFF; ++b) universe += cp437_to_unicode(static_cast<std::uint8_t>(b));
  auto group_of = [&](char32_t c) -> const std::u32string* {
    for (const std::u32string& group : groups) {
      if (group.find(c) != std::u32string::npos) return &group;
    }
    return nullptr;
  };
  for (int b = 0x20; b <= 0xFF; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const char32_t own = cp437_to_unicode(byte);
    const std::u32string* group = group_of(own);
    for (const char32_t c : universe) {
      std::string host;
      append_utf8(host, c);
      const bool expected = c == own || (c < 0x80 && c == byte) ||
                            (group != nullptr && group->find(c) != std::u32string::npos);
      EXPECT_EQ(same_in_either_case(std::string(1, static_cast<char>(byte)), host), expected)
          << "typed byte " << b << ", host character U+" << std::hex << static_cast<int>(c);
    }
  }
  // Whole names: as many characters, each matching.
  EXPECT_TRUE(same_in_either_case("na\x8Bve.TXT", "NAÏVE.txt"));
  EXPECT_FALSE(same_in_either_case("na\x8Bve", "NAÏVE.TXT"));
  EXPECT_FALSE(same_in_either_case("na\x8Bve.txt", "NAÏVE"));
  EXPECT_FALSE(same_in_either_case("na\x8Bve", "NAI\u0308VE"));  // decomposed: one more character
  EXPECT_FALSE(same_in_either_case("caf\x82", "CAF\xC3"));         // no UTF-8
  EXPECT_TRUE(same_in_either_case("", ""));
}

// A name that finds no entry is created in its UTF-8 spelling.
TEST_F(InTempFolder, ANewNameGetsItsUtf8Spelling) {
  const HostEntry host = find_on_host(make_full_name("R\x90SUM\x90.WS"));
  EXPECT_FALSE(host.exists);
  EXPECT_EQ(host.name, "RÉSUMÉ.WS");
  EXPECT_EQ(host_path(host), (root_ / "RÉSUMÉ.WS").string());
}

}  // namespace
}  // namespace morvanel
