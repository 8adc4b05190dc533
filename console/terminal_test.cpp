/*
 * Checks screen output, raw key input and program start-up against real pseudo-terminals. A test
 * prints through a Console whose TerminalDisplay writes to the slave side; pump() reads the master
 * side, keeps the bytes in `received` and feeds the emulator the test then inspects. The emulator
 * knows nothing of new output until pump() runs, so it must come before a look at the screen. The
 * start-up tests fork, because they replace standard streams, and the child answers through its
 * exit status.
 */
#include "console/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "failures/cp437.h"
#include "console/keys.h"
#include "tests/pseudo_terminal.h"
#include "tests/vterm_screen.h"

namespace morvanel {
namespace {

ByteString bs(const std::string& s) { return ByteString(std::string_view(s)); }

// A pseudo-terminal whose screen is read through libvterm: the display writes to the slave side,
// the test reads the master side into the emulator.
class Screen : public e2e::VtermScreen {
 public:
  Screen(int rows, int columns) : VtermScreen(rows, columns) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    if (!testing_support::open_pseudo_terminal(master, slave, &ws)) {
      throw std::runtime_error("posix_openpt");
    }
  }
  ~Screen() {
    ::close(master);
    if (slave >= 0) ::close(slave);
  }
  // Feeds everything the terminal has received so far; returns its length.
  std::size_t pump(int wait_ms = 0) {
    std::size_t total = 0;
    // Only the first poll waits, up to wait_ms; once bytes have come the later ones return at
    // once, so the loop drains what is there. A timeout, an error or a hang-up without input ends
    // it.
    for (;;) {
      pollfd pfd{master, POLLIN, 0};
      if (::poll(&pfd, 1, total == 0 ? wait_ms : 0) <= 0 || !(pfd.revents & POLLIN)) break;
      char buf[8192];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
      feed(buf, static_cast<std::size_t>(n));
      total += static_cast<std::size_t>(n);
    }
    return total;
  }
  char32_t glyph(int row, int column) const { return cell(row, column)[0]; }
  // The row as code page 437 bytes (a glyph outside the code page shows as '?').
  std::string row_text(int row) const {
    std::string text;
    for (int c = 1; c <= cols(); ++c) {
      const auto byte = cp437_from_unicode(glyph(row, c));
      text.push_back(byte ? static_cast<char>(*byte) : '?');
    }
    return text;
  }

