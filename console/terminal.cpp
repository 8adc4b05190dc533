// The terminal layer. The sequences sent and understood are listed in console/terminal.h.
#include "console/terminal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <new>

#include "console/keys.h"
#include "failures/cp437.h"
#include "failures/failures.h"

namespace morvanel {
namespace {

void append_number(std::string& out, int n) {
  std::array<char, 12> digits;
  char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), n).ptr;
  out.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

// What gives the terminal's cursor back at the end: the default colours, the terminal's own
// cursor shape, the cursor shown.
constexpr std::string_view kCursorBack = "\x1b[0m\x1b[0 q\x1b[?25h";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Raw mode

bool RawMode::enter(HostStream terminal) {
  if (active_) return true;
  auto modes = host_.enter_raw_mode(terminal);
  if (!modes) return false;
  modes_ = std::move(modes);
  terminal_ = terminal;
  active_ = true;
  return true;
}

void RawMode::leave() {
  if (!active_) return;
  host_.leave_raw_mode(terminal_, *modes_);
  active_ = false;
}

void RawMode::take_again() {
  if (!modes_) return;
  host_.take_raw_mode_again(terminal_, *modes_);
  active_ = true;
}

// ---------------------------------------------------------------------------------------------
// The display

TerminalDisplay::TerminalDisplay(HostStream terminal, int rows, int columns, TerminalHost& host)
    : host_(host), terminal_(terminal), rows_(rows), columns_(columns) {}

// The most a refresh sends for one cell: a cursor move ("ESC [ 255 ; 255 H") and the UTF-8 of a
// glyph (at most three bytes in code page 437); and what it sends besides the cells at most.
constexpr std::size_t kMostPerCell = 10 + 3;
constexpr std::size_t kMostBesideCells = 128;

void TerminalDisplay::prepare(const Console& console) {
  const auto cells =
      static_cast<std::size_t>(console.width()) * static_cast<std::size_t>(console.height());
  out_.reserve(cells * kMostPerCell + kMostBesideCells);
  shadow_.reserve(cells);
}

void TerminalDisplay::send(std::string_view bytes) {
  if (!bytes.empty()) host_.write_all(terminal_, bytes);
}

void TerminalDisplay::move_to(std::string& out, int row, int column) {
  if (row == cursor_row_ && column == cursor_column_) return;
  out += "\x1b[";
  append_number(out, row);
  out += ';';
  append_number(out, column);
  out += 'H';
  cursor_row_ = row;
  cursor_column_ = column;
}

void TerminalDisplay::refresh(const Console& console) {
  if (released_) return;
  std::string& out = out_;
  out.clear();
  const int width = console.width();
  const int height = console.height();
  const int shown_rows = std::min(height, rows_);
  const int shown_columns = std::min(width, columns_);

  if (!known_ || clears_ != console.clear_count() || shadow_width_ != width) {
    // What the terminal shows is unknown, or every cell has just been blanked: one erase makes
    // the terminal and the shadow agree on a blank screen.
    if (cursor_shown_ != 0) out += "\x1b[?25l";
    cursor_shown_ = 0;
    out += "\x1b[0m\x1b[H\x1b[2J";
    cursor_row_ = 1;
    cursor_column_ = 1;
    shadow_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), Cell{});
    shadow_width_ = width;
    clears_ = console.clear_count();
    known_ = true;
  }

  bool drawn = false;
  for (int r = 1; r <= shown_rows; ++r) {
    for (int c = 1; c <= shown_columns; ++c) {
      const Cell& cell = console.cell(r, c);
      Cell& seen = shadow_[static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(c - 1)];
      if (cell == seen) continue;
      if (!drawn) {
        if (cursor_shown_ != 0) out += "\x1b[?25l";
        cursor_shown_ = 0;
        out += "\x1b[0m";  // the one attribute, 7, in the terminal's default colours
        drawn = true;
      }
      move_to(out, r, c);
      out += cp437_utf8(cell.byte);
      seen = cell;
      // After the last column the terminal's cursor waits to wrap: its place is unknown.
      if (c < columns_) {
        ++cursor_column_;
      } else {
        cursor_row_ = 0;
        cursor_column_ = 0;
      }
    }
  }

  const bool show = console.cursor_visible() && console.row() <= rows_;
  if (show) {
    const int shape = console.cursor_shape() == CursorShape::underline ? 3 : 1;
    if (shape != shape_sent_) {
      out += "\x1b[";
      append_number(out, shape);
      out += " q";
      shape_sent_ = shape;
    }
    // In the pending wrap the cursor stands in the last column.
    move_to(out, console.row(), std::min({console.column(), width, columns_}));
    if (cursor_shown_ != 1) out += "\x1b[?25h";
    cursor_shown_ = 1;
  } else if (cursor_shown_ != 0) {
    out += "\x1b[?25l";
    cursor_shown_ = 0;
  }
  send(out);
}

