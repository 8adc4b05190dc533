// The terminal layer. The sequences sent and understood are listed in console/terminal.h.
#include "console/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "console/keys.h"
#include "failures/cp437.h"
#include "failures/failures.h"

namespace morvanel {
namespace {

// Writes all of bytes to fd; errors are ignored (a terminal that has gone, a closed pipe).
void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void append_number(std::string& out, int n) { out += std::to_string(n); }

// tcsetattr, again when a signal interrupts it.
bool set_modes(int fd, const termios& modes) {
  for (;;) {
    if (::tcsetattr(fd, TCSADRAIN, &modes) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Raw mode

bool RawMode::enter(int fd) {
  if (active_) return true;
  termios t;
  if (::tcgetattr(fd, &t) != 0) return false;
  saved_ = t;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // TCSADRAIN waits for the output and keeps the input: keys typed ahead are read after it.
  if (!set_modes(fd, t)) return false;
  raw_ = t;
  fd_ = fd;
  active_ = true;
  return true;
}

void RawMode::leave() {
  if (!active_) return;
  set_modes(fd_, saved_);
  active_ = false;
}

void RawMode::take_again() {
  if (fd_ < 0) return;
  set_modes(fd_, raw_);
  active_ = true;
}

// ---------------------------------------------------------------------------------------------
// The display

TerminalDisplay::TerminalDisplay(int fd, int rows, int columns)
    : fd_(fd), rows_(rows), columns_(columns) {}

void TerminalDisplay::send(const std::string& bytes) {
  if (!bytes.empty()) write_all(fd_, bytes.data(), bytes.size());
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
  std::string out;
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
  std::string out;
  const int row = std::min(console.row(), rows_);
  const int last_column = std::min(console.width(), columns_);
  if (console.column() > last_column) {
    // The last character filled the row: give the shell the start of the next one.
    move_to(out, row, last_column);
    out += "\r\n";
  } else {
    move_to(out, row, console.column());
  }
  out += "\x1b[0m\x1b[0 q\x1b[?25h";
  send(out);
}

// ---------------------------------------------------------------------------------------------
// Start-up, the redirected output and the end services

namespace {

// Standard output when it is not the console: bytes as they are, errors ignored.
class StandardOutputSink : public OutputSink {
 public:
  void write(std::string_view bytes) override { write_all(1, bytes.data(), bytes.size()); }
};

struct Terminal {
  int display_fd = -1;
  bool own_display_fd = false;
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
  void pause() override {
    timespec left{0, 200'000'000};  // a fifth of a second
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
  void wait_key() override {
    console().refresh();
    keyboard().read_key();
  }
  void restore() override { restore_terminal(); }
};

TerminalEnds ends;

// The size of the terminal on fd; 80 x 25 when it cannot tell.
void terminal_size(int fd, int& rows, int& columns) {
  winsize ws{};
  rows = 25;
  columns = 80;
  if (fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    columns = ws.ws_col;
  }
}

// Draws every cell of the model again on a terminal of the size it has now.
void redraw_at_current_size() {
  Terminal& t = terminal;
  if (!t.display) return;
  int rows = 25, columns = 80;
  terminal_size(t.display_fd, rows, columns);
  t.display->resize(rows, columns);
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

bool same_terminal(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

// Whatever way the process leaves (a return from main, exit from anywhere), the terminal is
// not left in raw mode with a hidden cursor.
void restore_at_exit() { restore_terminal(); }

}  // namespace

void start_terminal() {
  Terminal& t = terminal;
  t.stdout_tty = ::isatty(1) == 1;
  t.stdin_tty = ::isatty(0) == 1;
  if (t.stdout_tty) {
    t.display_fd = 1;
  } else {
    t.display_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    t.own_display_fd = t.display_fd >= 0;
  }

  if (t.display_fd >= 0) t.display_raw.enter(t.display_fd);
  if (t.stdin_tty && !(t.display_raw.active() && same_terminal(0, t.display_fd))) {
    t.keyboard_raw.enter(0);
  }

  int rows = 25, columns = 80;
  terminal_size(t.display_fd, rows, columns);
  t.console = std::make_unique<Console>(columns, rows);
  if (t.display_fd >= 0) {
    t.display = std::make_unique<TerminalDisplay>(t.display_fd, rows, columns);
    t.console->attach_display(t.display.get());
  }
  if (!t.stdout_tty) t.console->redirect_output(&t.sink);
  install_console(t.console.get());

  if (t.stdin_tty) {
    auto keys = std::make_unique<TerminalKeySource>(0, [] { console().refresh(); });
    keys->note_line_mode_bytes();
    t.terminal_keys = keys.get();
    t.keys = std::move(keys);
  } else {
    t.keys = std::make_unique<StreamKeySource>(0);
  }
  install_keyboard(t.keys.get());

  set_end_services(&ends);
  set_terminal_signals(&job_control);
  std::atexit(restore_at_exit);
}

void restore_terminal() {
  Terminal& t = terminal;
  if (t.restored || !t.console) return;
  t.restored = true;
  if (t.console->key_strip_shown()) t.console->erase_key_strip();
  if (t.display) t.display->release(*t.console);
  t.keyboard_raw.leave();
  t.display_raw.leave();
}

}  // namespace morvanel
