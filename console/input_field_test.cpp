/*
 * Runs input_field and line_field against a model console and checks the returned field, the
 * bells, the screen cells and the cursor. A script of steps becomes a list of keys, a scripted key
 * source hands them to the editor and notes the cursor at each read, and a recording display
 * counts the bells. Most editing rules sit in one table that is played twice, with keys arriving
 * one by one and with all of them typed ahead, because the editor enters characters by different
 * paths in the two cases. Separate tests cover wrapping, scrolling, break, redirected streams and,
 * in a forked child process, exhausted memory.
 */
#include "console/input_field.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "failures/address_sanitizer.h"

namespace morvanel {
namespace {

// Counts the bells and the refreshes of the model.
class RecordingDisplay : public Display {
 public:
  void refresh(const Console&) override { ++refreshes; }
  void beep() override { ++beeps; }
  int beeps = 0;
  int refreshes = 0;
};

// Collects what the console sends to a redirected output. input_field ends the finished line with
// a bare "\n" and the expected text holds "\r\n", so the sink sees the bytes after the console has
// turned line ends into CR LF.
class StringSink : public OutputSink {
 public:
  void write(std::string_view bytes) override { out.append(bytes); }
  std::string out;
};

// What the cursor looked like while the editor waited for a key.
struct Wait {
  bool visible;
  CursorShape shape;
  int row;
  int column;
};

using Step = std::variant<std::string, KeyKind, Key>;

// Flattens the steps into single keys: a string gives one KeyKind::byte key for each char, a
// KeyKind gives a key with code 0, and a Key is taken as it is. So {"ab", KeyKind::left, "\r"}
// becomes four keys. Control codes in a string act as editing keys; a character that must not act
// as one has to be passed as a Key of KeyKind::character.
std::vector<Key> script(std::initializer_list<Step> steps) {
  std::vector<Key> keys;
  for (const Step& step : steps) {
    if (const auto* text = std::get_if<std::string>(&step)) {
      // The cast keeps high bytes in 0 to 255 where char is signed: "\xc9" becomes code 201.
      for (char c : *text) keys.push_back(Key{KeyKind::byte, static_cast<std::uint8_t>(c)});
    } else if (const auto* kind = std::get_if<KeyKind>(&step)) {
      keys.push_back(Key{*kind, 0});
    } else {
      keys.push_back(std::get<Key>(step));
    }
  }
  return keys;
}

// Plays a script of keys. With typed_ahead every key is already waiting, as when the user types
// faster than the field takes them; otherwise each key arrives only once the field waits for it.
class ScriptedKeys : public KeySource {
 public:
  // The console is kept by reference and read at each key, so it must outlive this object and be
  // the same one that is passed to input_field.
  ScriptedKeys(const Console& console, std::vector<Key> keys, bool typed_ahead = false,
               bool from_console = true)
      : console_(console),
        keys_(std::move(keys)),
        typed_ahead_(typed_ahead),
        from_console_(from_console) {}

  // The cursor is noted before the key is handed out, so waits[n] is the state in which key n was
  // read, including what the keys before it did. Reads that gather typed-ahead characters are
  // noted too, and they find the cursor hidden.
  Key read_key() override {
    waits.push_back(Wait{console_.cursor_visible(), console_.cursor_shape(), console_.row(),
                         console_.column()});
    // A script that lacks its Enter ends in error 62 instead of an endless wait. next_ stays where
    // it is, so used_up() still holds after such a read.
    if (next_ >= keys_.size()) return Key{KeyKind::end_of_input, 0};
    return keys_[next_++];
  }
  // While this is false the editor enters and draws each character by itself. When it is true, up
  // to 16 characters go into one enter_characters call.
  bool key_waiting() override { return typed_ahead_ && next_ < keys_.size(); }
  void discard_type_ahead() override { next_ = keys_.size(); }
  bool is_console() const override { return from_console_; }
  bool used_up() const { return next_ == keys_.size(); }

  std::vector<Wait> waits;

