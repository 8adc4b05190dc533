// A libvterm terminal with its screen layer, as the tests read it: what each cell shows, the
// cursor, its visibility and shape, the bells rung and the rows that scrolled off the top. The
// end-to-end harness feeds it from the program's pseudo-terminal, and the display's unit tests
// from the pseudo-terminal the display writes to.
#pragma once

#include <vterm.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvanel::e2e {

class VtermScreen {
 public:
  // With alternate_screen, the terminal honours a program's switch to its alternate screen.
  VtermScreen(int rows, int cols, bool alternate_screen = false)
      : rows_(rows), cols_(cols), vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &VtermScreen::on_output, this);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &VtermScreen::on_property;
    callbacks_.bell = &VtermScreen::on_bell;
    callbacks_.sb_pushline = &VtermScreen::on_scroll_off;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    if (alternate_screen) vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~VtermScreen() { vterm_free(vt_); }
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  // Where the terminal's answers to the program's queries (a cursor position report, say) go;
  // without one they are dropped.
  void set_answer(std::function<void(std::string_view)> answer) { answer_ = std::move(answer); }

  // A new size, as when the user resizes the window: libvterm keeps what fits (rows that no
  // longer fit above the cursor scroll off the top), the program then draws it again.
  void resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
  }

  // Bytes that the program wrote to the terminal.
  void feed(const char* bytes, std::size_t length) { vterm_input_write(vt_, bytes, length); }

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // The code points drawn in a cell, 1-based (a blank for an empty cell or one off the screen).
  std::u32string cell(int row, int col) const {
    VTermScreenCell c{};
    if (row < 1 || row > rows_ || col < 1 || col > cols_ ||
        !vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c) || c.chars[0] == 0) {
      return U" ";
    }
    return cell_code_points(c);
  }
  int cursor_row() const { return cursor().row + 1; }  // 1-based
  int cursor_col() const { return cursor().col + 1; }  // 1-based
  bool cursor_visible() const { return cursor_visible_; }
  int cursor_shape() const { return cursor_shape_; }  // VTERM_PROP_CURSORSHAPE_*
  int bell_count() const { return bells_; }
  // Rows that scrolled off the top, oldest first, with trailing blanks removed.
  const std::vector<std::u32string>& scrolled_off() const { return scrolled_off_; }

 private:
  static std::u32string cell_code_points(const VTermScreenCell& c) {
    std::u32string out;
    for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && c.chars[k] != 0; ++k) out += c.chars[k];
    return out;
  }
  VTermPos cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

  static int on_property(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<VtermScreen*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = value->boolean != 0;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape_ = value->number;
    return 1;
  }
  static int on_bell(void* user) {
    ++static_cast<VtermScreen*>(user)->bells_;
    return 1;
  }
  static int on_scroll_off(int cols, const VTermScreenCell* cells, void* user) {
    std::u32string row;
    for (int i = 0; i < cols; ++i) {
      row += cells[i].chars[0] == 0 ? std::u32string(U" ") : cell_code_points(cells[i]);
    }
    while (!row.empty() && row.back() == U' ') row.pop_back();
    static_cast<VtermScreen*>(user)->scrolled_off_.push_back(std::move(row));
    return 1;
  }
  static void on_output(const char* bytes, std::size_t length, void* user) {
    auto* self = static_cast<VtermScreen*>(user);
    if (self->answer_) self->answer_(std::string_view(bytes, length));
  }

  int rows_;
  int cols_;
  VTerm* vt_;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  std::function<void(std::string_view)> answer_;
  bool cursor_visible_ = true;
  int cursor_shape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
  int bells_ = 0;
  std::vector<std::u32string> scrolled_off_;
};

}  // namespace morvanel::e2e