void TerminalDisplay::beep() {
  if (!released_) send("\a");
}

void TerminalDisplay::forget() {
  known_ = false;
  cursor_row_ = 0;
  cursor_column_ = 0;
  cursor_shown_ = -1;
  shape_sent_ = -1;
}

void TerminalDisplay::resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  forget();
}

void TerminalDisplay::release(const Console& console) {
  if (released_) return;
  hand_over(console);
  released_ = true;
}

void TerminalDisplay::give_back(const Console& console) {
  if (released_) return;
  hand_over(console);
  forget();
}

void TerminalDisplay::hand_over(const Console& console) {
  refresh(console);
  std::string& out = out_;
  out.clear();
  const int row = std::min(console.row(), rows_);
  const int last_column = std::min(console.width(), columns_);
  if (console.column() > last_column) {
    // The last character filled the row: give the shell the start of the next one.
    move_to(out, row, last_column);
    out += "\r\n";
  } else {
    move_to(out, row, console.column());
  }
  out += kCursorBack;
  send(out);
}

// ---------------------------------------------------------------------------------------------
// Start-up, the redirected output and the end services

namespace {

// Standard output when it is not the console: bytes as they are, errors ignored.
class StandardOutputSink : public OutputSink {
 public:
  void write(std::string_view bytes) override {
    terminal_host().write_all(terminal_host().standard_output(), bytes);
  }
};

struct Terminal {
  HostStream display_stream = kNoStream;
  RawMode display_raw;
  RawMode keyboard_raw;
  std::unique_ptr<Console> console;
  std::unique_ptr<TerminalDisplay> display;
  StandardOutputSink sink;
  std::unique_ptr<KeySource> keys;
  TerminalKeySource* terminal_keys = nullptr;  // keys, when they come from the terminal
  bool stdin_tty = false;
  bool stdout_tty = false;
  bool restored = false;
};

Terminal terminal;

class TerminalEnds : public EndServices {
 public:
  void write_text(std::string_view bytes) override {
    console().put_text(bytes);
    console().refresh();
  }
  void line_end() override {
    console().new_line();
    console().refresh();
  }
  bool both_console() override { return terminal.stdin_tty && terminal.stdout_tty; }
  void discard_type_ahead() override { keyboard().discard_type_ahead(); }
  void pause() override { terminal_host().pause(200); }  // a fifth of a second
  void wait_key() override {
    console().refresh();
    keyboard().read_key();
  }
  void restore() override { restore_terminal(); }
  // The key is read in raw mode (no echo), before the console's modes are given back.
  bool own_window() override {
    const Terminal& t = terminal;
    if (t.restored || !t.console || !both_console()) return false;
    TerminalHost& host = terminal_host();
    return host.console_of_its_own(host.standard_input(), host.standard_output());
  }
  bool at_line_start() override { return console().column() <= 1; }
};

TerminalEnds ends;

// The size of the terminal; 80 x 25 when there is none or it cannot tell.
TerminalSize terminal_size(HostStream display) {
  if (display != kNoStream) {
    if (const auto size = terminal_host().size(display)) return *size;
  }
  return TerminalSize{25, 80};
}

// Draws every cell of the model again on a terminal of the size it has now.
void redraw_at_current_size() {
  Terminal& t = terminal;
  if (!t.display) return;
  const TerminalSize size = terminal_size(t.display_stream);
  t.display->resize(size.rows, size.columns);
  t.display->refresh(*t.console);
}

// A stop, a continue and a resize, as failures/ reports them. After the end has given the
// terminal back, none of them touches it.
class TerminalJobControl : public TerminalSignals {
 public:
  void give_back() override {
    Terminal& t = terminal;
    if (t.restored || !t.console) return;
    if (t.display) t.display->give_back(*t.console);
    t.keyboard_raw.leave();
    t.display_raw.leave();
  }
  void take_again() override {
    Terminal& t = terminal;
    if (t.restored || !t.console) return;
    t.display_raw.take_again();
    t.keyboard_raw.take_again();
    if (t.terminal_keys != nullptr) t.terminal_keys->note_line_mode_bytes();
    redraw_at_current_size();
  }
  void resized() override {
    if (terminal.restored || !terminal.console) return;
    redraw_at_current_size();
  }
};

TerminalJobControl job_control;

// Whatever way the process leaves (a return from main, exit from anywhere), the terminal is
// not left in raw mode with a hidden cursor.
void restore_at_exit() { restore_terminal(); }

// The memory a failure needs to be reported. The C++ runtime takes the memory of each exception
// it throws from the heap, or from a reserve of its own when the heap has none left; that reserve
// (some 70 KiB) is set up before the program starts, and only when the memory is there. A start
// in which a block larger than that reserve cannot be had is one whose failures might have no
// memory to be raised in.
constexpr std::size_t kMemoryForFailures = 128 * 1024;

bool memory_for_failures() {
  void* block = std::malloc(kMemoryForFailures);
  if (block == nullptr) return false;
  std::free(block);
  return true;
}

// Everything the run keeps in memory, made before the terminal is touched.
void make_console(Terminal& t, TerminalHost& host, HostStream input) {
  const TerminalSize size = terminal_size(t.display_stream);
  t.console = std::make_unique<Console>(size.columns, size.rows);
  if (t.display_stream != kNoStream) {
    t.display = std::make_unique<TerminalDisplay>(t.display_stream, size.rows, size.columns);
    t.display->prepare(*t.console);
    // A crash gives back the cursor, and the host the modes of each terminal in raw mode.
    host.prepare_crash_restore(t.display_stream, kCursorBack);
  }
  if (t.stdin_tty && host.gives_console_keys(input)) {
    t.keys = std::make_unique<ConsoleKeySource>(host, input, [] { console().refresh(); });
  } else if (t.stdin_tty) {
    auto keys = std::make_unique<TerminalKeySource>(input, [] { console().refresh(); });
    t.terminal_keys = keys.get();
    t.keys = std::move(keys);
  } else {
    t.keys = std::make_unique<StreamKeySource>(input);
  }
}

}  // namespace