 private:
  const Console& console_;
  std::vector<Key> keys_;
  std::size_t next_ = 0;
  bool typed_ahead_;
  bool from_console_;
};

// On a row of blanks find_last_not_of gives npos, npos + 1 wraps to 0, and the whole text is
// erased, so an empty row compares equal to "".
std::string trimmed(const Console& c, int row) {
  std::string text = c.row_text(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// A field read on a fresh 80 x 25 screen with the prompt "P " at row 1, column 1.
struct Outcome {
  ByteString field;
  int beeps = 0;
  // Set when the field ended in a ProgramEnd, by a break key or an error; the field is then still
  // the empty default.
  std::optional<ProgramEnd> end;
};

// Uses a console of its own unless the caller passes one, which the caller can then inspect after
// the field is done. The prompt "P " takes columns 1 and 2, so edit index 0 is at column 3.
Outcome run_field(const std::vector<Key>& keys, bool typed_ahead, Console* out = nullptr) {
  Console local;
  Console& c = out != nullptr ? *out : local;
  RecordingDisplay display;
  c.attach_display(&display);
  ScriptedKeys source(c, keys, typed_ahead);
  Outcome outcome;
  try {
    outcome.field = input_field(c, source, "P ", false);
    // Checked just on a normal return, where the last key must be the one that ended the line. A
    // break leaves the rest of the script unread.
    EXPECT_TRUE(source.used_up());
  } catch (const ProgramEnd& end) {
    outcome.end = end;
  }
  outcome.beeps = display.beeps;
  // The display is a local of this function while a console passed in lives on, so the console
  // must let go of it before the return.
  c.attach_display(nullptr);
  return outcome;
}

// Exactly kMaxFieldLength bytes: this line is still accepted, and one byte more rings the bell.
const std::string k255(255, 'a');

struct EditRow {
  const char* name;
  std::vector<Key> keys;
  std::string field;
  int beeps;
};

// Each row gives the keys, the field they must leave and the bells they must ring. For "backspace
// at 0", Home puts the cursor on a, Backspace deletes that byte and leaves "bc", and x overwrites
// b: "xc". For "tab refused at 248", 8 - 248 % 8 is 8 blanks, and 248 + 8 = 256 passes the limit
// of 255, so none is entered; at 247 one blank is enough and fits.
std::vector<EditRow> edit_rows() {
  using K = KeyKind;
  // A literal is split after a hex escape when the next character is itself a hex digit: "\x1b"
  // followed by d in one literal would be read as a longer escape. The inert codes start with a
  // zero byte, so that string is built with its length; otherwise it would end before its first
  // byte.
  return {
      {"blanks around", script({"  abc  \r"}), "abc", 0},
      {"quoted keeps blanks", script({"\"  abc  \"\r"}), "  abc  ", 0},
      {"quote without end", script({"\"abc\r"}), "abc", 0},
      {"quote without end keeps blanks", script({"\"abc  \r"}), "abc  ", 0},
      {"quote inside", script({"ab\"c\r"}), "ab\"c", 0},
      {"quoted then blanks", script({"  \"a\"   \r"}), "a", 0},
      {"empty", script({"\r"}), "", 0},
      {"blanks only", script({"    \r"}), "", 0},
      {"quoted blanks", script({"\"   \"\r"}), "   ", 0},
      {"255th accepted", script({k255 + "\r"}), k255, 0},
      {"256th refused", script({k255 + "b\r"}), k255, 1},
      {"right at end of full line", script({k255, K::right, "\r"}), k255, 1},
      {"overwrite in full line", script({k255, K::home, K::right, K::right, K::right, "xyz\r"}),
       std::string("aaaxyz").append(249, 'a'), 0},
      {"insert into full line", script({k255, K::home, K::insert, "x\r"}), k255, 1},
      {"insert fills line then refuses",
       script({std::string(254, 'a'), K::home, K::insert, "xy\r"}),
       std::string("x").append(254, 'a'), 1},
      {"backspace at 0", script({"abc", K::home, "\b", "x\r"}), "xc", 0},
      {"backspace at 0 of empty", script({"\b\bx\r"}), "x", 0},
      {"backspace in middle", script({"abc", K::left, "\b\r"}), "ac", 0},
      {"backspace keeps insert", script({"abcd", K::left, K::left, K::insert, "\bx\r"}), "axcd", 0},
      {"home overwrite", script({"abc", K::home, "x\r"}), "xbc", 0},
      {"home insert", script({"abc", K::home, K::insert, "x\r"}), "xabc", 0},
      {"home ends insert", script({"abc", K::insert, K::home, "x\r"}), "xbc", 0},
      {"ins twice is overwrite", script({"abc", K::home, K::insert, K::insert, "x\r"}), "xbc", 0},
      {"ins then left ends insert", script({"abc", K::insert, K::left, "x\r"}), "abx", 0},
      {"ctrl-r is ins", script({"abc", "\x0b", "\x12", "x\r"}), "xabc", 0},
      {"tab at 3", script({"abc\t|\r"}), "abc     |", 0},
      {"tab at 8", script({"abcdefgh\t|\r"}), "abcdefgh        |", 0},
      {"tab at 0", script({"\t|", K::home, "x\r"}), "x       |", 0},
      {"tab overwrites", script({"abcdefghij", K::home, "\t|", K::home, "x\r"}), "x       |j", 0},
      {"tab in full line", script({k255, K::home, K::right, "\t|\r"}),
       std::string("a       |").append(246, 'a'), 0},
      {"tab inserts", script({"ab", K::home, K::insert, "\t", K::home, "x\r"}), "x       ab", 0},
      {"tab refused whole", script({std::string(250, 'a'), "\t\r"}), std::string(250, 'a'), 1},
      {"tab to 248", script({std::string(247, 'a'), "\t|\r"}), std::string(247, 'a').append(" |"),
       0},
      {"tab refused at 248", script({std::string(248, 'a'), "\t\r"}), std::string(248, 'a'), 1},
      {"left at 0", script({"a", K::home, K::left, "b\r"}), "b", 0},
      {"right in middle", script({"abc", K::home, K::right, "x\r"}), "axc", 0},
      {"right at end enters blank", script({"ab", K::right, "c\r"}), "ab c", 0},
      {"right ends insert", script({"abc", K::home, K::insert, K::right, "x\r"}), "axc", 0},
      {"end", script({"abc", K::home, K::end, "d\r"}), "abcd", 0},
      {"enter keeps text right of cursor", script({"abc", K::home, "\r"}), "abc", 0},
      {"word left", script({"abc def", K::ctrl_left, "x\r"}), "abc xef", 0},
      {"word left over separators", script({"abc def..", K::ctrl_left, "x\r"}), "abc xef..", 0},
      {"word left twice", script({"abc def", K::ctrl_left, K::ctrl_left, "x\r"}), "xbc def", 0},
      {"word right", script({"abc def", K::home, K::ctrl_right, "x\r"}), "abc xef", 0},
      {"word right over separators", script({"abc.-def", K::home, K::ctrl_right, "x\r"}),
       "abc.-xef", 0},
      {"word right stops at end", script({"abc", K::home, K::ctrl_right, K::ctrl_right, "x\r"}),
       "abcx", 0},
      {"ctrl-b and ctrl-f", script({"ab cd", "\x02", "\x02", "\x06", "x\r"}), "ab xd", 0},
      {"ctrl-end", script({"abcdef", K::home, K::right, K::right, K::ctrl_end, "\r"}), "ab", 0},
      {"ctrl-e", script({"abcdef", K::left, K::left, "\x05\r"}), "abcd", 0},
      {"esc",
       script({"abc\x1b"
               "d\r"}),
       "d", 0},
      {"ctrl-u",
       script({"abc\x15"
               "d\r"}),
       "d", 0},
      {"ctrl-j does not end the line", script({"ab\ncd\r"}), "abcd", 0},
      {"ctrl-j ends insert", script({"abc", K::home, K::insert, "\nx\r"}), "xbc", 0},
      {"del", script({"abc", K::home, K::del, "\r"}), "bc", 0},
      {"del at end", script({"abc", K::del, "\r"}), "abc", 0},
      {"ctrl codes for moves",
       script({"abcd",
               "\x0b\x1c\x1cx\x0e"
               "e\x1d\x1dy\r"}),
       "abxye", 0},
      {"stored control bytes", script({"\x01\x04\x0f\x10\x11\x13\x16\x1a\x7f\r"}),
       "\x01\x04\x0f\x10\x11\x13\x16\x1a\x7f", 0},
      {"high bytes", script({"\xc9\xff\r"}), "\xc9\xff", 0},
      {"inert keys",
       script({"a", std::string("\x00\x07\x0c\x1e\x1f", 5), K::up, K::down, K::page_up,
               K::page_down, K::ctrl_home, K::ctrl_page_up, K::ctrl_page_down, K::shift_tab,
               K::other, "b\r"}),
       "ab", 0},
      {"inert keys keep insert", script({"ab", K::home, K::insert, K::up, "x\r"}), "xab", 0},
      {"function keys ring", script({"a", Key{K::function, 1}, Key{K::function, 12}, "b\r"}), "ab",
       2},
      {"unmappable rings", script({"a", K::unmappable, "b\r"}), "ab", 1},
  };
}

TEST(InputField, EditingKeys) {
  // Both ways of arrival must give the same field and the same bells, which ties the gathered run
  // to the character-by-character path.
  for (bool typed_ahead : {false, true}) {
    for (const EditRow& row : edit_rows()) {
      const Outcome got = run_field(row.keys, typed_ahead);
      ASSERT_FALSE(got.end.has_value()) << row.name;
      EXPECT_EQ(got.field.str(), row.field) << row.name << (typed_ahead ? " (typed ahead)" : "");
      EXPECT_EQ(got.beeps, row.beeps) << row.name << (typed_ahead ? " (typed ahead)" : "");
    }
  }
}

// A typed character is entered as its byte whatever key shares that byte: every code, in both
// modes, typed one by one or ahead. Each takes one cell, shown as its glyph.
TEST(InputField, TypedCharactersAreNeverKeys) {
  for (bool typed_ahead : {false, true}) {
    for (int code = 0; code < 256; ++code) {
      if (code == ',') continue;  // a second field: "Redo from start"
      // The code goes in as KeyKind::character, which meaning_of accepts before it looks at the
      // key table. As KeyKind::byte, codes such as 13 or 21 would end or delete the line.
      const Key typed{KeyKind::character, static_cast<std::uint8_t>(code)};
      Console console;
      // Left puts the cursor on y and the third typed character overwrites it, so appending and
      // overwriting are both tried and the line becomes x followed by three copies. The leading x
      // keeps a double quote from opening a quoted field.
      const Outcome got = run_field(script({"x", typed, typed, "y", KeyKind::left, typed, "\r"}),
                                    typed_ahead, &console);
      const std::string c(1, static_cast<char>(code));
      const std::string line = "x" + c + c + c;
      ASSERT_FALSE(got.end.has_value()) << "code " << code;
      // The expected field goes through line_field because trailing blanks are cut: for code 32
      // the line is "x" and three blanks, and the field is "x". The dereference holds because the
      // comma is skipped and the line starts with x.
      EXPECT_EQ(got.field.str(), std::string(*line_field(line))) << "code " << code;
      EXPECT_EQ(got.beeps, 0) << "code " << code;
      EXPECT_FALSE(console.key_strip_shown()) << "code " << code;
      // Two prompt columns, four cells of text and two blanks make the 8 columns compared, so a
      // code that took more than one cell would show here.
      EXPECT_EQ(console.row_text(1).substr(0, 8), "P " + line + "  ") << "code " << code;
      EXPECT_EQ(console.row(), 2) << "code " << code;
    }
  }
}

// A double quote opens a quoted field just when it is the first byte that is not a blank. That is
// why "a,b" in quotes is one field, while ab"c,d" is cut at its comma and gives none.
TEST(LineField, OneFieldOrNone) {
  const struct {
    std::string line;
    std::optional<std::string> field;
  } rows[] = {
      {"", ""},
      {"   ", ""},
      {"  abc  ", "abc"},
      {"a b", "a b"},
      {"\"  abc  \"", "  abc  "},
      {"\"abc  ", "abc  "},
      {"\"\"", ""},
      {"\"a\"  ", "a"},
      {"ab\"c", "ab\"c"},
      {"ab\"c,d\"", std::nullopt},
      {"a,b", std::nullopt},
      {",", std::nullopt},
      {"a,", std::nullopt},
      {"\"a\" x", std::nullopt},
      {"\"a\",b", std::nullopt},
      {"\"a,b\"", "a,b"},
  };
  for (const auto& row : rows) {
    const auto got = line_field(row.line);
    // Stops the test when one side has a value and the other has none, so a value in got means
    // that row.field can be dereferenced too.
    ASSERT_EQ(got.has_value(), row.field.has_value()) << "[" << row.line << "]";
    if (got) {
      EXPECT_EQ(std::string(*got), *row.field) << "[" << row.line << "]";
    }
  }
}

// Enter moves to row 2, the new line before the message leaves that row empty, the message stands
// on row 3 and the prompt returns on row 4. Each refused line thus costs three rows, and the third
// try starts on row 7.
TEST(InputField, RedoFromStartLayout) {
  Console c;
  RecordingDisplay display;
  c.attach_display(&display);
  ScriptedKeys keys(c, script({"a,b\r", "\"a\" x\r", "c\r"}));
  EXPECT_EQ(input_field(c, keys, "Name: ", true).str(), "c");
  EXPECT_EQ(trimmed(c, 1), "Name: ? a,b");
  EXPECT_EQ(trimmed(c, 2), "");
  EXPECT_EQ(trimmed(c, 3), "Redo from start");
  EXPECT_EQ(trimmed(c, 4), "Name: ? \"a\" x");
  EXPECT_EQ(trimmed(c, 5), "");
  EXPECT_EQ(trimmed(c, 6), "Redo from start");
  EXPECT_EQ(trimmed(c, 7), "Name: ? c");
  EXPECT_EQ(c.row(), 8);
  EXPECT_EQ(c.column(), 1);
  EXPECT_FALSE(c.cursor_visible());
}

TEST(InputField, CursorShownOnlyWhileWaitingInTheShapeOfTheMode) {
  Console c;
  ScriptedKeys keys(c, script({"ab", KeyKind::insert, "c", KeyKind::left, "\r"}));
  EXPECT_EQ(input_field(c, keys, "", false).str(), "abc");
  using S = CursorShape;
  // With an empty prompt, edit index i is at column i + 1. Insert changes the shape and leaves the
  // column at 3, c moves the cursor to 4, and Left goes back to 3 and ends insert mode, which
  // brings the underline back.
  const std::vector<std::pair<S, int>> expected = {{S::underline, 1},  {S::underline, 2},
                                                   {S::underline, 3},  {S::half_block, 3},
                                                   {S::half_block, 4}, {S::underline, 3}};
  ASSERT_EQ(keys.waits.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(keys.waits[i].visible) << i;
    EXPECT_EQ(keys.waits[i].shape, expected[i].first) << i;
    EXPECT_EQ(keys.waits[i].column, expected[i].second) << i;
  }
  EXPECT_FALSE(c.cursor_visible());
}

TEST(InputField, DrawsOnlyItsOwnCellsAndBlanksFreedOnes) {
  Console c;
  c.print_text("XXXXXXXXXXXXXXXXXXXX");
  c.move_cursor(1, 1);
  // From "abcdef" two Lefts stop at e, two Backspaces take d and c, and Home with Del takes a,
  // which leaves "bef".
  ScriptedKeys keys(c, script({"abcdef", KeyKind::left, KeyKind::left, "\b\b", KeyKind::home,
                               KeyKind::del, "\r"}));
  EXPECT_EQ(input_field(c, keys, "P ", false).str(), "bef");
  // "P abcdef" became "P bef": three cells blanked, the old text past the line untouched.
  EXPECT_EQ(trimmed(c, 1), "P bef   XXXXXXXXXXXX");
  // Esc is pressed in the middle of the line, so the cells on both sides of the cursor must be
  // blanked before x is drawn at the start.
  ScriptedKeys again(c, script({"abcdef", KeyKind::left, KeyKind::left, "\x1b", "x\r"}));
  EXPECT_EQ(input_field(c, again, "Q ", false).str(), "x");
  EXPECT_EQ(trimmed(c, 2), "Q x");
}

TEST(InputField, LineWrapsAndEditsAcrossRows) {
  Console c;
  c.move_cursor(1, 75);
  // The prompt takes columns 75 and 76, which leaves four cells on row 1 for the line. X
  // overwrites 0, seven Backspaces from the end leave "X12" and wipe the cells on row 2, and the
  // inserted YZ pushes the 2 over the edge again.
  ScriptedKeys keys(c, script({"0123456789", KeyKind::home, "X", KeyKind::end, "\b\b\b\b\b\b\b",
                               KeyKind::home, KeyKind::insert, "YZ", "\r"}));
  EXPECT_EQ(input_field(c, keys, "P ", false).str(), "YZX12");
  EXPECT_EQ(trimmed(c, 1), std::string(74, ' ') + "P YZX1");
  EXPECT_EQ(trimmed(c, 2), "2");
  EXPECT_EQ(c.row(), 3);
  EXPECT_EQ(c.column(), 1);
}

TEST(InputField, PromptEndingInLastColumnWaitsOnNextRow) {
  Console c;
  const std::string prompt(80, '>');
  ScriptedKeys keys(c, script({"ab", KeyKind::left, KeyKind::left, KeyKind::left, "\r"}));
  EXPECT_EQ(input_field(c, keys, ByteString(prompt), false).str(), "ab");
  // One wait for each of the six keys; the indexing below depends on it.
  ASSERT_EQ(keys.waits.size(), 6u);
  EXPECT_EQ(keys.waits[0].row, 2);
  EXPECT_EQ(keys.waits[0].column, 1);
  EXPECT_EQ(keys.waits[4].column, 1);  // Left stops at the start of the line
  EXPECT_EQ(trimmed(c, 1), prompt);
  EXPECT_EQ(trimmed(c, 2), "ab");
}

TEST(InputField, LineEndingInLastColumnCanBeEditedBack) {
  Console c;
  // The prompt and 78 characters fill row 1; the cursor then waits on row 2.
  ScriptedKeys keys(c, script({std::string(78, 'a'), "\b", "b", KeyKind::left, "c\r"}));
  EXPECT_EQ(input_field(c, keys, "P ", false).str(), std::string(77, 'a') + "c");
  EXPECT_EQ(trimmed(c, 1), std::string("P ").append(77, 'a').append("c"));
  EXPECT_EQ(trimmed(c, 2), "");
  // waits[78] is the read of the Backspace, after 78 characters. Deleting one brings the cursor
  // back over the row edge to edit index 77, which is column 3 + 77 = 80 of row 1.
  EXPECT_EQ(keys.waits[78].row, 2);
  EXPECT_EQ(keys.waits[79].row, 1);
  EXPECT_EQ(keys.waits[79].column, 80);
}

// A line whose last byte lands in the last column leaves the cursor in the pending wrap of that
// row, so the new line after Enter goes to the next row only once: the next row is the same
// wherever the edit position was, and costs no second scroll at the bottom of the window.
TEST(InputField, EnterAfterAFullRowMakesOneNewLineFromAnyEditPosition) {
  using K = KeyKind;
  const std::string file_prompt = "                 Enter File Name to Convert: ";  // and "? "
  const std::string selection_prompt = "Enter Your Selection Number (0 or 1 Only ) ";
  // The prompt has 45 columns, "? " adds 2, and these 33 bytes fill the row to column 80.
  const std::string q33(33, 'q');
  const std::string digits = std::string("2").append(36, '0');  // 37: to column 80 at the selection
  const std::string full_prompt(78, '>');                       // with "? ": all 80 columns
  // The rows as they are shown in the end.
  const std::string file_q33 = std::string(file_prompt).append("? ").append(q33);
  const std::string file_p32 = std::string(file_prompt).append("? p").append(32, 'q');
  const std::string selection_digits = std::string(selection_prompt).append(digits);
  const std::string full_shown = std::string(full_prompt).append("? ");
  struct Case {
    const char* name;
    // Refers to one of the strings declared above, which must stay alive as long as the table of
    // cases.
    const std::string& prompt;
    bool question_mark;
    int row;  // where the prompt starts, at column 1
    std::vector<Key> keys;
    std::string shown;  // the whole row after the line is ended
    int typed_row;      // where that row then stands: 23 after one scroll at row 24
  };
  // With single keys, the wait after column 80 has already moved the cursor to the next row, and
  // at row 24 that scrolled the window. move_to_end must then step back and write the last cell
  // again, so that the new line does not go down twice. Typed ahead, Enter can be read together
  // with the last run, with no such wait in between.
  const Case cases[] = {
      {"file name, at the end", file_prompt, true, 8, script({q33, "\r"}), file_q33, 8},
      {"file name, after Home", file_prompt, true, 8, script({q33, K::home, "\r"}), file_q33, 8},
      {"file name, after Left", file_prompt, true, 8, script({q33, K::left, K::left, "\r"}),
       file_q33, 8},
      {"file name, after Ctrl+Left", file_prompt, true, 8, script({q33, K::ctrl_left, "\r"}),
       file_q33, 8},
      {"file name, inserted at the start", file_prompt, true, 8,
       script({std::string(32, 'q'), K::home, K::insert, "p\r"}), file_p32, 8},
      {"file name, in insert mode at the end", file_prompt, true, 8,
       script({std::string(32, 'q'), K::insert, "q\r"}), file_q33, 8},
      {"file name, after Backspace", file_prompt, true, 8, script({q33, "q\b\r"}), file_q33, 8},
      {"file name, after Del at the end", file_prompt, true, 8,
       script({q33, "q", K::left, K::del, "\r"}), file_q33, 8},
      {"selection, at the end", selection_prompt, false, 24, script({digits, "\r"}),
       selection_digits, 23},
      {"selection, after Home", selection_prompt, false, 24, script({digits, K::home, "\r"}),
       selection_digits, 23},
      {"selection, after Left", selection_prompt, false, 24, script({digits, K::left, "\r"}),
       selection_digits, 23},
      {"selection, in insert mode", selection_prompt, false, 24,
       script({digits.substr(1), K::home, K::insert, "2", K::end, "\r"}), selection_digits, 23},
      {"a prompt that fills the row, nothing typed", full_prompt, true, 8, script({"\r"}),
       full_shown, 8},
      {"a prompt that fills the row, a byte typed and deleted", full_prompt, true, 8,
       script({"a\b\r"}), full_shown, 8},
      {"a prompt that fills the last row, nothing typed", full_prompt, true, 24, script({"\r"}),
       full_shown, 23},
  };
  for (bool typed_ahead : {false, true}) {
    for (const Case& c : cases) {
      const std::string name = std::string(c.name) + (typed_ahead ? " (typed ahead)" : "");
      Console console;
      // A mark on the row above the prompt shows how far the window scrolled.
      console.move_cursor(c.row - 1, 1);
      console.print_text("MARK");
      console.move_cursor(c.row, 1);
      ScriptedKeys keys(console, c.keys, typed_ahead);
      input_field(console, keys, ByteString(c.prompt), c.question_mark);
      EXPECT_TRUE(keys.used_up()) << name;
      // A case whose row is not exactly full would not reach the pending wrap and would prove
      // nothing.
      ASSERT_EQ(c.shown.size(), 80u) << name;
      EXPECT_EQ(console.row_text(c.typed_row), c.shown) << name;
      // The mark stays directly above the typed row if the window scrolled as often as expected; a
      // second scroll would move both up by one more row.
      EXPECT_EQ(trimmed(console, c.typed_row - 1), "MARK") << name;
      EXPECT_EQ(trimmed(console, c.typed_row + 1), "") << name;
      EXPECT_EQ(console.row(), c.typed_row + 1) << name;
      EXPECT_EQ(console.column(), 1) << name;
    }
  }
}

TEST(InputField, ScrollingWhileTypingKeepsEditing) {
  Console c;
  c.move_cursor(24, 70);
  // Nine cells from column 72 on take the first characters and eleven go to the next row, which
  // scrolls the prompt from row 24 to 23. Home must find its way back to the moved row, and Enter
  // scrolls once more, to row 22.
  ScriptedKeys keys(c, script({std::string(20, 'a'), KeyKind::home, "X\r"}));
  EXPECT_EQ(input_field(c, keys, "P ", false).str(), std::string("X").append(19, 'a'));
  EXPECT_EQ(trimmed(c, 22), std::string(69, ' ') + "P X" + std::string(8, 'a'));
  EXPECT_EQ(trimmed(c, 23), std::string(11, 'a'));
  EXPECT_EQ(trimmed(c, 24), "");
  EXPECT_EQ(c.row(), 24);
}

TEST(InputField, TypedAheadCharactersAreEnteredInRunsOf16) {
  Console c;
  ScriptedKeys keys(c, script({std::string(20, 'a'), KeyKind::left, "bc\r"}), true);
  // Left leaves the cursor on the 20th a, so b overwrites it and c is appended.
  EXPECT_EQ(input_field(c, keys, "", false).str(), std::string(19, 'a') + "bc");
  // One wait with the cursor shown for each run (16, then 4 ended by Left), one for "bc" ended
  // by Enter; the rest of each run is read while the cursor stays hidden.
  int shown = 0;
  for (const Wait& w : keys.waits) shown += w.visible ? 1 : 0;
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(trimmed(c, 1), std::string(19, 'a') + "bc");
}

TEST(InputField, KeyStripToggles) {
  Console c;
  ScriptedKeys keys(c, script({"ab\x14", "c\r"}));
  EXPECT_EQ(input_field(c, keys, "", false).str(), "abc");
  EXPECT_TRUE(c.key_strip_shown());
  EXPECT_EQ(trimmed(c, 25),
            "1       2       3       4       5       6       7       8       9       10");
  // waits[3] is the read of c, just after Ctrl+T drew the strip on row 25.
  EXPECT_EQ(keys.waits[3].row, 1);  // the cursor stays in the field
  EXPECT_EQ(keys.waits[3].column, 3);
  // The same console is used again with its strip still shown, so this Ctrl+T takes the erasing
  // branch.
  ScriptedKeys again(c, script({"\x14\r"}));
  input_field(c, again, "", false);
  EXPECT_FALSE(c.key_strip_shown());
  EXPECT_EQ(trimmed(c, 25), "");
}

TEST(InputField, BreakKeysMoveToTheEndAndTakeTheBreakEnd) {
  for (const Key& brk : {Key{KeyKind::byte, 3}, Key{KeyKind::ctrl_break, 0}}) {
    Console c;
    // The break comes with the cursor at the start of the line and insert mode on, so column 9 is
    // reached just because take_break first moves to the end. The keys after it must stay unread.
    const Outcome got =
        run_field(script({"abcdef", KeyKind::home, KeyKind::insert, brk, "x\r"}), false, &c);
    ASSERT_TRUE(got.end.has_value());
    EXPECT_EQ(got.end->kind, EndKind::break_key);
    EXPECT_EQ(c.row(), 1);
    EXPECT_EQ(c.column(), 9);  // right after "P abcdef"
    EXPECT_FALSE(c.cursor_visible());
  }
}

TEST(InputField, RedirectedInputBytesActAsKeys) {
  struct {
    std::string bytes;
    std::string field;
  } rows[] = {
      {"name\r\n", "name"},
      {"ab\x08"
       "c\r",
       "ac"},
      {"ab\x1b"
       "cd\r",
       "cd"},
      {"a\nb\r", "ab"},
  };
  for (const auto& row : rows) {
    Console c;
    // The last two arguments make all bytes available at once and mark the source as not the
    // console. In the first row the line feed after the carriage return is left unread, since 13
    // has already ended the field.
    ScriptedKeys keys(c, script({row.bytes}), true, false);
    EXPECT_EQ(input_field(c, keys, "P ", false).str(), row.field) << row.bytes;
    EXPECT_EQ(trimmed(c, 1), std::string("P ").append(row.field));  // still drawn on the screen
  }
}

TEST(InputField, RedirectedInputThatEndsBeforeACarriageReturnRaises62) {
  // A line feed does not end a line, so "one\ntwo\n" is still one open line when the bytes run
  // out.
  for (const std::string bytes : {"", "name\n", "one\ntwo\n"}) {
    Console c;
    ScriptedKeys keys(c, script({bytes}), true, false);
    try {
      input_field(c, keys, "P ", false);
      ADD_FAILURE() << "no error for [" << bytes << "]";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.kind, EndKind::failure);
      EXPECT_EQ(end.number, kInputPastEndOfFile);
    }
  }
}

TEST(InputField, RedirectedInputBreakByte) {
  Console c;
  ScriptedKeys keys(c,
                    script({"ab\x03"
                            "cd\r"}),
                    true, false);
  try {
    input_field(c, keys, "P ", false);
    ADD_FAILURE() << "no break";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.kind, EndKind::break_key);
  }
  EXPECT_EQ(trimmed(c, 1), "P ab");
  EXPECT_EQ(c.column(), 5);
}

TEST(InputField, RedirectedOutputGetsPromptMessagesAndTheFinishedLine) {
  Console c;
  StringSink sink;
  c.redirect_output(&sink);
  c.move_cursor(5, 1);
  ScriptedKeys keys(c, script({"a,b", KeyKind::home, "x", "\r", "cd\r"}));
  EXPECT_EQ(input_field(c, keys, "Name: ", true).str(), "cd");
  // The sink gets the line once, as it stood at Enter: the x typed over the a is there, the a is
  // not. The second CR LF in a row is the empty row before the message.
  EXPECT_EQ(sink.out, "Name: ? x,b\r\n\r\nRedo from start\r\nName: ? cd\r\n");
  // The edit line is drawn on the screen, at the screen's cursor, with a new line after each.
  EXPECT_EQ(trimmed(c, 5), "x,b");
  // The message and the second prompt went to the sink, so on the screen the second line follows
  // directly on the next row.
  EXPECT_EQ(trimmed(c, 6), "cd");
  EXPECT_EQ(c.row(), 7);
  EXPECT_TRUE(keys.waits[0].visible);
}

TEST(InputField, NeitherStreamIsTheConsole) {
  Console c;
  StringSink sink;
  c.redirect_output(&sink);
  ScriptedKeys keys(c,
                    script({"ab\x08"
                            "c\r\n"}),
                    true, false);
  // Backspace still edits the line although nothing is drawn: redraw then just sets shown_ to the
  // edit position.
  EXPECT_EQ(input_field(c, keys, "Name: ", true).str(), "ac");
  EXPECT_EQ(sink.out, "Name: ? ac\r\n");
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(trimmed(c, r), "") << r;
  EXPECT_EQ(c.row(), 1);
  EXPECT_EQ(c.column(), 1);
  for (const Wait& w : keys.waits) EXPECT_FALSE(w.visible);
}

// Memory runs out for real: a child process caps its address space, takes all the heap it can
// get, and types a field. Storing the field fails, so the field starts again; before the second
// line the keys give the memory back.
TEST(InputField, OutOfStringSpaceStartsTheFieldAgain) {
#ifdef MORVANEL_ASAN
  GTEST_SKIP() << "the sanitizer's allocator does not report exhausted memory as bad_alloc";
#else
  // POSIX tells no process its address space in use; Linux does in /proc.
  if (::access("/proc/self/statm", R_OK) != 0) {
    GTEST_SKIP() << "no /proc/self/statm: the address space in use, which the cap starts from, "
                    "is unknown here";
  }
  constexpr int kLimitNotEnforced = 20;  // the child's exit status when the limit does not hold
  // The limit and the hoarded heap belong to the child process alone, so the other tests keep
  // their memory. The child reports its result through its exit status.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static Console c;
    static std::vector<void*> hoard;
    // Room for all the pointers is taken before the limit is set, because push_back must not
    // allocate once the heap is used up. The loops below stop at this capacity for the same
    // reason.
    hoard.reserve(1 << 20);

    class GiveBack : public KeySource {
     public:
      Key read_key() override {
        static const char first[] = "abcdefghijklmnopqrstuvwxyz\r";
        static const char second[] = "ok\r";
        // sizeof counts the closing zero byte, so 27 keys are served from the first line: 26
        // letters and the carriage return.
        if (served_ < sizeof first - 1) return Key{KeyKind::byte, std::uint8_t(first[served_++])};
        // The first read after that carriage return comes when the field has already failed and
        // its prompt is written again. Freeing the blocks here lets the second line be stored.
        if (!hoard.empty()) {
          for (void* p : hoard) std::free(p);
          hoard.clear();
        }
        // served_ goes on counting from the first line: at 27 the index is 0, which gives o.
        const std::size_t i = served_++ - (sizeof first - 1);
        return Key{KeyKind::byte, std::uint8_t(second[i])};
      }
      bool key_waiting() override { return false; }
      void discard_type_ahead() override {}
      bool is_console() const override { return true; }

     private:
      std::size_t served_ = 0;
    } keys;

    // The address space in use now, and 64 MiB more.
    unsigned long pages = 0;
    // The file is opened before the limit is set, while there is still memory for its stream. Its
    // first number is the total program size in pages.
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    if (pages == 0) _exit(10);
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    // Just the soft limit changes; the hard limit read above is written back as it was. With
    // 4096-byte pages and 10,000 pages in use the cap is 40,960,000 + 67,108,864 = 108,068,864
    // bytes.
    limit.rlim_cur = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (64ul << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
    // An emulator (qemu-user) takes the limit without enforcing it: 128 MiB more is granted.
    if (void* past_limit = std::malloc(128ul << 20)) {
      std::free(past_limit);
      _exit(kLimitNotEnforced);
    }
    // Large blocks use up most of the space quickly, and the smaller ones then fill gaps that no
    // larger block fits into.
    for (std::size_t size : {std::size_t{1} << 20, std::size_t{1} << 14, std::size_t{1} << 10,
                             std::size_t{256}, std::size_t{64}}) {
      while (hoard.size() < hoard.capacity()) {
        void* p = std::malloc(size);
        if (p == nullptr) break;
        hoard.push_back(p);
      }
    }
    // Goes down from 512 to 8 bytes in steps of 8 to take the small free pieces that are left. One
    // of them could otherwise hold the 26-byte field, and the store would succeed.
    for (std::size_t size = 512; size >= 8 && hoard.size() < hoard.capacity(); size -= 8) {
      while (hoard.size() < hoard.capacity()) {
        void* p = std::malloc(size);
        if (p == nullptr) break;
        hoard.push_back(p);
      }
    }
    // A full list means that the loops stopped for lack of slots, not of memory, so the heap may
    // not be used up.
    if (hoard.size() == hoard.capacity()) _exit(11);
    ByteString field;
    try {
      field = input_field(c, keys, "P ", false);
    } catch (...) {
      // No exception may leave the child's branch, or the child would carry on as a second copy of
      // the test program.
      _exit(12);
    }
    // Each check has an exit status of its own, so the number seen by the parent tells which one
    // failed.
    if (field.str() != "ok") _exit(13);
    if (trimmed(c, 1) != "P abcdefghijklmnopqrstuvwxyz") _exit(14);
    if (trimmed(c, 2) != "") _exit(15);
    if (trimmed(c, 3) != "Out of string space") _exit(16);
    if (trimmed(c, 4) != "Redo from start") _exit(17);
    if (trimmed(c, 5) != "P ok") _exit(18);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // False when a signal killed the child, and then there is no exit status to read.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kLimitNotEnforced) {
    GTEST_SKIP() << "the address-space limit is not enforced here (qemu-user does not)";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace morvanel