  int master = -1;
  int slave = -1;
  std::string received;
};

// Members are destroyed in reverse order, so the console goes before the display it was given, and
// the display before the slave descriptor closes. The constructor's pump takes in the first
// output, so later pump() counts cover the test's own bytes, though `received` still holds the
// earlier ones.
class TerminalDisplayTest : public ::testing::Test {
 protected:
  explicit TerminalDisplayTest(int rows = 25, int columns = 80)
      : screen(rows, columns), display(screen.slave, rows, columns), console(columns, rows) {
    console.attach_display(&display);
    console.clear_screen();
    screen.pump();
  }
  Screen screen;
  TerminalDisplay display;
  Console console;
};

TEST_F(TerminalDisplayTest, CellsReachTheTerminalAsTheirGlyphs) {
  console.print_line("\xC9\xCD\xBB abc \xBA\xC7\xC4\xC8\xBC\xD3\xBD");
  screen.pump();
  EXPECT_EQ(screen.row_text(1).substr(0, 15), "\xC9\xCD\xBB abc \xBA\xC7\xC4\xC8\xBC\xD3\xBD");
  EXPECT_EQ(screen.glyph(1, 1), U'╔');
  EXPECT_FALSE(screen.cursor_visible());
}

TEST_F(TerminalDisplayTest, EveryByteIsShownAndNoneActsAsAControlCode) {
  // Each byte must fill exactly one cell for the positions below to hold, so 10 and 13 are
  // replaced. Byte 200 is then at row 1 + 200 / 80 = 3, column 1 + 200 % 80 = 41.
  for (int b = 0; b < 256; ++b)
    console.screen_put_char(static_cast<std::uint8_t>(b == 10 || b == 13 ? 'x' : b));
  console.refresh();
  screen.pump();
  for (int b = 0; b < 256; ++b) {
    if (b == 10 || b == 13) continue;
    const int row = 1 + b / 80;
    const int column = 1 + b % 80;
    EXPECT_EQ(screen.glyph(row, column), cp437_to_unicode(static_cast<std::uint8_t>(b))) << b;
  }
  EXPECT_EQ(screen.bell_count(), 0);  // 0x07 drew a bullet and rang nothing
  EXPECT_TRUE(screen.scrolled_off().empty());
}

TEST_F(TerminalDisplayTest, OnlyChangedCellsAreSent) {
  console.print_line(bs(std::string(70, 'm')));
  screen.pump();
  console.refresh();
  EXPECT_EQ(screen.pump(), 0u);
  console.move_cursor(1, 5);
  console.print_text("M");
  screen.pump();
  EXPECT_EQ(screen.received.substr(screen.received.size() - 1), "M");
  // The cursor move takes 6 bytes and the M one, so 16 leaves some room but not for the 70 letters
  // again. Were the move missing, rfind would give npos and the unsigned difference size + 1,
  // which fails too.
  EXPECT_LT(screen.received.size() - screen.received.rfind("\x1b[1;5H"), 16u);
  EXPECT_EQ(screen.row_text(1), "mmmmMmmm" + std::string(62, 'm') + std::string(10, ' '));
}

TEST_F(TerminalDisplayTest, ScrollingTheWindowNeverScrollsTheTerminal) {
  console.move_cursor(25, 1);
  console.print_text("key line");
  console.move_cursor(1, 1);
  for (int i = 1; i <= 30; ++i) console.print_line(bs("line " + std::to_string(i)));
  console.print_text(bs(std::string(80, '#')));  // ends in the pending wrap on row 24
  screen.pump();
  EXPECT_TRUE(screen.scrolled_off().empty());
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(screen.row_text(r), console.row_text(r)) << r;
  EXPECT_EQ(screen.row_text(25).substr(0, 8), "key line");
  EXPECT_EQ(screen.row_text(1).substr(0, 7), "line 8 ");
}

TEST_F(TerminalDisplayTest, CursorShapesAndVisibility) {
  console.print_text("Name? ");
  console.show_cursor(CursorShape::underline);
  screen.pump();
  EXPECT_TRUE(screen.cursor_visible());
  EXPECT_EQ(screen.cursor_shape(), VTERM_PROP_CURSORSHAPE_UNDERLINE);
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_col(), 7);
  console.show_cursor(CursorShape::half_block);
  screen.pump();
  EXPECT_EQ(screen.cursor_shape(), VTERM_PROP_CURSORSHAPE_BLOCK);
  console.hide_cursor();
  console.print_text("x");
  screen.pump();
  EXPECT_FALSE(screen.cursor_visible());
  console.beep();
  screen.pump();
  EXPECT_EQ(screen.bell_count(), 1);
}

TEST_F(TerminalDisplayTest, ReleaseLeavesTheCursorShownAfterTheText) {
  console.print_line("done");
  display.release(console);
  screen.pump();
  EXPECT_TRUE(screen.cursor_visible());
  EXPECT_EQ(screen.cursor_row(), 2);
  EXPECT_EQ(screen.cursor_col(), 1);
  EXPECT_EQ(screen.row_text(1).substr(0, 4), "done");
  EXPECT_NE(screen.received.find("\x1b[0 q"), std::string::npos);
  // After the first release, neither a second one nor later printing may send anything.
  display.release(console);
  console.print_text("later");
  EXPECT_EQ(screen.pump(), 0u);
}

class SmallTerminalTest : public TerminalDisplayTest {
 protected:
  SmallTerminalTest() : TerminalDisplayTest(24, 80) {}
};

TEST_F(SmallTerminalTest, CellsBelowTheTerminalAreNotSent) {
  // The model keeps 25 rows although 24 were asked for. A terminal clamps a cursor address below
  // its last row, so text sent for row 25 would land on row 24.
  EXPECT_EQ(console.height(), 25);
  console.move_cursor(25, 1);
  console.print_text("hidden");
  console.move_cursor(24, 1);
  console.print_text("bottom");
  screen.pump();
  EXPECT_TRUE(screen.scrolled_off().empty());
  EXPECT_EQ(screen.row_text(24).substr(0, 6), "bottom");
  EXPECT_EQ(screen.received.find("hidden"), std::string::npos);
}

