// Typing, end to end: keys typed before the program starts (while the terminal is still in line
// mode, which turns each Enter into a line feed) are read as typed; a character typed in the
// terminal's UTF-8 is stored as its code page 437 byte even where that byte is a key's (§ is
// 0x15, Ctrl+U), while the bytes a terminal sends for keys keep their meaning.

#include <signal.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/e2e.h"

namespace morvanel::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kInputAsked = std::string(screens::kInputPrompt) + "?";
const std::string kOutputAsked = std::string(screens::kOutputPrompt) + "?";

// ---------------------------------------------------------------------------------------------
// Type-ahead

TEST(TypeAhead, TheWholeDialogueTypedBeforeTheStartRuns) {
  TempDir dir;
  dir.write_file("IN.TXT", "one\r\ntwo\r\n\r\n");
  SessionOptions options;
  options.dir = dir.path();
  options.type_ahead = "1\rIN.TXT\rOUT.WS\r";
  Session s(options);
  const auto status = s.wait_exit();
  ASSERT_TRUE(status.has_value()) << "the program still waits\n" << s.diagnostics();
  EXPECT_EQ(*status, 0) << s.diagnostics();
  EXPECT_EQ(escaped(dir.read_file("OUT.WS")), escaped("one\x8D\ntwo\r\n\r\n"));
  EXPECT_TRUE(s.wait_for_text("File Conversion Completed - "));
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
}

TEST(TypeAhead, AnEnterTypedAheadEndsTheFieldAndKeysAfterTheStartKeepTheirMeaning) {
  SessionOptions options;
  options.type_ahead = "1\r";
  Session s(options);
  ASSERT_TRUE(s.wait_for_text(kInputAsked));
  // Typed in raw mode now: Ctrl+J is no Enter here.
  s.type("ab\ncd");
  ASSERT_TRUE(s.wait_for_text(kInputAsked + " abcd"));
  s.type("\r");
  ASSERT_TRUE(s.wait_for_text(kOutputAsked));
  s.type(keys::kCtrlC);
  EXPECT_EQ(answer_key_wait(s), 0) << s.diagnostics();
}

// ---------------------------------------------------------------------------------------------
// Typed characters

// Characters whose code page 437 bytes are also keys: § 0x15 (Ctrl+U), ← 0x1B (Esc), ¶ 0x14
// (Ctrl+T), ♥ 0x03 (Ctrl+C), ◘ 0x08 (Backspace), ○ 0x09 (Tab); and the Ctrl+Z byte, 0x1A, which
// is no key and is stored, shown as →.
constexpr std::string_view kSharing = "§←¶♥◘○";

TEST(TypedCharacters, AreStoredAndShownAndReachTheAbortMessage) {
  Session s;
  ASSERT_TRUE(s.wait_for_text(trimmed(screens::kSelectionPrompt)));
  s.type("1\r");
  ASSERT_TRUE(s.wait_for_text(kInputAsked));
  s.type(kSharing);
  s.type("\x1a");  // Ctrl+Z
  const std::string shown = std::string(kSharing) + "→";
  ASSERT_TRUE(s.wait_for_text(kInputAsked + " " + shown));
  s.settle();
  EXPECT_EQ(s.bell_count(), 0);
  EXPECT_TRUE(s.row_blank(25)) << "¶ showed the key strip\n" << s.screen_text();
  EXPECT_EQ(s.cursor_col(), static_cast<int>(kInputAsked.size()) + 2 + 7);
  s.type("\r");
  ASSERT_TRUE(s.wait_for_text(kOutputAsked));
  s.type("\r");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status.has_value()) << s.diagnostics();
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(s.row_is(2, "File " + shown + " does not exist. - Aborting")) << s.screen_text();
}

// The screen's side of a name of control glyphs is a case of the abort message's table
// (tests/conversion_test.cpp).
// With standard output redirected, the typed line and the abort message hold the name's own
// bytes, 0x0D and 0x0A each a byte of the name; only the lines end in 0x0D 0x0A.
TEST(ControlGlyphsInTheAbortMessage, AreTheNamesOwnBytesInRedirectedOutput) {
  TempDir out_dir;
  SessionOptions options;
  options.stdout_file = out_dir.path() / "screen.out";
  Session s(options);
  ASSERT_TRUE(answer_dialogue(s, "a♪b◙c", "")) << s.diagnostics();
  ASSERT_EQ(s.wait_exit(), 0) << s.diagnostics();
  const std::string out = s.stdout_bytes();
  const std::string tail = escaped(out.substr(out.size() > 300 ? out.size() - 300 : 0));
  const std::string name =
      "a\x0D"
      "b\x0A"
      "c";
  EXPECT_NE(out.find(kInputAsked + " " + name + "\r\n"), std::string::npos) << tail;
  EXPECT_TRUE(out.ends_with("\r\n\r\nFile " + name + " does not exist. - Aborting\r\n\r\n"))
      << tail;
}

TEST(TypedCharacters, AMusicNoteIsNoEnterAndTheKeyBytesKeepTheirMeaning) {
  Session s;
  ASSERT_TRUE(s.wait_for_text(trimmed(screens::kSelectionPrompt)));
  const std::string prompt(screens::kSelectionPrompt);
  // ♪ is 0x0D, the byte of Enter; ◙ is 0x0A, that of Ctrl+J.
  s.type("♪◙");
  ASSERT_TRUE(s.wait_for_text(prompt + "♪◙"));
  s.type("x");
  ASSERT_TRUE(s.wait_for_text(prompt + "♪◙x"));
  // The bytes themselves: Backspace, Ctrl+U and Esc edit, Tab enters blanks, Enter ends.
  s.type("\x7f");
  ASSERT_TRUE(s.wait_for_row(s.cursor_row(), prompt + "♪◙"));
  s.type(keys::kCtrlU);
  ASSERT_TRUE(s.wait_for_row(s.cursor_row(), prompt));
  s.type("2");
  s.type_esc();
  ASSERT_TRUE(s.wait_for_row(s.cursor_row(), prompt));
  s.type("\t1\r");
  ASSERT_TRUE(s.wait_for_text(kInputAsked));
  s.type("a\x14");  // Ctrl+T shows the key strip
  ASSERT_TRUE(s.wait_for([&] { return !s.row_blank(25); }, "the key strip"));
  s.type(keys::kCtrlC);
  ASSERT_TRUE(s.wait_for_text(kInputAsked + " a*Break*"));
  EXPECT_EQ(answer_key_wait(s), 0) << s.diagnostics();
}

}  // namespace
}  // namespace morvanel::e2e
