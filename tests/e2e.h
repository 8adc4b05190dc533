// End-to-end harness: the real morvanel binary in a real pseudo-terminal, its screen read by
// libvterm.
//
// A Session starts the binary on a fresh pty of a given size (the child is the leader of a new
// session with the pty as its controlling terminal), optionally with standard input and/or
// standard output redirected to files or pipes. Everything the program writes to the pty is fed
// into a libvterm terminal of the same size, so the tests read cells, rows and the cursor just as
// a user would see them; the raw bytes are kept for diagnostics. The pty's termios is captured
// before the start and after the exit, so tests can check that the program gave it back intact.
//
// run_without_terminal starts the binary with no controlling terminal at all (setsid, standard
// input and output from and to pipes or files) and returns its exit status and output bytes.
//
// Every wait is bounded; a timeout fails the test with the whole screen printed, never hangs it.
//
//   Session s;                                   // 80 x 25, TERM=xterm-256color, a temp folder
//   ASSERT_TRUE(s.wait_for_row(24, "Enter Your Selection Number (0 or 1 Only ) "));
//   s.type("0\r");
//   EXPECT_EQ(s.wait_exit(), 0) << s.diagnostics();
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/screen_texts.h"

namespace morvanel::e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// The bound of every wait unless a test gives another.
inline constexpr Millis kDefaultTimeout = 5000ms;

// The path of the built program (set by the build); MORVANEL_E2E_BINARY in the environment of
// the test names another build of it (a sanitizer build, say).
std::string binary_path();

// The words that start the program: binary_path(), after the emulator in a cross build
// (qemu-user and its options, set by the build).
std::vector<std::string> program_command();
// The words that run another program built for the tests (a test program beside morvanel): in a
// cross build the emulator's words first, as for program_command.
std::vector<std::string> emulated_command(const std::string& program);
// A text quoted for a shell command line, and words joined for one, each quoted.
std::string shell_quoted(const std::string& text);
std::string shell_words(const std::vector<std::string>& words);
// A path as a Windows program under Wine names it: on the drive that is the root folder (Z:).
std::string windows_path(const std::filesystem::path& path);
// The path of a program on the PATH (tmux, bash), or none.
std::optional<std::string> find_program(const std::string& name);

// What a terminal sends for the keys the program knows (xterm in its normal cursor-key mode).
namespace keys {
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kTab = "\t";
inline constexpr std::string_view kBackspace = "\x7f";
inline constexpr std::string_view kCtrlC = "\x03";
inline constexpr std::string_view kCtrlU = "\x15";
inline constexpr std::string_view kEsc = "\x1b";  // type with Session::type_esc
inline constexpr std::string_view kLeft = "\x1b[D";
inline constexpr std::string_view kRight = "\x1b[C";
inline constexpr std::string_view kUp = "\x1b[A";
inline constexpr std::string_view kDown = "\x1b[B";
inline constexpr std::string_view kHome = "\x1b[H";
inline constexpr std::string_view kEnd = "\x1b[F";
inline constexpr std::string_view kIns = "\x1b[2~";
inline constexpr std::string_view kDel = "\x1b[3~";
inline constexpr std::string_view kCtrlLeft = "\x1b[1;5D";
inline constexpr std::string_view kCtrlRight = "\x1b[1;5C";
inline constexpr std::string_view kCtrlEnd = "\x1b[1;5F";
inline constexpr std::string_view kF1 = "\x1bOP";
}  // namespace keys

// A temporary folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file in the folder and returns its path.
  std::filesystem::path write_file(const std::string& name, std::string_view bytes) const;
  // The bytes of a file in the folder (empty when it does not exist).
  std::string read_file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// The whole contents of a file.
std::string read_file(const std::filesystem::path& path);
// Writes a file whole (throws when it cannot) and returns its path.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view bytes);

// Bytes shown with C escapes (\r, \n, \xNN), for failure messages.
std::string escaped(std::string_view bytes);

