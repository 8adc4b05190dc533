// The terminal layer: the Console drawn on a real terminal, and the keyboard read from it.
//
// Sent to the terminal (the display: standard output when it is a terminal, else /dev/tty):
//   ESC [ 0 m          SGR 0: default colours. Attribute 7 (light grey on black) is shown as the
//                      terminal's own foreground on its own background.
//   ESC [ H ESC [ 2 J  cursor home, erase the whole screen: the first refresh after clear_screen,
//                      and the redraw of every cell after a continue (SIGCONT) or a resize
//                      (SIGWINCH).
//   ESC [ r ; c H      CUP: put the terminal's cursor at row r, column c (both 1-based), before
//                      a run of changed cells and to place the visible cursor.
//   UTF-8 text         each cell as the UTF-8 of its code page 437 glyph; never a control code.
//   ESC [ ? 25 l       hide the cursor: the whole run, except while a field waits for a key.
//   ESC [ ? 25 h       show the cursor: while a field waits for a key, at the end, and before a
//                      stop.
//   ESC [ 3 SP q       DECSCUSR blinking underline: the cursor of overwrite mode.
//   ESC [ 1 SP q       DECSCUSR blinking block: the cursor of insert mode.
//   ESC [ 0 SP q       DECSCUSR default: the terminal's own shape again, at the end and before
//                      a stop (SIGTSTP).
//   BEL (0x07)         the beep.
//   CR LF              only at the end, when the last character filled the last column, so the
//                      shell's prompt starts on a row of its own.
// Everything is drawn on the normal screen (never the alternate screen), so the menu and the
// messages stay in the terminal after the program ends. The program never makes the terminal
// scroll: a scroll of the text window is a redraw of the rows that changed, and no line feed is
// ever sent while it runs. Only cells that differ from what the terminal shows are sent, all
// output of one refresh in one write. Cells outside a smaller terminal are not sent.
//
// A crash (SIGSEGV, SIGABRT, ...: failures/failures.h) sends ESC [ 0 m, ESC [ 0 SP q and
// ESC [ ? 25 h from inside its signal handler, prepared in advance, and the host sets the
// terminal's own modes again; the screen stays as it was, and the cursor where it was last put.
//
// Job control and resizes: before a stop (SIGTSTP) the terminal is given back as at every end
// (its own modes, the cursor shown in its own shape); after a continue (SIGCONT, also after a
// SIGSTOP) it is put into raw mode again and every cell is drawn again from the model, with the
// cursor as it was; after a resize (SIGWINCH) every cell that fits the new size is drawn again.
// The model keeps the size it had at the start.
//
// Understood from the terminal (xterm and compatibles, VTE, tmux, screen, VT220, rxvt, the Linux
// console); the terminal is in raw mode, so every byte arrives as typed:
//   byte b (0x00-0x7E)           the key of that code: Enter 13, Tab 9, Esc 27, Ctrl+A 1, ...
//   0x7F, 0x08                   Backspace (key 8)
//   ESC alone (~40 ms quiet)     Esc (key 27)
//   ESC [ A/B/C/D, ESC O A/B/C/D Up, Down, Right, Left
//   ESC [ H/F, ESC O H/F         Home, End
//   ESC [ 1 ~, ESC [ 7 ~         Home        ESC [ 4 ~, ESC [ 8 ~   End
//   ESC [ 2 ~ Ins   ESC [ 3 ~ Del   ESC [ 5 ~ PgUp   ESC [ 6 ~ PgDn
//   ESC O P/Q/R/S                F1-F4
//   ESC [ 11~ to 15~             F1-F5       ESC [ 17~ to 21~       F6-F10
//   ESC [ 23~, 24~               F11, F12    ESC [ [ A to E         F1-F5 (Linux console)
//   ESC [ 1 ; 5 C/D/H/F          Ctrl+Right, Ctrl+Left, Ctrl+Home, Ctrl+End (also ESC [ 5 C ...)
//   ESC [ 5 ; 5 ~, ESC [ 6 ; 5 ~ Ctrl+PgUp, Ctrl+PgDn
//   ESC O c, ESC O d             Ctrl+Right, Ctrl+Left (rxvt)
//   ESC [ 7 ^, 8 ^, 5 ^, 6 ^     Ctrl+Home, Ctrl+End, Ctrl+PgUp, Ctrl+PgDn (rxvt)
//   ESC [ Z                      Shift+Tab
//   ESC O M, ESC O j to y, O X   the keypad in application mode: Enter, * + , - . / 0-9, =
//   ESC x (any other byte)       Alt+x: an extended key without effect
//   any other ESC [ or ESC O sequence, and any other modifier: read whole, without effect
//   UTF-8 of a character         a typed character, stored as its code page 437 byte and never
//                                taken for the key of that byte (§ is no Ctrl+U); a character
//                                outside the code page (or broken UTF-8) is the unmappable key:
//                                the bell
//   bytes waiting when raw mode is entered (at the start, after a continue) were typed in line
//   mode, which turned Enter into a line feed: in them a line feed (0x0A) is Enter
// A terminal has no byte for Ctrl+Break: Ctrl+C (byte 3) is the break key. With ISIG off it
// arrives as a byte, like Ctrl+\ and Ctrl+Z.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/terminal_host.h"

