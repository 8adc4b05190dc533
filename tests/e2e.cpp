/*
 * Starts the program under test and gives tests its screen, output and exit status. Session forks
 * it on a pseudo-terminal and feeds what the master side yields into a VtermScreen, while
 * run_without_terminal connects it to pipes or files and returns when it has ended or timed out.
 * Nothing reads in the background: a Session's screen changes only when pump runs, so the row and
 * cursor getters tell the state as of the last pump, and the waiting methods pump while they wait.
 * reap records the end once and drains the last output before any final check. The screens
 * functions then compare rows with the expected box drawing, and the helpers at the end answer the
 * program's prompts.
 */
#include "tests/e2e.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tests/pseudo_terminal.h"
#include "tests/vterm_screen.h"

#ifndef MORVANEL_BINARY
#define MORVANEL_BINARY "morvanel"
#endif

namespace morvanel::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// errno is read here, so this must follow the failing call directly, with nothing between them
// that could change it.
[[noreturn]] void fail_system(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Adds the mark and keeps the other descriptor flags. It acts at exec, not at fork, so the forked
// child can still use the descriptor until then, and copies made with dup2 do not carry it.
void set_cloexec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) fail_system("fcntl F_SETFD");
}

// The flag belongs to the open file description, which fork and dup2 share, so it is set only on
// ends that the harness alone uses; the program's own ends stay blocking.
void set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) fail_system("fcntl F_SETFL");
}

// -1 stands for "no descriptor" throughout, so closing twice, or closing an end that was not
// opened, does nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A parent that writes to a pipe whose reader has gone must get EPIPE, not die.
void ignore_sigpipe() {
  // The static initialiser runs the lambda once per process, however many runs start. An ignored
  // signal stays ignored across execve, which is why exec_child sets SIGPIPE back to its default.
  static const bool done = [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
    return true;
  }();
  (void)done;
}

// A deadline in the past gives 0, not a negative number, which poll would take as "wait for ever".
// Fractions are cut off, so 0.4 ms left also gives 0; loops raise that to 1 to avoid spinning.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000000));
}

// Follows the shell's convention: an end by signal 9 gives 137. A program that itself exits with
// 137 gives the same number.
int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// argv and envp built before fork, so the child only calls async-signal-safe functions. In a
// cross build the emulator comes before the morvanel binary wherever it stands on the command
// line: as the program, or as the program that another one (prlimit) starts.
struct ExecArgs {
  // Owns the text that argv and envp point into, so the object must outlive the exec and must not
  // be copied; exec_child takes it by reference.
  std::vector<std::string> storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  ExecArgs(const std::string& binary, const std::vector<std::string>& args,
           const std::vector<std::string>& env) {
    std::vector<std::string> command{binary};
    command.insert(command.end(), args.begin(), args.end());
    // The whole command is searched, not just its first word. With the emulator words "emu -x",
    // the command "prlimit --as=N morvanel" becomes "prlimit --as=N emu -x morvanel"; without an
    // emulator the word is replaced by itself.
    const std::string morvanel = binary_path();
    for (const std::string& word : command) {
      if (word == morvanel) {
        for (const std::string& w : program_command()) storage.push_back(w);
      } else {
        storage.push_back(word);
      }
    }
    // Marks where the arguments end and the environment begins, because both share one storage
    // vector.
    const std::size_t words = storage.size();
    for (const auto& e : env) storage.push_back(e);
    // Pointers are taken only after the last push_back: a growing vector moves its strings, and
    // short strings keep their characters inside the object, so earlier pointers would dangle.
    for (std::size_t i = 0; i < words; ++i) argv.push_back(storage[i].data());
    argv.push_back(nullptr);
    for (std::size_t i = words; i < storage.size(); ++i) envp.push_back(storage[i].data());
    envp.push_back(nullptr);
  }
};

// The RLIMIT_AS of a child: the soft limit given, the hard limit as it is. Made before fork, so
// that the child only calls setrlimit.
std::optional<rlimit> address_space_rlimit(std::optional<std::uint64_t> limit) {
  // No limit asked for means that the child keeps the one it inherits.
  if (!limit) return std::nullopt;
  rlimit now{};
  if (getrlimit(RLIMIT_AS, &now) != 0) fail_system("getrlimit");
  // Only the soft limit changes. A value above the hard limit makes setrlimit fail in the child,
  // which then ends with 126.
  now.rlim_cur = static_cast<rlim_t>(*limit);
  return now;
}

// In the child: default signal handling and mask, then the program.
[[noreturn]] void exec_child(const char* dir, ExecArgs& exec) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  // execve resets caught signals by itself but keeps ignored ones, so whatever the test runner
  // ignores would otherwise reach the program.
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD}) {
    sigaction(sig, &action, nullptr);
  }
  // The signal mask also survives execve. This clears what the test runner had blocked, and the
  // SIGTTOU that the job branch of Session blocks just before coming here.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // 126 stands for a failed preparation in the child and 127 for a failed execve, so a test can
  // tell them apart.
  if (chdir(dir) != 0) _exit(126);
  execve(exec.argv[0], exec.argv.data(), exec.envp.data());
  // Said on standard error (the pty in a Session), so the failure shows on the screen dump.
  static constexpr char kCannot[] = "e2e harness: cannot execute ";
  // Plain write is async-signal-safe, unlike stdio, and the size leaves out the closing NUL.
  // execve returns only when it fails, so reaching this point is itself the failure.
  [[maybe_unused]] ssize_t ignored = ::write(2, kCannot, sizeof kCannot - 1);
  ignored = ::write(2, exec.argv[0], std::strlen(exec.argv[0]));
  ignored = ::write(2, "\r\n", 2);
  _exit(127);
}