// The text with its trailing blanks removed.
std::string trimmed(std::string_view text);

struct SessionOptions {
  int rows = 25;
  int cols = 80;
  // The child's whole environment.
  std::vector<std::string> env = {"TERM=xterm-256color"};
  // Working folder; empty: a fresh temporary folder owned by the session (Session::dir()).
  std::filesystem::path dir;
  // Standard input: the pty unless one of these is given.
  std::optional<std::filesystem::path> stdin_file;
  bool stdin_pipe = false;  // written with Session::write_stdin, ended with close_stdin
  // Standard output: the pty unless one of these is given. Standard error stays the pty.
  std::optional<std::filesystem::path> stdout_file;
  bool stdout_pipe = false;  // read with Session::stdout_bytes
  // With stdout_pipe: the read end is closed before the program starts, so every write to
  // standard output meets a pipe without a reader (EPIPE, and SIGPIPE unless ignored).
  bool stdout_reader_closed = false;
  // The child's RLIMIT_FSIZE in bytes (soft and hard): writes past it fail as on a full disk.
  std::optional<std::uint64_t> file_size_limit;
  // The child's RLIMIT_CPU in seconds: SIGXCPU once it has used that much processor time (the
  // hard limit, which kills, lies well beyond). The child never writes a core file (RLIMIT_CORE
  // is 0), whatever this says.
  std::optional<unsigned> cpu_seconds_limit;
  // The child's RLIMIT_AS in bytes (the soft limit), as `ulimit -v` sets it: memory runs out for
  // real. An emulator (qemu-user) takes it without enforcing it.
  std::optional<std::uint64_t> address_space_limit;
  // Standard descriptors (0, 1, 2) closed in the child just before the program starts, as a
  // shell's `<&-` or `>&-` does.
  std::vector<int> closed_fds;
  // The program and its arguments; empty: the morvanel binary without arguments.
  std::string binary;
  std::vector<std::string> args;
  // Bytes typed before the program starts: written into the pty while it is still in the line
  // mode of a fresh terminal (echo on, each carriage return taken in as a line feed).
  std::string type_ahead;
  // Starts the program as a shell starts a job: the session leader (a stand-in for the shell)
  // forks it into a process group of its own, makes that the terminal's foreground group and
  // waits for it. Without this the program's group has no parent in its session (an orphaned
  // group), and the host discards the stop of a SIGTSTP.
  bool as_job = false;
};

class VtermScreen;

class Session {
 public:
  explicit Session(SessionOptions options = {});
  ~Session();  // a child still running is killed (SIGKILL) and reaped
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Keyboard: writes bytes to the pty as a terminal would send them.
  void type(std::string_view bytes);
  // Esc alone, then a pause so that the program does not take it as the start of a sequence.
  void type_esc(Millis pause = 150ms);
  // Reads output for the given time.
  void pause(Millis time);
  // Reads output until none has come for `quiet` (or the program has ended, or the timeout has
  // passed): the screen then shows a finished redraw, with the cursor where the program left it.
  void settle(Millis quiet = 60ms, Millis timeout = kDefaultTimeout);

  // Redirected standard input through a pipe.
  void write_stdin(std::string_view bytes);
  void close_stdin();
  // Redirected standard output: the bytes so far (pipe) or the file's contents (file).
  std::string stdout_bytes();

