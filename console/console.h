// The Console: the one text screen of the program, kept as a model in memory.
//
// Cells, cursor, pending wrap, the text window (rows 1 to height - 1) and the key line (the last
// row, which never scrolls) follow the screen rules exactly. A Display behind the model turns
// changed cells into terminal output; without one (no terminal, unit tests) the model runs alone.
// When standard output is redirected, the print operations send bytes to an OutputSink instead
// of drawing: each byte unchanged, 0x0D and 0x0A each as 0x0D 0x0A, with a column counter for the
// fit rule. A line that shows typed bytes (print_glyph_line) takes 0x0D and 0x0A as characters
// like any other: their glyphs on the screen, the bytes themselves when redirected. The
// screen-only operations (screen_put_char, screen_new_line) always draw on the model; the line
// editor uses them to echo typing while standard output is redirected.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "failures/byte_string.h"
#include "failures/failures.h"

namespace morvanel {

enum class CursorShape : std::uint8_t {
  underline,   // overwrite mode: the bottom scan line of the cell
  half_block,  // insert mode: the lower half of the cell
};

struct Cell {
  std::uint8_t byte = 0x20;
  std::uint8_t attribute = 7;
  friend bool operator==(const Cell&, const Cell&) = default;
};

class Console;

// Where the model is shown: a terminal. Called after the model changes.
class Display {
 public:
  virtual ~Display() = default;
  // Brings the terminal up to date with the model: changed cells, cursor place, visibility, shape.
  virtual void refresh(const Console& console) = 0;
  virtual void beep() = 0;
};

// Redirected standard output. Write errors are ignored by the sink.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void write(std::string_view bytes) = 0;
};

class Console {
 public:
  // width and height are the display's at start (at most 255 each); the model keeps at least
  // 80 x 25. The cursor starts where the display's cursor is.
  explicit Console(int width = 80, int height = 25, int cursor_row = 1, int cursor_column = 1);

  // Attaches the display (nullptr for none) and the redirected output (nullptr when standard
  // output is the console). Neither is owned.
  void attach_display(Display* display);
  void redirect_output(OutputSink* sink);

  // The screen operations.
  void set_text_mode();
  void clear_screen();
  void print_text(const ByteString& text);
  void print_line(const ByteString& text);
  // print_line of a line that shows bytes the user typed (a name in a message): every byte is a
  // character, 0x0D and 0x0A too (♪ and ◙ on the screen, the bytes unchanged and one column each
  // when redirected), so that the line ends only where print_line ends it.
  void print_glyph_line(const ByteString& text);
  std::int16_t cursor_row() const;
  void move_cursor(int row, int column, Where where = Where::current());  // error 5
  void put_char(std::uint8_t byte);
  // put_char for each byte, in one write when standard output is redirected.
  void put_text(std::string_view bytes);
  void new_line();
  void cursor_left();
  void show_cursor(CursorShape shape);
  void hide_cursor();
  void beep();

  // The function-key strip on the key line (Ctrl+T in a field).
  void show_key_strip();
  void erase_key_strip();
  bool key_strip_shown() const { return key_strip_shown_; }

  // Drawing on the screen model whatever standard output is.
  void screen_put_char(std::uint8_t byte);
  // screen_put_char that shows 0x0D and 0x0A as their glyphs (♪ and ◙) too, instead of making a
  // new line: the line editor draws a typed line with it, one cell for each byte.
  void screen_put_glyph(std::uint8_t byte);
  void screen_new_line();
  // Raw bytes to redirected standard output (0x0D and 0x0A as 0x0D 0x0A); nothing when not
  // redirected.
  void write_redirected(std::string_view bytes);
  // write_redirected of typed bytes: 0x0D and 0x0A go out unchanged, as characters.
  void write_redirected_glyphs(std::string_view bytes);

  bool redirected() const { return sink_ != nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }
  int row() const { return row_; }
  int column() const { return column_; }  // width + 1 is the pending wrap
  const Cell& cell(int row, int column) const;
  // The bytes of a row, for tests and reports.
  std::string row_text(int row) const;
  bool cursor_visible() const { return cursor_visible_; }
  CursorShape cursor_shape() const { return cursor_shape_; }
  // Counts the calls of clear_screen, so a display can clear the whole terminal at once.
  std::uint32_t clear_count() const { return clear_count_; }

  // Brings the display up to date with the model. The print operations, clear_screen,
  // move_cursor and the cursor services do it themselves; put_char, new_line and cursor_left
  // leave it to the next of those or to the key wait, so that a run of characters is drawn at once.
  void refresh();

 private:
  // What 0x0D and 0x0A are in a text: line ends, or characters shown as their glyphs.
  enum class LineBytes : std::uint8_t { line_ends, glyphs };
  void scroll_window();
  void send_redirected(std::string_view bytes, LineBytes line_bytes);
  // print_text without bringing the display up to date.
  void write_fitted(const ByteString& text, LineBytes line_bytes);
  void blank_row(int row);
  void draw_key_strip();
  Cell& at(int row, int column);

  int width_;
  int height_;
  int window_top_ = 1;
  int window_bottom_;
  int row_;
  int column_;
  std::uint8_t text_attribute_ = 7;
  std::uint8_t blank_attribute_ = 7;
  bool cursor_visible_ = false;
  CursorShape cursor_shape_ = CursorShape::underline;
  bool key_strip_shown_ = false;
  int redirected_column_ = 1;
  std::uint32_t clear_count_ = 0;
  std::vector<Cell> cells_;
  Display* display_ = nullptr;
  OutputSink* sink_ = nullptr;
};

// The program's one Console, made by the terminal layer at start. Until then (and in unit tests)
// it is a plain 80 x 25 model without a display.
Console& console();
// Makes `replacement` the program's Console (not owned); nullptr puts the plain model back.
// The terminal layer installs its Console at start; tests install a fresh one.
void install_console(Console* replacement);

}  // namespace morvanel