// The first byte holds the length mark and the top bits, and each further byte holds six bits.
// U+2551 (║) takes the three-byte branch and gives E2 95 91.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Removes spaces only; a tab or a no-break space at the end stays and shows up as a difference.
std::string trim_right(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

// The environment variable wins over the path built in, and an empty value counts as unset.
std::string binary_path() {
  const char* other = std::getenv("MORVANEL_E2E_BINARY");
  return other && *other ? other : MORVANEL_BINARY;
}

std::vector<std::string> emulated_command(const std::string& program) {
  std::vector<std::string> words;
#ifdef MORVANEL_EMULATOR
  // Words are split at white space, without quoting, so no single emulator word can contain a
  // blank. An empty definition leaves just the program.
  std::istringstream in(MORVANEL_EMULATOR);
  for (std::string word; in >> word;) words.push_back(word);
#endif
  words.push_back(program);
  return words;
}

std::vector<std::string> program_command() { return emulated_command(binary_path()); }

// Inside single quotes the shell treats nothing as special but the quote itself, so each quote
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string windows_path(const std::filesystem::path& path) {
  std::string name = "Z:" + std::filesystem::absolute(path).string();
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// Quotes each word by itself, so a blank inside a word does not split it: the words "a b" and "c"
// give 'a b' 'c'.
std::string shell_words(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += shell_quoted(word);
  }
  return line;
}

// Looks through PATH in order and returns the first hit. An empty element means the current
// directory, and an unset PATH falls back to the two usual directories.
std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// The lead byte alone decides the length of a sequence, so the text must be well-formed UTF-8. For
// E2 95 91 two more bytes follow: 2, then 0x95, then 0x2551 as six bits are shifted in each time.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    // The bound on the text's size keeps a sequence cut off at the end from reading past it.
    for (int k = 1; k <= extra && i + static_cast<std::size_t>(k) < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
    }
    out += c;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// The backslash is doubled, so a real carriage return and the two characters \r look different.
// Different bytes always give different text, so comparing escaped strings is as strict as
// comparing the bytes and reads better in a failure.
std::string escaped(std::string_view bytes) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b == '\r') {
      out += "\\r";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

std::string trimmed(std::string_view text) { return trim_right(std::string(text)); }

// Binary mode keeps CR LF as it is. A file that cannot be opened reads as an empty string, just
// like an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces any earlier content and writes the bytes unchanged. The path comes back so that a call
// can stand directly where a path is wanted.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

// ---------------------------------------------------------------------------------------------
// TempDir

TempDir::TempDir() {
  // mkdtemp writes the unique name over the six X characters, so the pattern has to be a writable
  // string, and it is the real path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "morvanel-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) fail_system("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code does not report failure by throwing, which a destructor must
  // not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write_file(const std::string& name, std::string_view bytes) const {
  // The qualified name is needed: inside the class, write_file alone would find this member and
  // not the free function.
  return e2e::write_file(path_ / name, bytes);
}

std::string TempDir::read_file(const std::string& name) const {
  return e2e::read_file(path_ / name);
}

// ---------------------------------------------------------------------------------------------
// Session

Session::Session(SessionOptions options) : rows_(options.rows), cols_(options.cols) {
  // The strings, argument arrays and limits that the child needs are prepared before fork, so
  // after it the child only rearranges descriptors, sets limits and executes. The emulated screen
  // comes last, so nothing may pump before the constructor's end.
  ignore_sigpipe();
  // A directory made here belongs to the Session and is removed with it; one passed in remains the
  // caller's.
  if (options.dir.empty()) {
    temp_.emplace();
    dir_ = temp_->path();
  } else {
    dir_ = options.dir;
  }
  stdout_file_ = options.stdout_file;
  // answer_dialogue uses this to decide whether a prompt is awaited on the screen or in the
  // redirected output.
  output_redirected_ = options.stdout_file.has_value() || options.stdout_pipe;

  // The size is given as the terminal opens, so the program finds it right from its start.
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(cols_);
  if (!testing_support::open_pseudo_terminal(master_, slave_, &size)) fail_system("posix_openpt");
  set_cloexec(master_);
  set_cloexec(slave_);
  // Taken before the program can change anything; same_termios compares it with the settings that
  // reap reads after the end.
  if (tcgetattr(slave_, &termios_before_) != 0) fail_system("tcgetattr");
  // Typed ahead: the line discipline holds the bytes until the program reads them.
  send_to_program(options.type_ahead.data(), options.type_ahead.size());

  // Both streams are the terminal unless an option below replaces them; standard error stays on
  // the terminal either way. A file takes precedence over a pipe when both are asked for.
  int child_in = slave_;
  int child_out = slave_;
  int in_file = -1;
  int out_file = -1;
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (options.stdin_file) {
    in_file = ::open(options.stdin_file->c_str(), O_RDONLY | O_CLOEXEC);
    if (in_file < 0) fail_system("open " + options.stdin_file->string());
    child_in = in_file;
  } else if (options.stdin_pipe) {
    if (!testing_support::open_pipe(in_pipe)) fail_system("pipe");
    child_in = in_pipe[0];
    stdin_write_ = in_pipe[1];
  }
  if (options.stdout_file) {
    out_file = ::open(options.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_file < 0) fail_system("open " + options.stdout_file->string());
    child_out = out_file;
  } else if (options.stdout_pipe) {
    if (!testing_support::open_pipe(out_pipe)) fail_system("pipe");
    child_out = out_pipe[1];
    stdout_read_ = out_pipe[0];
    // pump reads until nothing is left, which would block on an ordinary descriptor. Only the
    // reading end changes, so the program still sees a normal blocking pipe.
    set_nonblocking(stdout_read_);
    // No reader from the start: the child inherits only the write end.
    if (options.stdout_reader_closed) close_fd(stdout_read_);
  }

  ExecArgs exec(options.binary.empty() ? binary_path() : options.binary, options.args, options.env);
  std::string dir = dir_.string();
  int slave = slave_;
  std::optional<rlimit> file_size;
  if (options.file_size_limit) {
    // Soft and hard limit are equal, so an unprivileged program cannot raise it again. Writing
    // past it brings SIGXFSZ, or the error EFBIG where that signal is ignored.
    file_size = rlimit{static_cast<rlim_t>(*options.file_size_limit),
                       static_cast<rlim_t>(*options.file_size_limit)};
  }
  std::optional<rlimit> cpu_time;
  if (options.cpu_seconds_limit) {
    // With a limit of 5, the kernel sends SIGXCPU after 5 seconds of processor time and SIGKILL
    // after 35, which leaves the program time to handle the first signal.
    cpu_time = rlimit{static_cast<rlim_t>(*options.cpu_seconds_limit),
                      static_cast<rlim_t>(*options.cpu_seconds_limit + 30)};
  }
  const std::optional<rlimit> address_space = address_space_rlimit(options.address_space_limit);
  // With as_job the session leader tells the program's pid through this pipe, then each stop
  // ('T') and continuation ('R') of the program as its wait for the program reports them.
  int job_pipe[2] = {-1, -1};
  if (options.as_job && !testing_support::open_pipe(job_pipe)) fail_system("pipe");
  const bool as_job = options.as_job;
  pid_ = fork();
  if (pid_ < 0) fail_system("fork");
  if (pid_ == 0) {
    // The child: a new session whose controlling terminal is the pty.
    setsid();
    // Only a session leader without a controlling terminal can take one, so setsid has to come
    // first.
    ioctl(slave, TIOCSCTTY, 0);
    // Copies made by dup2 lose the close-on-exec mark: 0, 1 and 2 reach the program, while marked
    // originals vanish at exec.
    dup2(child_in, 0);
    dup2(child_out, 1);
    dup2(slave, 2);
    if (file_size && setrlimit(RLIMIT_FSIZE, &*file_size) != 0) _exit(126);
    if (cpu_time && setrlimit(RLIMIT_CPU, &*cpu_time) != 0) _exit(126);
    // A program that crashes or is killed leaves no core file among the files a test looks at.
    const rlimit no_core{0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(126);
    if (address_space && setrlimit(RLIMIT_AS, &*address_space) != 0) _exit(126);
    // Comes after the dup2 calls, so a test can also name 0, 1 or 2 and start the program with
    // that stream closed.
    for (int fd : options.closed_fds) ::close(fd);
    if (as_job) {
      // The session leader stays behind as a shell would, and the program becomes its child. Its
      // group then has a parent in the same session and is not orphaned; in an orphaned group the
      // kernel drops the default stop that Ctrl+Z asks for.
      const pid_t job = fork();
      if (job < 0) _exit(126);
      if (job == 0) {
        // A group of its own in the foreground; a group in the background that takes the
        // foreground gets SIGTTOU, held back here.
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, nullptr);
        setpgid(0, 0);
        // The group becomes the foreground one before exec, so the program's first read from the
        // terminal is not stopped as a background read.
        tcsetpgrp(slave, getpid());
        exec_child(dir.c_str(), exec);
      }
      // Parent and child both set the group, since either may run first; the call that comes too
      // late changes nothing.
      setpgid(job, job);
      // The pid has to be the first thing in the pipe: the harness reads it at a fixed size and
      // takes every later byte as a state letter.
      [[maybe_unused]] ssize_t told = ::write(job_pipe[1], &job, sizeof job);
      int raw = 0;
      for (;;) {
        if (waitpid(job, &raw, WUNTRACED | WCONTINUED) < 0) {
          if (errno == EINTR) continue;
          _exit(126);
        }
        // A wait result that is neither a stop nor a continuation means that the program has
        // ended.
        if (!WIFSTOPPED(raw) && !WIFCONTINUED(raw)) break;
        const char state = WIFSTOPPED(raw) ? 'T' : 'R';
        told = ::write(job_pipe[1], &state, 1);
      }
      // The leader passes the program's end on as its own exit status. A kill by signal 9 thus
      // arrives as a plain exit with 137, and killed_by_ stays unset for a job.
      _exit(WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw));
    }
    exec_child(dir.c_str(), exec);
  }
  program_pid_ = pid_;
  if (as_job) {
    // With this copy of the writing end gone, the read below returns 0 instead of waiting for ever
    // when the leader ends before it has told the pid.
    close_fd(job_pipe[1]);
    pid_t job = -1;
    ssize_t n = -1;
    while ((n = ::read(job_pipe[0], &job, sizeof job)) < 0 && errno == EINTR) {
    }
    job_states_ = job_pipe[0];
    if (n != static_cast<ssize_t>(sizeof job)) throw std::runtime_error("the job did not start");
    // Only now, because the read of the pid has to wait, whereas the reads in stopped must return
    // at once when there is no news.
    set_nonblocking(job_states_);
    program_pid_ = job;
  }
  // The harness gives up the child's ends. Otherwise its own copy of the writing end would keep
  // the output pipe from ever reaching end of file.
  close_fd(in_file);
  close_fd(out_file);
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  // The slave stays open here: its settings can be read after the end, and no output is lost to
  // a hang-up when the program exits.
  set_nonblocking(master_);

  // The terminal answers the program's queries through the pty.
  terminal_ = std::make_unique<VtermScreen>(rows_, cols_, /*alternate_screen=*/true);
  // The answer is sent from within feed, while pump is reading, so the program gets replies to its
  // queries only as long as the test pumps.
  terminal_->set_answer(
      [this](std::string_view answer) { send_to_program(answer.data(), answer.size()); });
}