  // Waits, reading output, until the predicate holds. A failure carries the screen.
  ::testing::AssertionResult wait_for(const std::function<bool()>& predicate, std::string_view what,
                                      Millis timeout = kDefaultTimeout);
  // Waits until the row, as text with trailing blanks removed, equals the text (also trimmed).
  ::testing::AssertionResult wait_for_row(int row, std::string_view text,
                                          Millis timeout = kDefaultTimeout);
  // Waits until the text stands somewhere on the screen (inside one row).
  ::testing::AssertionResult wait_for_text(std::string_view text, Millis timeout = kDefaultTimeout);
  // Waits until the redirected standard output (file or pipe) holds the text.
  ::testing::AssertionResult wait_for_output(std::string_view text,
                                             Millis timeout = kDefaultTimeout);
  // Whether standard output goes to a file or a pipe rather than the pty.
  bool output_redirected() const { return output_redirected_; }
  // Waits for the program to end: its exit status (128 + n after signal n), or nullopt on timeout.
  std::optional<int> wait_exit(Millis timeout = kDefaultTimeout);
  // Waits for the program to end without reading anything it writes to the terminal or to a
  // redirected pipe (a terminal, or a pipe, that nobody reads); what it wrote is read after the
  // end. Its exit status, or nullopt on timeout.
  std::optional<int> wait_exit_unread(Millis timeout = kDefaultTimeout);
  // Whether the program has ended (reads pending output first).
  bool exited();
  // After an end: the program's exit status.
  std::optional<int> exit_status() const { return status_; }
  // After an end: the signal that killed the program, or none when it exited (its status then
  // being 128 + n after an end by signal n is the program's own doing).
  std::optional<int> killed_by() const { return killed_by_; }

  // A new size for the terminal: the emulator is resized, then the pty (which sends SIGWINCH to
  // the foreground process group).
  void resize(int rows, int cols);
  // Writes bytes to the terminal from the slave side, as another program on it would (the shell
  // telling that a job has stopped, say): they reach the emulator like the program's output.
  void write_terminal(std::string_view bytes);
  // The pty's settings now, and new ones (as a shell sets its own when a job stops).
  termios termios_now() const;
  void set_termios(const termios& modes);
  // Whether the program is stopped (by SIGTSTP or SIGSTOP), as the waits of its parent report it
  // (with as_job, the session leader's).
  bool stopped();

  // The screen, 1-based. A cell holds the code points drawn there (a blank for an empty cell).
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  std::u32string cell(int row, int col) const;
  std::string cell_text(int row, int col) const;  // UTF-8
  std::u32string row_code_points(int row) const;  // one code point per cell, full width
  std::string row_text(int row) const;            // UTF-8, full width
  std::string row_trimmed(int row) const;         // UTF-8, trailing blanks removed
  // Exact comparison of a whole row with the text padded with blanks to the full width.
  ::testing::AssertionResult row_is(int row, std::string_view text) const;
  bool row_blank(int row) const;
  int cursor_row() const;  // 1-based
  int cursor_col() const;  // 1-based
  bool cursor_visible() const;
  int cursor_shape() const;  // VTERM_PROP_CURSORSHAPE_*
  int bell_count() const;
  // Rows that scrolled off the top of the terminal, oldest first, UTF-8 without trailing blanks.
  std::vector<std::string> scrolled_off() const;

  // The screen as numbered rows with the cursor, for failure messages.
  std::string screen_text() const;
  // screen_text, the exit status and the tail of the raw output.
  std::string diagnostics() const;
  const std::string& raw_output() const { return raw_; }

  // The pty's settings before the start and after the end (valid once exited).
  const termios& termios_before() const { return termios_before_; }
  const termios& termios_after() const { return termios_after_; }

  const std::filesystem::path& dir() const { return dir_; }
  // The program's process (with as_job, not the session leader that waits for it).
  pid_t pid() const { return program_pid_; }

 private:
  bool pump(int timeout_ms);
  void drain_after_exit();
  bool reap();
  void feed(const char* bytes, std::size_t length);
  void send_to_program(const char* bytes, std::size_t length);

  int rows_;
  int cols_;
  std::optional<TempDir> temp_;
  std::filesystem::path dir_;
  std::optional<std::filesystem::path> stdout_file_;
  bool output_redirected_ = false;
  int master_ = -1;
  int slave_ = -1;
  int stdin_write_ = -1;
  int stdout_read_ = -1;
  std::string stdout_buffer_;
  pid_t pid_ = -1;          // the child the harness waits for
  pid_t program_pid_ = -1;  // the program: pid_, or the job that pid_ started
  std::optional<int> status_;
  std::optional<int> killed_by_;
  int job_states_ = -1;            // with as_job: the session leader's reports of the program
  bool program_stopped_ = false;   // the last report
  std::optional<int> exit_raw_;    // the end that stopped() came across, for reap
  termios termios_before_{};
  termios termios_after_{};
  std::string raw_;
  std::unique_ptr<VtermScreen> terminal_;
};