// Compares fields rather than whole structs, so padding cannot matter; line speeds are left out.
bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(RawMode, SwitchesOffLineEditingAndSignalKeysAndRestoresExactly) {
  Screen screen(25, 80);
  termios before;
  ASSERT_EQ(tcgetattr(screen.slave, &before), 0);
  RawMode raw;
  ASSERT_TRUE(raw.enter(screen.slave));
  termios t;
  ASSERT_EQ(tcgetattr(screen.slave, &t), 0);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_NE(t.c_oflag & OPOST, 0u);
  // Ctrl+C, Ctrl+\ and Ctrl+Z arrive as bytes, CR as CR.
  TerminalKeySource keys(screen.slave);
  // With ISIG on, the first three bytes would be taken as signal keys and never read; with ICRNL
  // on, the last would arrive as 10.
  ASSERT_EQ(::write(screen.master, "\x03\x1c\x1a\r", 4), 4);
  EXPECT_EQ(keys.read_key(), (Key{KeyKind::byte, 3}));
  EXPECT_EQ(keys.read_key(), (Key{KeyKind::byte, 0x1C}));
  EXPECT_EQ(keys.read_key(), (Key{KeyKind::byte, 0x1A}));
  EXPECT_EQ(keys.read_key(), (Key{KeyKind::byte, 13}));
  raw.leave();
  raw.leave();
  ASSERT_EQ(tcgetattr(screen.slave, &t), 0);
  EXPECT_TRUE(same_modes(t, before));
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // A pipe has no terminal modes, so enter has to report failure.
  EXPECT_FALSE(RawMode().enter(pipe_fds[0]));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// The whole start-up in a child whose standard streams are a pseudo-terminal: raw mode, the
// display, the model, and the terminal restored at the end.
TEST(StartTerminal, DrawsOnTheTerminalAndRestoresItsModes) {
  Screen screen(25, 80);
  termios before;
  ASSERT_EQ(tcgetattr(screen.slave, &before), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // TIOCSCTTY needs a session leader without a controlling terminal, which setsid provides. A
  // gtest check here would be recorded only in the child's copy of memory, so the results are
  // gathered in bools, and _exit skips the exit handlers inherited from the parent.
  if (child == 0) {
    ::setsid();
    ::ioctl(screen.slave, TIOCSCTTY, 0);
    ::dup2(screen.slave, 0);
    ::dup2(screen.slave, 1);
    ::close(screen.master);
    start_terminal();
    termios t;
    tcgetattr(0, &t);
    const bool raw = (t.c_lflag & (ECHO | ICANON | ISIG)) == 0;
    console().set_text_mode();
    console().clear_screen();
    console().print_line("hello \xB0");
    console().show_key_strip();
    const bool keys_from_terminal = keyboard().is_console() && !console().redirected();
    restore_terminal();
    restore_terminal();
    tcgetattr(0, &t);
    const bool restored = same_modes(t, before);
    ::_exit(raw && restored && keys_from_terminal ? 0 : 1);
  }
  // The loop reads while it waits, since a child stuck on a full terminal buffer would never exit.
  // The pump after it takes what arrived between the last read and the exit.
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) screen.pump(10);
  screen.pump();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(screen.row_text(1).substr(0, 8), "hello \xB0 ");
  EXPECT_EQ(screen.row_text(25), std::string(80, ' '));  // the key strip erased at the end
  EXPECT_TRUE(screen.cursor_visible());
  EXPECT_EQ(screen.cursor_row(), 2);
  EXPECT_EQ(screen.cursor_col(), 1);
  EXPECT_TRUE(screen.scrolled_off().empty());
  EXPECT_EQ(screen.received.find("\x1b[?1049"), std::string::npos);  // no alternate screen
}

}  // namespace
}  // namespace morvanel

namespace morvanel {
namespace {

// Without any terminal (no controlling terminal, standard input /dev/null, standard output a
// pipe) the model runs alone, print operations reach standard output, and a failure end writes
// its report there without a key wait.
TEST(StartTerminal, WithoutATerminalTheReportGoesToStandardOutput) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setsid();
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    start_terminal();
    console().clear_screen();
    console().print_line("menu");
    const bool plain = console().redirected() && !keyboard().is_console();
    // The failure's status is passed on when `plain` held, so the 255 expected below proves both.
    const int status = take_end(ProgramEnd{EndKind::failure, 55, 0x12345678u, 0});
    ::_exit(plain ? status : 1);
  }
  ::close(out[1]);
  std::string bytes;
  char buf[256];
  // read returns 0 once no write end is open; the parent closed its own, so the child's exit ends
  // the loop. Reading comes before waitpid so that a full pipe cannot block the child.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    bytes.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  // The clear adds no bytes here, and 0x12345678 prints as its high and low 16 bits.
  EXPECT_EQ(bytes,
            "menu\r\n\r\nFile already open in line 0 of module MORVANEL at address 1234:5678\r\n");
}

}  // namespace
}  // namespace morvanel
