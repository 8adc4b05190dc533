#include "console/console.h"

#include <algorithm>
#include <array>
#include <string>

namespace morvanel {
namespace {

constexpr int kMinWidth = 80;
constexpr int kMinHeight = 25;
constexpr int kMaxSize = 255;
// A text this long never fits behind the cursor, whatever the columns left.
constexpr std::size_t kLongText = 256;

// The installed Console, or none: then the plain model, made on first use (so that no memory is
// taken before the program starts).
Console* current_console = nullptr;

Console& plain_console() {
  static Console plain;
  return plain;
}

}  // namespace

Console& console() { return current_console != nullptr ? *current_console : plain_console(); }

void install_console(Console* replacement) { current_console = replacement; }

Console::Console(int width, int height, int cursor_row, int cursor_column)
    : width_(std::clamp(width, kMinWidth, kMaxSize)),
      height_(std::clamp(height, kMinHeight, kMaxSize)),
      window_bottom_(height_ - 1),
      row_(std::clamp(cursor_row, 1, height_)),
      column_(std::clamp(cursor_column, 1, width_)),
      cells_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_),
             Cell{0x20, blank_attribute_}) {}

void Console::attach_display(Display* display) { display_ = display; }

void Console::redirect_output(OutputSink* sink) {
  sink_ = sink;
  redirected_column_ = 1;
}

Cell& Console::at(int row, int column) {
  return cells_[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(width_) +
                static_cast<std::size_t>(column - 1)];
}

const Cell& Console::cell(int row, int column) const {
  return cells_[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(width_) +
                static_cast<std::size_t>(column - 1)];
}

std::string Console::row_text(int row) const {
  std::string text;
  text.reserve(static_cast<std::size_t>(width_));
  for (int c = 1; c <= width_; ++c) text.push_back(static_cast<char>(cell(row, c).byte));
  return text;
}

void Console::refresh() {
  if (display_ != nullptr) display_->refresh(*this);
}

// A terminal at a command prompt already is in its colour character mode, so there is nothing to
// switch: the cells, the window and the cursor stay as they are.
void Console::set_text_mode() { refresh(); }

void Console::blank_row(int row) {
  for (int c = 1; c <= width_; ++c) at(row, c) = Cell{0x20, blank_attribute_};
}

void Console::draw_key_strip() {
  blank_row(height_);
  // "1" to "9" every eight columns from column 1, then "10" in columns 73 and 74.
  for (int k = 1; k <= 9; ++k) {
    at(height_, 1 + 8 * (k - 1)) = Cell{static_cast<std::uint8_t>('0' + k), text_attribute_};
  }
  at(height_, 73) = Cell{'1', text_attribute_};
  at(height_, 74) = Cell{'0', text_attribute_};
}

void Console::clear_screen() {
  for (int r = 1; r <= height_; ++r) blank_row(r);
  if (key_strip_shown_) draw_key_strip();
  row_ = window_top_;
  column_ = 1;
  ++clear_count_;
  refresh();
}

void Console::scroll_window() {
  const auto begin = cells_.begin() + static_cast<std::ptrdiff_t>(window_top_ - 1) * width_;
  const auto end = cells_.begin() + static_cast<std::ptrdiff_t>(window_bottom_) * width_;
  std::move(begin + width_, end, begin);
  blank_row(window_bottom_);
}

void Console::screen_new_line() {
  column_ = 1;
  if (row_ >= window_bottom_) {
    // On the bottom row of the window, or on the key line below it: the window scrolls and the
    // cursor stands on its bottom row. The key line never moves.
    row_ = window_bottom_;
    scroll_window();
  } else {
    ++row_;
  }
}

void Console::screen_put_char(std::uint8_t byte) {
  if (byte == 0x0D || byte == 0x0A) {
    screen_new_line();
    return;
  }
  screen_put_glyph(byte);
}

void Console::screen_put_glyph(std::uint8_t byte) {
  if (column_ == width_ + 1) screen_new_line();
  at(row_, column_) = Cell{byte, text_attribute_};
  ++column_;
}

void Console::write_redirected(std::string_view bytes) {
  send_redirected(bytes, LineBytes::line_ends);
}

void Console::write_redirected_glyphs(std::string_view bytes) {
  send_redirected(bytes, LineBytes::glyphs);
}