bool start_terminal() {
  Terminal& t = terminal;
  TerminalHost& host = terminal_host();
  const HostStream input = host.standard_input();
  const HostStream output = host.standard_output();
  // Without the memory for failures even a failure could not be raised: nothing is thrown then.
  bool made = memory_for_failures();
  if (made) {
    try {
      t.stdout_tty = host.is_terminal(output);
      t.stdin_tty = host.is_terminal(input);
      t.display_stream = t.stdout_tty ? output : host.open_controlling_terminal();
      make_console(t, host, input);
      if (t.display_stream != kNoStream) t.display_raw.enter(t.display_stream);
      if (t.stdin_tty && !(t.display_raw.active() && host.same_terminal(input, t.display_stream))) {
        t.keyboard_raw.enter(input);
      }
    } catch (const std::bad_alloc&) {
      made = false;
    }
  }
  if (!made) {
    // A start-up that cannot have its memory changes nothing.
    t.keyboard_raw.leave();
    t.display_raw.leave();
    t.terminal_keys = nullptr;
    t.keys.reset();
    t.display.reset();
    t.console.reset();
    host.write_all(output, "Out of memory\r\n");
    return false;
  }
  // Bytes waiting now were typed while the terminal was in line mode.
  if (t.terminal_keys != nullptr) t.terminal_keys->note_line_mode_bytes();

  if (t.display) t.console->attach_display(t.display.get());
  if (!t.stdout_tty) t.console->redirect_output(&t.sink);
  install_console(t.console.get());
  install_keyboard(t.keys.get());

  set_end_services(&ends);
  set_terminal_signals(&job_control);
  std::atexit(restore_at_exit);
  return true;
}

void restore_terminal() {
  Terminal& t = terminal;
  if (t.restored || !t.console) return;
  t.restored = true;
  // The modes first, which need nobody to read the terminal; then the last bytes, as far as the
  // terminal takes them within the end's short wait.
  TerminalHost& host = terminal_host();
  host.limit_writes(true);
  t.keyboard_raw.leave();
  t.display_raw.leave();
  if (t.console->key_strip_shown()) t.console->erase_key_strip();
  if (t.display) t.display->release(*t.console);
  host.prepare_crash_restore(kNoStream, {});
  host.limit_writes(false);
}

void claim_standard_streams() { terminal_host().claim_standard_streams(); }

}  // namespace morvanel