namespace morvanel {

// Makes each standard stream that is closed (input, output, error) a stream that reads as empty
// and swallows what is written. The program calls it first, before anything is opened: a file
// opened later could otherwise take a closed stream's place and receive the screen output or a
// failure report.
void claim_standard_streams();

// Sets up the console for the run; main calls it right after install_break_handling. Finds the
// display (standard output's terminal, else /dev/tty, else none), puts each terminal used into
// raw mode once, makes the program's Console from the display's size and installs it with its
// display and, when standard output is not a terminal, the sink to standard output. The keyboard
// becomes the terminal on standard input, or the byte stream of standard input when it is not a
// terminal. Registers the end services. Everything it keeps in memory is made first: when the
// memory is not there (or not the memory that raising a failure needs), it writes "Out of memory"
// to standard output, leaves the terminal as it was and returns false.
bool start_terminal();

// Puts the terminal back as it was before the program (the end services' restore): the last
// state of the screen drawn, the key strip erased, the cursor at the model's cursor, shown, in
// the terminal's own shape, and the original terminal modes. Safe to call twice.
void restore_terminal();

// Raw mode on one terminal: no echo, no line editing, no signal keys (Ctrl+C, Ctrl+\ and Ctrl+Z
// are bytes), no flow control (Ctrl+S, Ctrl+Q are bytes), CR stays CR; output processing stays.
class RawMode {
 public:
  explicit RawMode(TerminalHost& host = terminal_host()) : host_(host) {}
  // Saves the terminal's modes and switches to raw mode; false when the stream is not a terminal.
  bool enter(HostStream terminal);
  // Restores the saved modes; nothing when enter did not succeed. Safe to call twice.
  void leave();
  // Raw mode again, from the modes saved by enter, whatever the modes are now (after a stop, the
  // shell has put its own); nothing when enter did not succeed.
  void take_again();
  bool active() const { return active_; }

 private:
  TerminalHost& host_;
  HostStream terminal_ = kNoStream;
  bool active_ = false;
  std::unique_ptr<TerminalHost::SavedModes> modes_;  // what enter saved
};

// Draws a Console on a terminal of `rows` x `columns`.
class TerminalDisplay : public Display {
 public:
  TerminalDisplay(HostStream terminal, int rows, int columns,
                  TerminalHost& host = terminal_host());
  // Takes, once, all the memory that drawing `console` ever needs, so that no later refresh can
  // fail for want of it. Without it the first refreshes take what they need.
  void prepare(const Console& console);
  void refresh(const Console& console) override;
  void beep() override;
  // The end of the run: refreshes, then leaves the terminal's cursor at the model's cursor, in
  // the terminal's own shape, shown. Later calls send nothing.
  void release(const Console& console);
  // Before a stop: the same as release, but the display stays in use; what the terminal shows
  // is unknown from here on, so the next refresh draws every cell.
  void give_back(const Console& console);
  // What the terminal shows is unknown (after a continue): the next refresh erases it and draws
  // every cell of the model, the cursor and its shape.
  void forget();
  // The terminal has a new size: cells outside it are not sent, and the next refresh draws every
  // cell that fits.
  void resize(int rows, int columns);

 private:
  void hand_over(const Console& console);
  void send(std::string_view bytes);
  void move_to(std::string& out, int row, int column);

  TerminalHost& host_;
  HostStream terminal_;
  int rows_;
  int columns_;
  bool known_ = false;        // the shadow holds what the terminal shows
  std::uint32_t clears_ = 0;  // clear_count of the console when the shadow was made
  std::vector<Cell> shadow_;
  int shadow_width_ = 0;
  std::string out_;     // the output of one refresh, sent in one write
  int cursor_row_ = 0;  // the terminal's cursor; 0 when unknown
  int cursor_column_ = 0;
  int cursor_shown_ = -1;  // -1 unknown, 0 hidden, 1 shown
  int shape_sent_ = -1;    // the DECSCUSR value sent last; -1 none
  bool released_ = false;
};

}  // namespace morvanel