Session::~Session() {
  // Once status_ is set the process has been reaped and its number may belong to another one, so
  // nothing is killed then.
  if (!status_ && pid_ > 0) {
    // The program goes first: killing only the session leader would not reliably end a job in its
    // own group. SIGKILL also works on a stopped program.
    if (program_pid_ != pid_) ::kill(program_pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int raw = 0;
    // Waiting after the kill leaves no zombie behind; an interrupted wait is simply repeated.
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
  }
  close_fd(stdin_write_);
  close_fd(stdout_read_);
  close_fd(job_states_);
  close_fd(master_);
  close_fd(slave_);
}

void Session::send_to_program(const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(master_, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The terminal's input buffer is full until the program reads, so wait up to 100 ms for room
      // and try again. Other errors end the sending silently, and the caller's next wait then
      // shows what became of the program.
      if (errno == EAGAIN) {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      return;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

void Session::type(std::string_view bytes) { send_to_program(bytes.data(), bytes.size()); }

void Session::resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  terminal_->resize(rows, cols);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  // The kernel reports the new size to the foreground process group with SIGWINCH. The emulated
  // screen has to get the same size, or the program's redrawn rows would wrap at the old width.
  if (ioctl(master_, TIOCSWINSZ, &size) != 0) fail_system("TIOCSWINSZ");
}

// Writes on the program's side of the terminal, so the bytes reach the screen like the output of
// another program there. Nothing reads the master until the loop is done, so the text has to fit
// in the terminal's buffer.
void Session::write_terminal(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(slave_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_system("write to the terminal");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  pump(50);
}

termios Session::termios_now() const {
  termios now{};
  if (tcgetattr(slave_, &now) != 0) fail_system("tcgetattr");
  return now;
}

void Session::set_termios(const termios& modes) {
  if (tcsetattr(slave_, TCSANOW, &modes) != 0) fail_system("tcsetattr");
}

bool Session::stopped() {
  if (job_states_ >= 0) {
    // The session leader's reports so far: the last one tells the state now.
    char states[64];
    ssize_t n;
    // Reads all reports that have come in, and only the last letter counts: T, R, T means stopped.
    // Without new reports the earlier answer stands.
    while ((n = ::read(job_states_, states, sizeof states)) > 0) {
      program_stopped_ = states[n - 1] == 'T';
    }
    return program_stopped_;
  }
  // The program is the harness's own child: its stops and continuations come from waitpid,
  // and an end found on the way is kept for reap.
  if (status_ || exit_raw_) return false;
  int raw = 0;
  // Changes are taken one by one until waitpid has no more to tell, so a stop followed by a
  // continuation ends as running.
  while (waitpid(pid_, &raw, WNOHANG | WUNTRACED | WCONTINUED) == pid_) {
    if (WIFSTOPPED(raw) || WIFCONTINUED(raw)) {
      program_stopped_ = WIFSTOPPED(raw);
    } else {
      // waitpid hands out the end of a process only once; without this copy reap could not learn
      // the exit status any more.
      exit_raw_ = raw;
      program_stopped_ = false;
      break;
    }
  }
  return program_stopped_;
}

// Esc is also the first byte of the sequences that terminals send for arrows and other keys. The
// pause keeps the next key typed from being read as the rest of one.
void Session::type_esc(Millis time) {
  type(keys::kEsc);
  pause(time);
}

// Pumps instead of sleeping, so that the program is not held up by a full terminal buffer or an
// unanswered query. The full time passes even if the program ends meanwhile.
void Session::pause(Millis time) {
  auto deadline = Clock::now() + time;
  while (Clock::now() < deadline) {
    pump(std::max(1, remaining_ms(deadline)));
    if (!status_) reap();
  }
}

// Each piece of output starts the quiet time again: with 50 ms of quiet, output after 30 ms moves
// the end to 80 ms. The timeout bounds the whole wait for a program that keeps writing, and the
// caller is not told which of the two ended it.
void Session::settle(Millis quiet, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  auto quiet_until = Clock::now() + quiet;
  while (Clock::now() < deadline && Clock::now() < quiet_until) {
    if (pump(std::max(1, remaining_ms(std::min(quiet_until, deadline))))) {
      quiet_until = Clock::now() + quiet;
    }
    if (reap()) return;
  }
}

void Session::write_stdin(std::string_view bytes) {
  // A mistake in the test, not a failure of the program; it also happens when close_stdin has been
  // called before.
  if (stdin_write_ < 0) throw std::logic_error("standard input is not a pipe");
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(stdin_write_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the program has gone
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The program still reads what is left in the pipe and then finds end of file.
void Session::close_stdin() { close_fd(stdin_write_); }

std::string Session::stdout_bytes() {
  pump(0);
  // A file is read anew on each call, while output through a pipe is gathered by pump. With
  // neither, the result is empty.
  if (stdout_file_) return read_file(*stdout_file_);
  return stdout_buffer_;
}

void Session::feed(const char* bytes, std::size_t length) {
  // The raw bytes are kept beside the screen because escape sequences leave no trace there;
  // diagnostics prints the last of them.
  raw_.append(bytes, length);
  terminal_->feed(bytes, length);
}

// Reads whatever output is there (waiting up to timeout_ms for the first of it). True if any.
bool Session::pump(int timeout_ms) {
  pollfd fds[2] = {{master_, POLLIN, 0}, {stdout_read_, POLLIN, 0}};
  nfds_t count = stdout_read_ >= 0 ? 2 : 1;
  int ready = poll(fds, count, timeout_ms);
  // A timeout and an interrupted poll both count as "no output"; the callers check their own
  // deadlines and come back.
  if (ready <= 0) return false;
  bool any = false;
  char buffer[4096];
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    for (;;) {
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      // The master is non-blocking, so this ends the loop as soon as everything present has been
      // read.
      if (n <= 0) break;
      feed(buffer, static_cast<std::size_t>(n));
      any = true;
    }
  }
  if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
    for (;;) {
      ssize_t n = ::read(stdout_read_, buffer, sizeof buffer);
      if (n == 0) {
        // Closing at end of file takes the pipe out of later polls. Otherwise its hang-up would be
        // reported at once each time, and the waiting loops would spin.
        close_fd(stdout_read_);
        break;
      }
      if (n < 0) break;
      stdout_buffer_.append(buffer, static_cast<std::size_t>(n));
      any = true;
    }
  }
  return any;
}

// After the exit the last output may still be on its way through the pty: read until it stops.
void Session::drain_after_exit() {
  // Stops after the first 100 ms in which nothing arrives.
  while (pump(100)) {
  }
}

// Can be called as often as wanted: it gives false while the program runs, does its work once at
// the end and gives true from then on.
bool Session::reap() {
  if (status_) return true;
  int raw = 0;
  if (exit_raw_) {
    raw = *exit_raw_;
  } else if (waitpid(pid_, &raw, WNOHANG) != pid_) {
    return false;
  }
  status_ = decode_status(raw);
  if (WIFSIGNALED(raw)) killed_by_ = WTERMSIG(raw);
  drain_after_exit();
  // Works after the program's end only because the harness keeps its own descriptor for the
  // terminal open.
  if (tcgetattr(slave_, &termios_after_) != 0) fail_system("tcgetattr");
  return true;
}

bool Session::exited() {
  pump(0);
  return reap();
}

// Leaves the output unread while it waits, so a program that writes more than the terminal's
// buffer holds stays blocked. Once the end is seen, reap still collects what was written.
std::optional<int> Session::wait_exit_unread(Millis timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (reap()) return status_;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

std::optional<int> Session::wait_exit(Millis timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Checked before the deadline, so a program that has already ended is reported even with a
    // timeout of zero.
    if (reap()) return status_;
    if (Clock::now() >= deadline) return std::nullopt;
    // The end of the program does not wake poll, because the terminal stays open here. Slices of
    // at most 20 ms bound the delay until reap notices it.
    pump(std::min(20, std::max(1, remaining_ms(deadline))));
  }
}

::testing::AssertionResult Session::wait_for(const std::function<bool()>& predicate,
                                             std::string_view what, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Takes in what has already arrived, so the predicate never judges a screen older than this
    // round.
    pump(0);
    if (predicate()) return ::testing::AssertionSuccess();
    if (reap()) {
      // reap has just drained the last output, which may be the very text awaited, so the
      // predicate gets another chance.
      if (predicate()) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "the program ended before: " << what << "\n"
                                           << diagnostics();
    }
    if (Clock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "timed out after " << timeout.count() << " ms waiting for: " << what << "\n"
             << diagnostics();
    }
    pump(std::min(20, std::max(1, remaining_ms(deadline))));
  }
}

::testing::AssertionResult Session::wait_for_row(int row, std::string_view text, Millis timeout) {
  // row_trimmed drops trailing blanks, so a prompt that ends in a blank could never match unless
  // the wanted text loses them too.
  std::string want = trim_right(std::string(text));
  return wait_for([&] { return row_trimmed(row) == want; },
                  "row " + std::to_string(row) + " to be \"" + want + "\"", timeout);
}

::testing::AssertionResult Session::wait_for_text(std::string_view text, Millis timeout) {
  std::string want(text);
  return wait_for(
      [&] {
        // Rows are searched one at a time, so text that wraps from one row to the next is not
        // found.
        for (int r = 1; r <= rows_; ++r) {
          if (row_text(r).find(want) != std::string::npos) return true;
        }
        return false;
      },
      "\"" + want + "\" on the screen", timeout);
}

::testing::AssertionResult Session::wait_for_output(std::string_view text, Millis timeout) {
  const std::string want(text);
  return wait_for([&] { return stdout_bytes().find(want) != std::string::npos; },
                  "\"" + want + "\" in the redirected output", timeout);
}

std::u32string Session::cell(int row, int col) const { return terminal_->cell(row, col); }

std::string Session::cell_text(int row, int col) const { return utf8(cell(row, col)); }

std::u32string Session::row_code_points(int row) const {
  std::u32string out;
  // Takes one code point per cell, so index i is always column i + 1; combining marks after the
  // first are left out. This relies on cell returning at least one character even for a blank.
  for (int c = 1; c <= cols_; ++c) out += cell(row, c)[0];
  return out;
}

std::string Session::row_text(int row) const {
  std::string out;
  for (int c = 1; c <= cols_; ++c) out += cell_text(row, c);
  return out;
}

std::string Session::row_trimmed(int row) const { return trim_right(row_text(row)); }

bool Session::row_blank(int row) const { return row_trimmed(row).empty(); }

::testing::AssertionResult Session::row_is(int row, std::string_view text) const {
  std::u32string want = code_points(text);
  std::u32string have = row_code_points(row);
  if (want.size() > have.size()) {
    return ::testing::AssertionFailure()
           << "expected row text wider than the screen: \"" << text << "\"";
  }
  // Padding to the full width makes the check cover the whole row: leftover text to the right of
  // the expected text is a failure.
  want.resize(have.size(), U' ');
  if (want == have) return ::testing::AssertionSuccess();
  // The loop needs no bound: both strings have the same length here and are known to differ.
  std::size_t col = 0;
  while (want[col] == have[col]) ++col;
  return ::testing::AssertionFailure()
         << "row " << row << " differs from column " << col + 1 << " on\n"
         << "  expected: \"" << trim_right(utf8(want)) << "\"\n"
         << "  actual:   \"" << trim_right(utf8(have)) << "\"\n"
         << screen_text();
}

int Session::cursor_row() const { return terminal_->cursor_row(); }
int Session::cursor_col() const { return terminal_->cursor_col(); }
bool Session::cursor_visible() const { return terminal_->cursor_visible(); }
int Session::cursor_shape() const { return terminal_->cursor_shape(); }
int Session::bell_count() const { return terminal_->bell_count(); }

std::vector<std::string> Session::scrolled_off() const {
  std::vector<std::string> rows;
  for (const std::u32string& row : terminal_->scrolled_off()) rows.push_back(utf8(row));
  return rows;
}

std::string Session::screen_text() const {
  std::ostringstream out;
  out << "screen " << cols_ << "x" << rows_ << ", cursor at row " << cursor_row() << " column "
      << cursor_col() << (cursor_visible() ? " (visible)" : " (hidden)") << ":\n";
  std::string rule(static_cast<std::size_t>(cols_), '-');
  out << "    +" << rule << "+\n";
  for (int r = 1; r <= rows_; ++r) {
    out << std::setw(3) << r << " |" << row_text(r) << "|\n";
  }
  out << "    +" << rule << "+\n";
  return out.str();
}

std::string Session::diagnostics() const {
  std::ostringstream out;
  out << screen_text();
  if (status_) {
    out << "exit status " << *status_ << "\n";
  } else {
    out << "still running\n";
  }
  // Only the end of the raw output is shown, to keep a failure message readable after a long run.
  constexpr std::size_t kTail = 3000;
  std::string_view raw(raw_);
  if (raw.size() > kTail) raw = raw.substr(raw.size() - kTail);
  out << "last " << raw.size() << " of " << raw_.size() << " bytes from the pty: " << escaped(raw)
      << "\n";
  if (stdout_read_ >= 0 || !stdout_buffer_.empty()) {
    out << "standard output so far: " << escaped(stdout_buffer_) << "\n";
  }
  return out.str();
}

// ---------------------------------------------------------------------------------------------
// termios

::testing::AssertionResult same_termios(const termios& expected, const termios& actual) {
  std::ostringstream diff;
  auto flag = [&](const char* name, tcflag_t a, tcflag_t b) {
    if (a != b) {
      // Octal matches the way terminal flags are usually written. The exclusive or leaves just the
      // bits that differ: 0105073 and 0105063 give 010.
      diff << "  " << name << ": before 0" << std::oct << a << ", after 0" << b << std::dec
           << " (changed bits 0" << std::oct << (a ^ b) << std::dec << ")\n";
    }
  };
  flag("c_iflag", expected.c_iflag, actual.c_iflag);
  flag("c_oflag", expected.c_oflag, actual.c_oflag);
  flag("c_cflag", expected.c_cflag, actual.c_cflag);
  flag("c_lflag", expected.c_lflag, actual.c_lflag);
  // Control characters are compared slot by slot. Line speeds are not compared as separate fields.
  for (std::size_t i = 0; i < NCCS; ++i) {
    if (expected.c_cc[i] != actual.c_cc[i]) {
      diff << "  c_cc[" << i << "]: before " << int{expected.c_cc[i]} << ", after "
           << int{actual.c_cc[i]} << "\n";
    }
  }
  if (diff.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "terminal settings differ:\n" << diff.str();
}

// ---------------------------------------------------------------------------------------------
// The program's screens

namespace screens {
namespace {

// Builds the full 70 columns: 9 blanks, the left edge, an interior padded to 59 columns and the
// right edge. An interior that is too long is an error in the expected text, hence the exception
// and not a test failure.
std::u32string box_row(char32_t left, std::u32string_view interior, char32_t right) {
  std::u32string inner(interior);
  if (inner.size() > kInterior) throw std::logic_error("interior wider than the box");
  inner.resize(kInterior, U' ');
  return std::u32string(9, U' ') + left + inner + right;
}

// The box row itself (70 characters); anything after it must be blank.
::testing::AssertionResult split_row(std::u32string_view row, std::u32string& box) {
  // Accepts both an 80-column screen row and the bare 70 characters of redirected output. The box
  // is stored before the rest is checked.
  if (row.size() < kBoxWidth) {
    return ::testing::AssertionFailure()
           << "row is " << row.size() << " characters, not 70: \"" << utf8(row) << "\"";
  }
  box = std::u32string(row.substr(0, kBoxWidth));
  for (std::size_t i = kBoxWidth; i < row.size(); ++i) {
    if (row[i] != U' ') {
      return ::testing::AssertionFailure()
             << "text after column 70 (column " << i + 1 << "): \"" << utf8(row) << "\"";
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult compare(const std::u32string& want, const std::u32string& have,
                                   const std::string& name) {
  // The strings may differ in length; the search for the first difference then stops at the end of
  // the shorter one.
  if (want == have) return ::testing::AssertionSuccess();
  std::size_t col = 0;
  while (col < want.size() && col < have.size() && want[col] == have[col]) ++col;
  return ::testing::AssertionFailure() << name << " differs from column " << col + 1 << " on\n"
                                       << "  expected: \"" << utf8(want) << "\"\n"
                                       << "  actual:   \"" << utf8(have) << "\"";
}

struct Cp437Glyph {
  unsigned char byte;
  char32_t code_point;
};
// Serves both directions of conversion, so each byte and each character may appear only once. A
// new frame character must be added here before expected text can use it.
constexpr Cp437Glyph kBoxGlyphs[] = {
    {0xC9, U'╔'}, {0xCD, U'═'}, {0xBB, U'╗'}, {0xBA, U'║'}, {0xC7, U'╟'},
    {0xC4, U'─'}, {0xC8, U'╚'}, {0xBC, U'╝'}, {0xD3, U'╙'}, {0xBD, U'╜'},
};

}  // namespace

// Rows count from 1. A number outside the menu and a row of free text both give nullopt, so a
// caller that dereferences the result must know that the row is fixed.
std::optional<std::u32string> fixed_menu_row(int n) {
  if (n < 1 || n > static_cast<int>(kMenuRows.size())) return std::nullopt;
  const BoxRow& row = kMenuRows[static_cast<std::size_t>(n - 1)];
  if (!row.fixed) return std::nullopt;
  return from_cp437(box_row(row));
}

::testing::AssertionResult is_menu_row(std::u32string_view row, int n) {
  std::u32string box;
  if (auto split = split_row(row, box); !split) return split << " (menu row " << n << ")";
  // A row with fixed text must match in every column; the checks below are for rows whose wording
  // is left open.
  if (auto fixed = fixed_menu_row(n)) return compare(*fixed, box, "menu row " + std::to_string(n));
  std::u32string frame = box_row(U'║', U"", U'║');
  // Indexes 9 and 69 are the two vertical bars, columns 10 and 70. Indexes 0 and 8 are the outer
  // blanks of the left margin, and the loop below checks all nine.
  for (std::size_t i : {std::size_t{0}, std::size_t{8}, std::size_t{9}, kBoxWidth - 1}) {
    if (box[i] != frame[i]) {
      return ::testing::AssertionFailure() << "menu row " << n << " has no frame at column "
                                           << i + 1 << ": \"" << utf8(box) << "\"";
    }
  }
  for (std::size_t i = 0; i < 9; ++i) {
    if (box[i] != U' ') {
      return ::testing::AssertionFailure()
             << "menu row " << n << " does not start with 9 blanks: \"" << utf8(box) << "\"";
    }
  }
  // On these rows column 11, the first inside the box, must be blank and column 12 must not be.
  if (n >= 17 && n <= 20 && (box[10] != U' ' || box[11] == U' ')) {
    return ::testing::AssertionFailure()
           << "menu row " << n << " is not one blank and then text inside the box: \"" << utf8(box)
           << "\"";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult is_header_row(std::u32string_view row, int n) {
  // The header repeats the first four menu rows and differs only in its closing row.
  if (n < 5) return is_menu_row(row, n);
  std::u32string box;
  if (auto split = split_row(row, box); !split) return split << " (header row 5)";
  return compare(from_cp437(box_row(kHeaderClosingRow)), box, "header row 5");
}

::testing::AssertionResult menu_row_shown(const Session& session, int screen_row, int n) {
  auto result = is_menu_row(session.row_code_points(screen_row), n);
  // The screen dump is added only on failure, so successful checks do not pay for it.
  if (!result) result << "\n(screen row " << screen_row << ")\n" << session.screen_text();
  return result;
}

::testing::AssertionResult header_row_shown(const Session& session, int screen_row, int n) {
  auto result = is_header_row(session.row_code_points(screen_row), n);
  if (!result) result << "\n(screen row " << screen_row << ")\n" << session.screen_text();
  return result;
}

std::string to_cp437(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      continue;
    }
    auto glyph = std::find_if(std::begin(kBoxGlyphs), std::end(kBoxGlyphs),
                              [c](const Cp437Glyph& g) { return g.code_point == c; });
    // This direction converts expected text, so an unknown character is a gap in the table and not
    // a fault of the program.
    if (glyph == std::end(kBoxGlyphs)) throw std::logic_error("no code page 437 byte known");
    out += static_cast<char>(glyph->byte);
  }
  return out;
}

std::u32string from_cp437(std::string_view bytes) {
  std::u32string out;
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7F) {
      out += b;
      continue;
    }
    auto glyph = std::find_if(std::begin(kBoxGlyphs), std::end(kBoxGlyphs),
                              [b](const Cp437Glyph& g) { return g.byte == b; });
    // Here the bytes come from the program: an unknown one becomes the replacement character and
    // shows up as a difference, instead of ending the test with an exception.
    out += glyph == std::end(kBoxGlyphs) ? U'\uFFFD' : glyph->code_point;
  }
  return out;
}

}  // namespace screens

// ---------------------------------------------------------------------------------------------
// A run without any terminal

PlainRun run_without_terminal(std::string_view input, PlainOptions options) {
  ignore_sigpipe();
  std::optional<TempDir> temp;
  // The temporary directory lasts until this function returns, so a caller who wants to look at
  // files afterwards has to pass a directory.
  if (options.dir.empty()) {
    temp.emplace();
    options.dir = temp->path();
  }
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int in_fd = -1;
  int out_fd = -1;
  if (options.stdin_file) {
    in_fd = ::open(options.stdin_file->c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) fail_system("open " + options.stdin_file->string());
  } else {
    if (!testing_support::open_pipe(in_pipe)) fail_system("pipe");
    in_fd = in_pipe[0];
  }
  if (options.stdout_file) {
    out_fd = ::open(options.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0) fail_system("open " + options.stdout_file->string());
  } else {
    if (!testing_support::open_pipe(out_pipe)) fail_system("pipe");
    out_fd = out_pipe[1];
  }
  if (!testing_support::open_pipe(err_pipe)) fail_system("pipe");

  ExecArgs exec(options.binary.empty() ? binary_path() : options.binary, {}, options.env);
  std::string dir = options.dir.string();
  int err_fd = err_pipe[1];
  const std::optional<rlimit> address_space = address_space_rlimit(options.address_space_limit);
  pid_t pid = fork();
  if (pid < 0) fail_system("fork");
  if (pid == 0) {
    setsid();  // a new session without a controlling terminal
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (int fd : options.closed_fds) ::close(fd);
    if (address_space && setrlimit(RLIMIT_AS, &*address_space) != 0) _exit(126);
    exec_child(dir.c_str(), exec);
  }
  // With a pipe, in_fd is the same descriptor as in_pipe[0], which the next line closes; only a
  // file is closed here. The output side below makes the same distinction.
  if (in_pipe[1] < 0) close_fd(in_fd);
  close_fd(in_pipe[0]);
  if (out_pipe[1] >= 0) {
    close_fd(out_pipe[1]);
  } else {
    close_fd(out_fd);
  }
  // As long as a writing end stayed open here, reading would never reach end of file and the loop
  // below would run until the timeout.
  close_fd(err_pipe[1]);

  int to_child = in_pipe[1];
  int from_out = out_pipe[0];
  int from_err = err_pipe[0];
  // A blocking write of a long input could wait for the program while the program waits for its
  // output to be read. This way a write takes only what fits and the loop goes on reading.
  if (to_child >= 0) set_nonblocking(to_child);
  PlainRun run;
  std::size_t written = 0;
  // With nothing to send, the program gets end of file at once.
  if (to_child >= 0 && input.empty()) close_fd(to_child);
  auto deadline = Clock::now() + options.timeout;
  bool timed_out = false;
  while (to_child >= 0 || from_out >= 0 || from_err >= 0) {
    if (Clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    // Points back from each poll slot to the variable it came from, so that close_fd sets that
    // variable to -1 and the stream drops out of the next round.
    int* owners[3];
    if (to_child >= 0) {
      fds[n] = {to_child, POLLOUT, 0};
      owners[n++] = &to_child;
    }
    if (from_out >= 0) {
      fds[n] = {from_out, POLLIN, 0};
      owners[n++] = &from_out;
    }
    if (from_err >= 0) {
      fds[n] = {from_err, POLLIN, 0};
      owners[n++] = &from_err;
    }
    if (poll(fds, n, std::min(50, std::max(1, remaining_ms(deadline)))) <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      int& fd = *owners[i];
      if (&fd == &to_child) {
        ssize_t w = ::write(fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // The program no longer reads, so the rest of the input is dropped, but its output is
        // still collected.
        if (w < 0 && errno != EAGAIN && errno != EINTR) close_fd(fd);
        if (written == input.size()) close_fd(fd);
      } else {
        char buffer[4096];
        // One read per poll: these descriptors are blocking, so a second read could hang when no
        // more data has come.
        ssize_t r = ::read(fd, buffer, sizeof buffer);
        if (r > 0) {
          (&fd == &from_out ? run.out : run.err).append(buffer, static_cast<std::size_t>(r));
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          close_fd(fd);
        }
      }
    }
  }
  close_fd(to_child);
  close_fd(from_out);
  close_fd(from_err);
  int raw = 0;
  if (timed_out) {
    // Give it a last moment to end by itself, then stop it.
    for (int i = 0; i < 20 && waitpid(pid, &raw, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    // If the loop above has already reaped the program, this call fails instead of returning 0,
    // and raw still holds the status found there.
    if (waitpid(pid, &raw, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      // The empty status tells the caller that the program had to be killed; the output gathered
      // so far is still returned.
      return run;
    }
    run.status = decode_status(raw);
  } else {
    // Both output pipes have closed: the program has ended or is about to.
    auto end_deadline = Clock::now() + options.timeout;
    pid_t r = 0;
    // A program can close its outputs and keep running, so this wait has a limit of its own. Past
    // it the program is killed and the status stays empty.
    while ((r = waitpid(pid, &raw, WNOHANG)) == 0 && Clock::now() < end_deadline) {
      std::this_thread::sleep_for(2ms);
    }
    if (r == pid) {
      run.status = decode_status(raw);
    } else {
      ::kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
    }
  }
  if (options.stdout_file) run.out = read_file(*options.stdout_file);
  return run;
}

// The program drops keys typed before its wait begins, and its text may appear shortly before that
// moment. A single key could be lost, so one is typed every 100 ms, up to 40 times, until the
// program ends. nullopt means that the text or the end did not come.
std::optional<int> answer_key_wait(Session& session) {
  if (!session.wait_for_text(screens::kHitAnyKey)) return std::nullopt;
  for (int i = 0; i < 40; ++i) {
    session.type("k");
    if (auto status = session.wait_exit(100ms)) return status;
  }
  return session.wait_exit();
}

::testing::AssertionResult wait_for_file_to_grow(Session& session,
                                                 const std::filesystem::path& file,
                                                 Millis timeout) {
  return session.wait_for(
      [&] {
        std::error_code error;
        // The form with an error code lets a file that does not exist yet count as "not grown"
        // instead of throwing.
        const auto size = std::filesystem::file_size(file, error);
        return !error && size > 0;
      },
      "the file " + file.string() + " to grow", timeout);
}

::testing::AssertionResult answer_dialogue(Session& session, std::string_view input_name,
                                           std::string_view output_name) {
  // Each answer is typed only after its prompt has appeared. The function returns right after the
  // output name is typed, so the caller has to wait for whatever the program does next.
  const auto shown = [&](const std::string& prompt) {
    return session.output_redirected() ? session.wait_for_output(prompt)
                                       : session.wait_for_text(prompt);
  };
  if (auto ready = shown(trimmed(screens::kSelectionPrompt)); !ready) return ready;
  session.type("1\r");
  if (auto ready = shown(std::string(screens::kInputPrompt) + "?"); !ready) return ready;
  session.type(std::string(input_name) + "\r");
  if (auto ready = shown(std::string(screens::kOutputPrompt) + "?"); !ready) return ready;
  session.type(std::string(output_name) + "\r");
  return ::testing::AssertionSuccess();
}

}  // namespace morvanel::e2e