// Field-by-field comparison of two termios settings (c_iflag, c_oflag, c_cflag, c_lflag, c_cc).
::testing::AssertionResult same_termios(const termios& expected, const termios& actual);

struct PlainOptions {
  std::vector<std::string> env = {"TERM=xterm-256color"};
  std::filesystem::path dir;  // empty: a fresh temporary folder
  // Standard input from this file instead of a pipe fed with the input bytes.
  std::optional<std::filesystem::path> stdin_file;
  // Standard output to this file instead of a pipe (PlainRun::out then holds the file).
  std::optional<std::filesystem::path> stdout_file;
  // Standard descriptors (0, 1, 2) closed in the child just before the program starts.
  std::vector<int> closed_fds;
  // The child's RLIMIT_AS in bytes (the soft limit), as for a Session.
  std::optional<std::uint64_t> address_space_limit;
  std::string binary;  // empty: the morvanel binary
  Millis timeout = kDefaultTimeout;
};

struct PlainRun {
  std::optional<int> status;  // nullopt: killed after the timeout
  std::string out;            // standard output
  std::string err;            // standard error
};

// Runs the program with no controlling terminal: a new session, standard input a pipe that
// carries `input` and then ends (or a file), standard output and error pipes (or a file).
PlainRun run_without_terminal(std::string_view input, PlainOptions options = {});

// The program's own screen texts (tests/screen_texts.h), and checks of them on a terminal.
namespace screens {
using namespace screen_texts;

// Row n (1 to 22) of the menu box, 70 characters, for the rows whose text is fixed; nullopt for
// the rows of free text (4 and 17 to 20).
std::optional<std::u32string> fixed_menu_row(int n);
// Whether a row (70 characters, then only blanks if longer) is row n of the menu box. The free
// rows are checked for their frame: 9 blanks and both borders, and for rows 17 to 20 one blank
// and then text inside.
::testing::AssertionResult is_menu_row(std::u32string_view row, int n);
// Row n (1 to 5) of the header box: rows 1 to 4 of the menu box and the closing row.
::testing::AssertionResult is_header_row(std::u32string_view row, int n);
// The same checks on a screen row, with the screen in the failure message.
::testing::AssertionResult menu_row_shown(const Session& session, int screen_row, int n);
::testing::AssertionResult header_row_shown(const Session& session, int screen_row, int n);

// Code page 437 for the characters the program's texts use (ASCII and the box glyphs);
// other characters become U+FFFD when decoding and throw when encoding.
std::string to_cp437(std::u32string_view text);
std::u32string from_cp437(std::string_view bytes);
}  // namespace screens

// The key wait: "Hit any key to return to system" on the screen, then a key. The wait starts with
// a short pause in which earlier keys are dropped, so the key is pressed again until the program
// ends. The exit status, or nullopt.
std::optional<int> answer_key_wait(Session& session);

// Waits, reading the session's output, until a file exists and holds at least one byte (a
// conversion's document has begun).
::testing::AssertionResult wait_for_file_to_grow(Session& session,
                                                 const std::filesystem::path& file,
                                                 Millis timeout = kDefaultTimeout);

// Answers the dialogue, each answer once its prompt has been shown (on the screen, or in the
// redirected standard output): selection 1, then the input name and the output name, each with
// Enter.
::testing::AssertionResult answer_dialogue(Session& session, std::string_view input_name,
                                           std::string_view output_name);

// UTF-8 of code points.
std::string utf8(std::u32string_view text);
std::u32string code_points(std::string_view utf8_text);

}  // namespace morvanel::e2e