void Console::send_redirected(std::string_view bytes, LineBytes line_bytes) {
  if (sink_ == nullptr || bytes.empty()) return;
  // Sent in pieces from a buffer of its own: output takes no memory, so it never fails.
  std::array<char, 512> out;
  std::size_t used = 0;
  for (char ch : bytes) {
    if (used + 2 > out.size()) {
      sink_->write(std::string_view(out.data(), used));
      used = 0;
    }
    if (line_bytes == LineBytes::line_ends && (ch == '\r' || ch == '\n')) {
      out[used++] = '\r';
      out[used++] = '\n';
      redirected_column_ = 1;
    } else {
      out[used++] = ch;
      if (redirected_column_ <= width_ + 1) ++redirected_column_;
    }
  }
  sink_->write(std::string_view(out.data(), used));
}

void Console::put_char(std::uint8_t byte) {
  if (sink_ != nullptr) {
    const char ch = static_cast<char>(byte);
    write_redirected(std::string_view(&ch, 1));
  } else {
    screen_put_char(byte);
  }
}

void Console::put_text(std::string_view bytes) {
  if (sink_ != nullptr) {
    write_redirected(bytes);
  } else {
    for (char ch : bytes) screen_put_char(static_cast<std::uint8_t>(ch));
  }
}

void Console::new_line() {
  if (sink_ != nullptr) {
    write_redirected("\n");
  } else {
    screen_new_line();
  }
}

void Console::print_text(const ByteString& text) {
  write_fitted(text, LineBytes::line_ends);
  refresh();
}

void Console::write_fitted(const ByteString& text, LineBytes line_bytes) {
  if (text.empty()) return;
  // The fit rule: behind column 1, a text that needs more than the columns left on the row
  // (the cursor's own column counts) starts on the next row. Redirected output has no cursor:
  // the column counter of the bytes sent stands in for it.
  const int column = sink_ != nullptr ? redirected_column_ : column_;
  const long columns_left = static_cast<long>(width_) + 1 - column;
  if (column > 1 && (static_cast<long>(text.size()) > columns_left || text.size() >= kLongText)) {
    new_line();
  }
  if (line_bytes == LineBytes::line_ends) {
    put_text(text.view());
  } else if (sink_ != nullptr) {
    write_redirected_glyphs(text.view());
  } else {
    for (char ch : text.view()) screen_put_glyph(static_cast<std::uint8_t>(ch));
  }
}

void Console::print_line(const ByteString& text) {
  write_fitted(text, LineBytes::line_ends);
  new_line();
  refresh();
}

void Console::print_glyph_line(const ByteString& text) {
  write_fitted(text, LineBytes::glyphs);
  new_line();
  refresh();
}

std::int16_t Console::cursor_row() const {
  if (column_ != width_ + 1) return static_cast<std::int16_t>(row_);
  // Pending wrap: the next character goes to the row below, or scrolls the window when the
  // cursor is on its bottom row (or on the key line, from where it returns to that row).
  return static_cast<std::int16_t>(row_ < window_bottom_ ? row_ + 1 : window_bottom_);
}

void Console::move_cursor(int row, int column, Where where) {
  if (row < 0 || row > kMaxSize || column < 0 || column > kMaxSize) {
    raise_error(kIllegalFunctionCall, where);
  }
  const bool row_allowed =
      row >= window_top_ && (row <= window_bottom_ || (row == height_ && !key_strip_shown_));
  if (!row_allowed || column < 1 || column > width_) raise_error(kIllegalFunctionCall, where);
  row_ = row;
  column_ = column;
  refresh();
}

void Console::cursor_left() {
  if (column_ > 1) {
    --column_;
  } else if (row_ > window_top_) {
    --row_;
    column_ = width_;
  }
}

void Console::show_cursor(CursorShape shape) {
  cursor_visible_ = true;
  cursor_shape_ = shape;
  refresh();
}

void Console::hide_cursor() {
  cursor_visible_ = false;
  refresh();
}

void Console::beep() {
  refresh();
  if (display_ != nullptr) display_->beep();
}

void Console::show_key_strip() {
  key_strip_shown_ = true;
  draw_key_strip();
  refresh();
}

void Console::erase_key_strip() {
  key_strip_shown_ = false;
  blank_row(height_);
  refresh();
}

}  // namespace morvanel
