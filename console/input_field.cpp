#include "console/input_field.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <utility>

namespace morvanel {
namespace {

constexpr std::size_t kRunLength = 16;  // typed-ahead characters entered in one step

// What a key does.
enum class Action {
  character,  // entered into the line as typed
  enter,
  left,
  right,
  home,
  end,
  word_left,
  word_right,
  delete_to_end,
  delete_line,
  line_feed,
  break_key,
  backspace,
  del,
  tab,
  insert,
  key_strip,
  bell,
  nothing,
  end_of_input,
};

// The key table: every key that is not a character, what it does, and whether it turns insert
// mode off before it acts. A byte key (a Ctrl+letter, or a byte of redirected input) acts like
// the key named beside it; every byte without a row is a character. An extended key without a
// row (Up, Down, PgUp, PgDn, Ctrl+Home, Ctrl+PgUp, Ctrl+PgDn, Shift+Tab, Alt keys, ...) does
// nothing. A typed character (KeyKind::character) never has a row: it is entered whatever key
// shares its code.
struct KeyRow {
  KeyKind kind;
  std::uint8_t code;  // the byte, for KeyKind::byte
  Action action;
  bool ends_insert;
};

constexpr KeyRow kKeyTable[] = {
    {KeyKind::byte, 13, Action::enter, true},  // Enter, Ctrl+M
    {KeyKind::left, 0, Action::left, true},
    {KeyKind::byte, 29, Action::left, true},  // Ctrl+]
    {KeyKind::right, 0, Action::right, true},
    {KeyKind::byte, 28, Action::right, true},  // Ctrl+Backslash
    {KeyKind::home, 0, Action::home, true},
    {KeyKind::byte, 11, Action::home, true},  // Ctrl+K
    {KeyKind::end, 0, Action::end, true},
    {KeyKind::byte, 14, Action::end, true},  // Ctrl+N
    {KeyKind::ctrl_left, 0, Action::word_left, true},
    {KeyKind::byte, 2, Action::word_left, true},  // Ctrl+B
    {KeyKind::ctrl_right, 0, Action::word_right, true},
    {KeyKind::byte, 6, Action::word_right, true},  // Ctrl+F
    {KeyKind::ctrl_end, 0, Action::delete_to_end, true},
    {KeyKind::byte, 5, Action::delete_to_end, true},  // Ctrl+E
    {KeyKind::byte, 27, Action::delete_line, true},   // Esc
    {KeyKind::byte, 21, Action::delete_line, true},   // Ctrl+U
    {KeyKind::byte, 10, Action::line_feed, true},     // Ctrl+J
    {KeyKind::byte, 3, Action::break_key, true},      // Ctrl+C
    {KeyKind::ctrl_break, 0, Action::break_key, true},
    {KeyKind::byte, 8, Action::backspace, false},  // Backspace, Ctrl+H
    {KeyKind::del, 0, Action::del, false},
    {KeyKind::byte, 9, Action::tab, false},  // Tab, Ctrl+I
    {KeyKind::insert, 0, Action::insert, false},
    {KeyKind::byte, 18, Action::insert, false},     // Ctrl+R
    {KeyKind::byte, 20, Action::key_strip, false},  // Ctrl+T
    {KeyKind::function, 0, Action::bell, false},    // F1 to F12
    {KeyKind::unmappable, 0, Action::bell, false},  // a character code page 437 cannot hold
    {KeyKind::byte, 0, Action::nothing, false},
    {KeyKind::byte, 7, Action::nothing, false},   // Ctrl+G
    {KeyKind::byte, 12, Action::nothing, false},  // Ctrl+L
    {KeyKind::byte, 30, Action::nothing, false},
    {KeyKind::byte, 31, Action::nothing, false},
    {KeyKind::end_of_input, 0, Action::end_of_input, false},
};

struct Meaning {
  Action action;
  bool ends_insert;
};

Meaning meaning_of(const Key& key) {
  if (key.kind == KeyKind::character) return {Action::character, false};
  for (const KeyRow& row : kKeyTable) {
    if (row.kind == key.kind && (row.kind != KeyKind::byte || row.code == key.byte)) {
      return {row.action, row.ends_insert};
    }
  }
  return {key.kind == KeyKind::byte ? Action::character : Action::nothing, false};
}

bool is_character(const Key& key) { return meaning_of(key).action == Action::character; }

bool is_word_byte(std::uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

// The editing state of one line. The screen shows line_[0..length_) from the cell where the
// prompt ended, one cell for each byte (a typed ♪, 0x0D, is its glyph, not a line end); the cursor
// stands at the cell of edit index shown_, and after every step shown_ equals the edit position
// pos_. Nothing is allocated while editing.
class LineEditor {
 public:
  LineEditor(Console& console, KeySource& keys, bool draw, Where where)
      : console_(console),
        keys_(keys),
        draw_(draw),
        where_(where),
        starts_in_wrap_(draw && console.column() == console.width() + 1) {}

  // Edits until Enter, which leaves the cursor after the last byte of the line, text().
  void edit() {
    for (;;) {
      const Key key = wait_key();
      if (!is_character(key)) {
        if (act(key)) return;
        continue;
      }
      // Gather what was typed ahead, so a run of characters is entered and drawn at once.
      std::array<std::uint8_t, kRunLength> run;
      std::size_t count = 0;
      run[count++] = key.byte;
      std::optional<Key> after;
      while (count < run.size() && keys_.key_waiting()) {
        const Key next = keys_.read_key();
        if (!is_character(next)) {
          after = next;
          break;
        }
        run[count++] = next.byte;
      }
      enter_characters(run.data(), count);
      if (after && act(*after)) return;
    }
  }

  std::string_view text() const {
    return std::string_view(reinterpret_cast<const char*>(line_.data()), length_);
  }

 private:
  // Makes the screen current and waits for one key with the cursor shown.
  Key wait_key() {
    if (draw_) {
      // A cursor past the last column stands at column 1 of the next row while it waits.
      if (console_.column() == console_.width() + 1) console_.screen_new_line();
      console_.show_cursor(insert_ ? CursorShape::half_block : CursorShape::underline);
    } else {
      console_.refresh();
    }
    const Key key = keys_.read_key();
    if (draw_) console_.hide_cursor();
    return key;
  }

  // Acts on an editing key; true when the line is finished.
  bool act(const Key& key) {
    const Meaning meaning = meaning_of(key);
    if (meaning.ends_insert) insert_ = false;
    perform(meaning.action, key);
    return ended_;
  }

  // The key table's actions, one function each. Every case returns: no action runs on into the
  // next one, and the two that never return (the break end, the end of redirected input) are
  // marked so.
  void perform(Action action, const Key& key) {
    switch (action) {
      case Action::character:
        return enter_characters(&key.byte, 1);
      case Action::enter:
        return end_line();
      case Action::left:
        return go_left();
      case Action::right:
        return go_right();
      case Action::home:
        return move_to(0);
      case Action::end:
        return move_to(length_);
      case Action::word_left:
        return go_word_left();
      case Action::word_right:
        return go_word_right();
      case Action::delete_to_end:
        return delete_to_end();
      case Action::delete_line:
        return delete_line();
      case Action::line_feed:
      case Action::nothing:
        return;
      case Action::break_key:
        return take_break();
      case Action::backspace:
        return backspace();
      case Action::del:
        return delete_at_cursor();
      case Action::tab:
        return tab();
      case Action::insert:
        return switch_insert_mode();
      case Action::key_strip:
        return switch_key_strip();
      case Action::bell:
        return console_.beep();
      case Action::end_of_input:
        return input_ended();
    }
  }

  // Enter: the cursor after the whole line, which is finished.
  void end_line() {
    move_to_end();
    ended_ = true;
  }

  void go_left() {
    if (pos_ > 0) move_to(pos_ - 1);
  }

  // At the end of the line Right enters one blank as a typed character.
  void go_right() {
    if (pos_ < length_) {
      move_to(pos_ + 1);
    } else {
      const std::uint8_t blank = ' ';
      enter_characters(&blank, 1);
    }
  }

  // Back over the bytes that are not letters or digits, then over the letters and digits.
  void go_word_left() {
    std::size_t p = pos_;
    while (p > 0 && !is_word_byte(line_[p - 1])) --p;
    while (p > 0 && is_word_byte(line_[p - 1])) --p;
    move_to(p);
  }

  // Forward over the letters and digits, then over the bytes that are not; at most to the end.
  void go_word_right() {
    std::size_t p = pos_;
    while (p < length_ && is_word_byte(line_[p])) ++p;
    while (p < length_ && !is_word_byte(line_[p])) ++p;
    move_to(p);
  }

  void delete_to_end() {
    const std::size_t old_length = length_;
    length_ = pos_;
    redraw(pos_, old_length);
  }

  void delete_line() {
    const std::size_t old_length = length_;
    length_ = 0;
    pos_ = 0;
    redraw(0, old_length);
  }

  // Ctrl+C or Ctrl+Break: the program's break end, with "*Break*" written at the cursor, right
  // after the typed text.
  [[noreturn]] void take_break() {
    move_to_end();
    console_.refresh();
    break_end();
  }

  // Redirected standard input ended before a carriage return.
  [[noreturn]] void input_ended() { raise_error(kInputPastEndOfFile, where_); }

  // The byte left of the edit position; at position 0 the byte under the cursor, if any.
  void backspace() {
    if (pos_ > 0) {
      --pos_;
      erase_at(pos_);
    } else if (length_ > 0) {
      erase_at(0);
    }
  }

  void delete_at_cursor() {
    if (pos_ < length_) erase_at(pos_);
  }

  // Blanks up to the next multiple of 8 from the start of the field, as typed characters; refused
  // whole with the bell when they do not fit.
  void tab() {
    const std::size_t blanks = 8 - pos_ % 8;
    const std::size_t needed = insert_ ? length_ + blanks : std::max(length_, pos_ + blanks);
    if (needed > kMaxFieldLength) return console_.beep();
    const std::array<std::uint8_t, 8> spaces{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    enter_characters(spaces.data(), blanks);
  }

  void switch_insert_mode() { insert_ = !insert_; }

  void switch_key_strip() {
    if (console_.key_strip_shown()) {
      console_.erase_key_strip();
    } else {
      console_.show_key_strip();
    }
  }

  // Enters characters as typed, one by one, then draws the changed part once. A character that
  // would make the line longer than 255 bytes is refused with the bell.
  void enter_characters(const std::uint8_t* bytes, std::size_t count) {
    const std::size_t first = pos_;
    bool shifted = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (insert_ || pos_ == length_) {
        if (length_ == kMaxFieldLength) {
          console_.beep();
          continue;
        }
        std::copy_backward(line_.begin() + pos_, line_.begin() + length_,
                           line_.begin() + length_ + 1);
        ++length_;
        shifted = shifted || insert_;
      }
      line_[pos_++] = bytes[i];
    }
    // Inserting moves the rest of the line; overwriting and appending change only what was typed.
    redraw(first, shifted ? length_ : pos_);
  }

  void erase_at(std::size_t index) {
    const std::size_t old_length = length_;
    std::copy(line_.begin() + index + 1, line_.begin() + length_, line_.begin() + index);
    --length_;
    redraw(index, old_length);
  }

  // Brings the screen up to date after a change: edit indices first..upto are drawn again (the
  // line's bytes, blanks past its end), then the cursor goes to the edit position.
  void redraw(std::size_t first, std::size_t upto) {
    if (!draw_) {
      shown_ = pos_;
      return;
    }
    if (first < upto) {
      move_cursor_to(first);
      for (; shown_ < upto; ++shown_) {
        console_.screen_put_glyph(shown_ < length_ ? line_[shown_] : std::uint8_t{' '});
      }
    }
    move_cursor_to(pos_);
  }

  void move_to(std::size_t index) {
    pos_ = index;
    redraw(0, 0);
  }

  // Puts the cursor after the last byte of the line as the screen itself leaves it after that
  // byte: when the byte (or, on an empty line, the prompt) filled the last column, in the pending
  // wrap of that row. The cursor may stand at column 1 of the next row instead, where a key wait
  // or a deletion left it; the new line that follows the line must then not add a second one, so
  // the next row is the same whatever the edit position was.
  void move_to_end() {
    move_to(length_);
    if (!draw_ || console_.column() != 1 || (length_ == 0 && !starts_in_wrap_)) return;
    console_.cursor_left();
    console_.screen_put_glyph(console_.cell(console_.row(), console_.column()).byte);
  }

  // Moves the cursor to edit index `index` (at most the length): left cell by cell, right by
  // writing the bytes it passes again.
  void move_cursor_to(std::size_t index) {
    for (; shown_ > index; --shown_) console_.cursor_left();
    for (; shown_ < index; ++shown_) console_.screen_put_glyph(line_[shown_]);
  }

  Console& console_;
  KeySource& keys_;
  const bool draw_;
  const Where where_;
  // The prompt ended in the last column: the line starts in the pending wrap of that row.
  const bool starts_in_wrap_;
  bool ended_ = false;  // Enter has finished the line
  std::array<std::uint8_t, kMaxFieldLength> line_{};
  std::size_t length_ = 0;
  std::size_t pos_ = 0;
  std::size_t shown_ = 0;
  bool insert_ = false;
};

}  // namespace

std::optional<std::string_view> line_field(std::string_view line) {
  std::size_t i = line.find_first_not_of(' ');
  if (i == std::string_view::npos) return std::string_view();
  if (line[i] == '"') {
    const std::size_t close = line.find('"', i + 1);
    if (close == std::string_view::npos) return line.substr(i + 1);
    if (line.find_first_not_of(' ', close + 1) != std::string_view::npos) return std::nullopt;
    return line.substr(i + 1, close - i - 1);
  }
  const std::size_t comma = line.find(',', i);
  if (comma != std::string_view::npos) return std::nullopt;
  const std::size_t last = line.find_last_not_of(' ');
  return line.substr(i, last + 1 - i);
}

ByteString input_field(Console& console, KeySource& keys, const ByteString& prompt,
                       bool show_question_mark, Where where) {
  // The line is drawn on the screen unless neither standard stream is the console.
  const bool draw = keys.is_console() || !console.redirected();
  for (;;) {
    console.put_text(prompt.view());
    if (show_question_mark) console.put_text("? ");

    LineEditor editor(console, keys, draw, where);
    try {
      editor.edit();
    } catch (const std::bad_alloc&) {
      // The key source reads the terminal's bytes into memory of its own.
      raise_error(kOutOfMemory, where);
    }
    const std::string_view line = editor.text();
    if (draw) console.screen_new_line();
    if (console.redirected()) {
      // The typed bytes as they are; the line ends after them.
      console.write_redirected_glyphs(line);
      console.write_redirected("\n");
    }

    const std::optional<std::string_view> field = line_field(line);
    if (field) {
      // Storing the field is the one failure for want of memory that goes no further: the field
      // starts again.
      if (std::optional<ByteString> value = ByteString::try_of(*field)) {
        console.refresh();
        return std::move(*value);
      }
      console.new_line();
      console.put_text("Out of string space");
    }
    console.new_line();
    console.put_text("Redo from start");
    console.new_line();
  }
}

ByteString input_field(const ByteString& prompt, bool show_question_mark, Where where) {
  return input_field(console(), keyboard(), prompt, show_question_mark, where);
}

}  // namespace morvanel
