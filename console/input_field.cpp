#include "console/input_field.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>

namespace morvanel {
namespace {

constexpr std::size_t kRunLength = 16;  // typed-ahead characters entered in one step

// Key codes of the editing keys; every other code not listed as inert is a character.
constexpr std::uint8_t kCtrlB = 2, kCtrlC = 3, kCtrlE = 5, kCtrlF = 6, kCtrlG = 7, kBackspace = 8,
                       kTab = 9, kCtrlJ = 10, kCtrlK = 11, kCtrlL = 12, kEnter = 13, kCtrlN = 14,
                       kCtrlR = 18, kCtrlT = 20, kCtrlU = 21, kEsc = 27, kCtrlBackslash = 28,
                       kCtrlBracket = 29, kCode30 = 30, kCode31 = 31;

bool is_character(const Key& key) {
  if (key.kind != KeyKind::byte) return false;
  switch (key.byte) {
    case 0:
    case kCtrlB:
    case kCtrlC:
    case kCtrlE:
    case kCtrlF:
    case kCtrlG:
    case kBackspace:
    case kTab:
    case kCtrlJ:
    case kCtrlK:
    case kCtrlL:
    case kEnter:
    case kCtrlN:
    case kCtrlR:
    case kCtrlT:
    case kCtrlU:
    case kEsc:
    case kCtrlBackslash:
    case kCtrlBracket:
    case kCode30:
    case kCode31:
      return false;
    default:
      return true;
  }
}

bool is_word_byte(std::uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

// What a key does, once Ctrl+letter codes and extended keys are told apart.
enum class Action {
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

Action action_of(const Key& key) {
  switch (key.kind) {
    case KeyKind::byte:
      switch (key.byte) {
        case kEnter:
          return Action::enter;
        case kCtrlBracket:
          return Action::left;
        case kCtrlBackslash:
          return Action::right;
        case kCtrlK:
          return Action::home;
        case kCtrlN:
          return Action::end;
        case kCtrlB:
          return Action::word_left;
        case kCtrlF:
          return Action::word_right;
        case kCtrlE:
          return Action::delete_to_end;
        case kEsc:
        case kCtrlU:
          return Action::delete_line;
        case kCtrlJ:
          return Action::line_feed;
        case kCtrlC:
          return Action::break_key;
        case kBackspace:
          return Action::backspace;
        case kTab:
          return Action::tab;
        case kCtrlR:
          return Action::insert;
        case kCtrlT:
          return Action::key_strip;
        default:
          return Action::nothing;  // 0, 7, 12, 30, 31; characters never get here
      }
    case KeyKind::left:
      return Action::left;
    case KeyKind::right:
      return Action::right;
    case KeyKind::home:
      return Action::home;
    case KeyKind::end:
      return Action::end;
    case KeyKind::ctrl_left:
      return Action::word_left;
    case KeyKind::ctrl_right:
      return Action::word_right;
    case KeyKind::ctrl_end:
      return Action::delete_to_end;
    case KeyKind::ctrl_break:
      return Action::break_key;
    case KeyKind::del:
      return Action::del;
    case KeyKind::insert:
      return Action::insert;
    case KeyKind::function:
    case KeyKind::unmappable:
      return Action::bell;
    case KeyKind::end_of_input:
      return Action::end_of_input;
    default:
      return Action::nothing;  // Up, Down, PgUp, PgDn, Ctrl+Home, ..., Alt keys
  }
}

bool ends_insert_mode(Action action) {
  switch (action) {
    case Action::enter:
    case Action::left:
    case Action::right:
    case Action::home:
    case Action::end:
    case Action::word_left:
    case Action::word_right:
    case Action::delete_to_end:
    case Action::delete_line:
    case Action::line_feed:
    case Action::break_key:
      return true;
    default:
      return false;
  }
}

// The editing state of one line. The screen shows line_[0..length_) from the cell where the
// prompt ended; the cursor stands at the cell of edit index shown_, and after every step shown_
// equals the edit position pos_. Nothing is allocated while editing.
class LineEditor {
 public:
  LineEditor(Console& console, KeySource& keys, bool draw, Where where)
      : console_(console), keys_(keys), draw_(draw), where_(where) {}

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
    const Action action = action_of(key);
    if (ends_insert_mode(action)) insert_ = false;
    switch (action) {
      case Action::enter:
        move_to(length_);
        return true;
      case Action::left:
        if (pos_ > 0) move_to(pos_ - 1);
        break;
      case Action::right:
        if (pos_ < length_) {
          move_to(pos_ + 1);
        } else {
          const std::uint8_t blank = ' ';
          enter_characters(&blank, 1);
        }
        break;
      case Action::home:
        move_to(0);
        break;
      case Action::end:
        move_to(length_);
        break;
      case Action::word_left: {
        std::size_t p = pos_;
        while (p > 0 && !is_word_byte(line_[p - 1])) --p;
        while (p > 0 && is_word_byte(line_[p - 1])) --p;
        move_to(p);
        break;
      }
      case Action::word_right: {
        std::size_t p = pos_;
        while (p < length_ && is_word_byte(line_[p])) ++p;
        while (p < length_ && !is_word_byte(line_[p])) ++p;
        move_to(p);
        break;
      }
      case Action::delete_to_end: {
        const std::size_t old_length = length_;
        length_ = pos_;
        redraw(pos_, old_length);
        break;
      }
      case Action::delete_line: {
        const std::size_t old_length = length_;
        length_ = 0;
        pos_ = 0;
        redraw(0, old_length);
        break;
      }
      case Action::line_feed:
      case Action::nothing:
        break;
      case Action::break_key:
        // "*Break*" is written at the cursor: right after the typed text.
        move_to(length_);
        console_.refresh();
        break_end();
      case Action::backspace:
        if (pos_ > 0) {
          --pos_;
          erase_at(pos_);
        } else if (length_ > 0) {
          erase_at(0);
        }
        break;
      case Action::del:
        if (pos_ < length_) erase_at(pos_);
        break;
      case Action::tab: {
        const std::size_t blanks = 8 - pos_ % 8;
        const std::size_t needed = insert_ ? length_ + blanks : std::max(length_, pos_ + blanks);
        if (needed > kMaxFieldLength) {
          console_.beep();
          break;
        }
        const std::array<std::uint8_t, 8> spaces{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
        enter_characters(spaces.data(), blanks);
        break;
      }
      case Action::insert:
        insert_ = !insert_;
        break;
      case Action::key_strip:
        if (console_.key_strip_shown()) {
          console_.erase_key_strip();
        } else {
          console_.show_key_strip();
        }
        break;
      case Action::bell:
        console_.beep();
        break;
      case Action::end_of_input:
        raise_error(kInputPastEndOfFile, where_);
    }
    return false;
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
        console_.screen_put_char(shown_ < length_ ? line_[shown_] : std::uint8_t{' '});
      }
    }
    move_cursor_to(pos_);
  }

  void move_to(std::size_t index) {
    pos_ = index;
    redraw(0, 0);
  }

  // Moves the cursor to edit index `index` (at most the length): left cell by cell, right by
  // writing the bytes it passes again.
  void move_cursor_to(std::size_t index) {
    for (; shown_ > index; --shown_) console_.cursor_left();
    for (; shown_ < index; ++shown_) console_.screen_put_char(line_[shown_]);
  }

  Console& console_;
  KeySource& keys_;
  const bool draw_;
  const Where where_;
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
    editor.edit();
    const std::string_view line = editor.text();
    if (draw) console.screen_new_line();
    if (console.redirected()) {
      console.write_redirected(line);
      console.write_redirected("\n");
    }

    const std::optional<std::string_view> field = line_field(line);
    if (field) {
      try {
        ByteString value(*field);
        console.refresh();
        return value;
      } catch (const std::bad_alloc&) {
        console.new_line();
        console.put_text("Out of string space");
      }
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
