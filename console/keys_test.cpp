/*
 * Feeds the key sources known input and compares the keys they give, order included, with expected
 * lists. Input arrives through a real pipe, through a pseudo terminal, or through a scripted host
 * that replays reads and pauses without real time. Tests put the input in place before they read,
 * because a read blocks until a key is there; the one that blocks on purpose is woken by a signal
 * from a second thread. The end of a terminal shows as a thrown ProgramEnd, that of a stream as a
 * key.
 */
#include "console/keys.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/terminal_host.h"
#include "failures/failures.h"
#include "tests/pseudo_terminal.h"

namespace morvanel {
namespace {

// Takes an int so that character literals and codes up to 255 fit alike: b('a') is the byte key
// 97.
Key b(int code) { return Key{KeyKind::byte, static_cast<std::uint8_t>(code)}; }
// Differs from b of the same code in kind alone, which is enough for the defaulted comparison:
// ch(0x0D) is the glyph, b(0x0D) is Enter.
Key ch(int code) { return Key{KeyKind::character, static_cast<std::uint8_t>(code)}; }
// The byte is 0 and is compared too, so an extended key that carried a leftover byte would not
// match.
Key k(KeyKind kind) { return Key{kind, 0}; }
Key f(int n) { return Key{KeyKind::function, static_cast<std::uint8_t>(n)}; }

// A pipe standing in for the terminal: the test writes what the terminal would send.
class Pipe {
 public:
  // Throws on failure because the fatal gtest assertions return from the enclosing function and
  // cannot be used in a constructor.
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_end = fds[0];
    write_end = fds[1];
  }
  // The tests declare the pipe before the source that reads it, so the source is destroyed first
  // and its descriptor stays open for its whole life.
  ~Pipe() {
    ::close(read_end);
    close_writer();
  }
  // The strings sent are far smaller than a pipe's buffer, so the write returns without a reader.
  // A failed assertion leaves only this function; the test itself runs on.
  void send(const std::string& bytes) const {
    ASSERT_EQ(::write(write_end, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Closing the only write end is what lets the reader meet end of file. The -1 lets the
  // destructor call this again after a test has closed the writer itself.
  void close_writer() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  int read_end = -1;
  int write_end = -1;
};

// Asks before each read, so it stops when the input is used up instead of blocking. The scripted
// tests count their reads instead, since their host still reports itself readable after its last
// step.
std::vector<Key> read_all(KeySource& source) {
  std::vector<Key> keys;
  while (source.key_waiting()) keys.push_back(source.read_key());
  return keys;
}

// Writes each key as (kind,byte) in numbers for failure messages: b('a') gives (0,97) and f(1)
// gives (19,1), the kind being its position in KeyKind.
std::string describe(const std::vector<Key>& keys) {
  std::string out;
  for (const Key& key : keys) {
    out.append(1, '(').append(std::to_string(static_cast<int>(key.kind))).append(1, ',');
    out.append(std::to_string(key.byte)).append(1, ')');
  }
  return out;
}

// The bytes are a std::string because input may hold a zero byte; such a case gives a length, as a
// plain literal would end at the zero.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<Key> keys;
};

TEST(TerminalKeySource, DecodesTheSequencesOfCommonTerminals) {
  // Each sequence must give exactly one key, so a decoder that stops too early shows up as extra
  // plain keys. In "broken UTF-8", 0xFF is one unmappable key; 0xC3 followed by q is another, with
  // q given back as its own key; the overlong E0 80 80 and the surrogate ED A0 80 are one each,
  // not three. Ctrl with the up arrow decodes to "other" because KeyKind has no entry for it.
  const Case cases[] = {
      {"plain bytes", "a\r\x03\x14", {b('a'), b(13), b(3), b(20)}},
      {"backspace", std::string("\x7f\x08", 2), {b(8), b(8)}},
      {"nul", std::string(1, '\0'), {b(0)}},
      {"CSI arrows",
       "\x1b[A\x1b[B\x1b[C\x1b[D",
       {k(KeyKind::up), k(KeyKind::down), k(KeyKind::right), k(KeyKind::left)}},
      {"SS3 arrows",
       "\x1bOA\x1bOB\x1bOC\x1bOD",
       {k(KeyKind::up), k(KeyKind::down), k(KeyKind::right), k(KeyKind::left)}},
      {"home and end",
       "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[7~\x1b[4~\x1b[8~",
       {k(KeyKind::home), k(KeyKind::end), k(KeyKind::home), k(KeyKind::end), k(KeyKind::home),
        k(KeyKind::home), k(KeyKind::end), k(KeyKind::end)}},
      {"editing keys",
       "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {k(KeyKind::insert), k(KeyKind::del), k(KeyKind::page_up), k(KeyKind::page_down)}},
      {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {f(1), f(2), f(3), f(4)}},
      {"F1-F12 VT220",
       "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~\x1b[17~\x1b[18~\x1b[19~"
       "\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(8), f(9), f(10), f(11), f(12)}},
      {"F1-F5 Linux console",
       "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {f(1), f(2), f(3), f(4), f(5)}},
      {"xterm Ctrl",
       "\x1b[1;5D\x1b[1;5C\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~",
       {k(KeyKind::ctrl_left), k(KeyKind::ctrl_right), k(KeyKind::ctrl_home), k(KeyKind::ctrl_end),
        k(KeyKind::ctrl_page_up), k(KeyKind::ctrl_page_down)}},
      {"rxvt Ctrl",
       "\x1bOd\x1bOc\x1bOa\x1bOb\x1b[7^\x1b[8^\x1b[5^\x1b[6^\x1b[2^\x1b[3^",
       {k(KeyKind::ctrl_left), k(KeyKind::ctrl_right), k(KeyKind::other), k(KeyKind::other),
        k(KeyKind::ctrl_home), k(KeyKind::ctrl_end), k(KeyKind::ctrl_page_up),
        k(KeyKind::ctrl_page_down), k(KeyKind::other), k(KeyKind::other)}},
      {"old xterm Ctrl", "\x1b[5D\x1bO5C", {k(KeyKind::ctrl_left), k(KeyKind::ctrl_right)}},
      {"shift tab", "\x1b[Z", {k(KeyKind::shift_tab)}},
      {"other modifiers",
       "\x1b[1;2D\x1b[1;3A\x1b[1;5A\x1b[3;5~\x1b[1;2P\x1b[15;2~\x1b[7$",
       {k(KeyKind::other), k(KeyKind::other), k(KeyKind::other), k(KeyKind::other),
        k(KeyKind::other), k(KeyKind::other), k(KeyKind::other)}},
      {"alt", "\x1bx\x1b\xc3\xa9z", {k(KeyKind::other), k(KeyKind::other), b('z')}},
      {"alt with an extended key", "\x1b\x1b[A.", {k(KeyKind::other), b('.')}},
      {"unknown sequences are consumed whole",
       "\x1b[99~\x1b[?1;2c\x1b[200~p\x1b[201~\x1b[[Z\x1bOz",
       {k(KeyKind::other), k(KeyKind::other), k(KeyKind::other), b('p'), k(KeyKind::other),
        k(KeyKind::other), k(KeyKind::other)}},
      {"a broken sequence gives back the byte that broke it",
       "\x1b[1\r",
       {k(KeyKind::other), b(13)}},
      {"keypad in application mode", "\x1bOM\x1bOp\x1bOy\x1bOk", {b(13), b('0'), b('9'), b('+')}},
      {"UTF-8 in code page 437",
       "\xc3\xa9\xe2\x95\x94\xc2\xa0\xe2\x98\xba",
       {ch(0x82), ch(0xC9), ch(0xFF), ch(0x01)}},
      {"characters that share their byte with a key stay characters",
       "§♪←¶♥◘○◙⌂",
       {ch(0x15), ch(0x0D), ch(0x1B), ch(0x14), ch(0x03), ch(0x08), ch(0x09), ch(0x0A), ch(0x7F)}},
      {"the bytes of those keys stay keys",
       "\x15\r\x1b[A\x14\x03\t\n",
       {b(0x15), b(0x0D), k(KeyKind::up), b(0x14), b(0x03), b(0x09), b(0x0A)}},
      {"UTF-8 outside it",
       "\xe2\x82\xac\xf0\x9f\x98\x80\xc2\x85",
       {k(KeyKind::unmappable), k(KeyKind::unmappable), k(KeyKind::unmappable)}},
      {"broken UTF-8",
       "\xff\xc3q\xe0\x80\x80\xed\xa0\x80",
       {k(KeyKind::unmappable), k(KeyKind::unmappable), b('q'), k(KeyKind::unmappable),
        k(KeyKind::unmappable)}},
  };
  for (const Case& c : cases) {
    // A fresh pipe and source for each case keep undecoded bytes of one from reaching the next.
    Pipe pipe;
    TerminalKeySource source(pipe.read_end);
    // Has to come before read_all, which returns an empty list if nothing is waiting yet.
    pipe.send(c.bytes);
    const std::vector<Key> keys = read_all(source);
    EXPECT_EQ(keys, c.keys) << c.name << ": got " << describe(keys);
  }
}

TEST(TerminalKeySource, EscAloneIsTheEscKey) {
  Pipe pipe;
  TerminalKeySource source(pipe.read_end);
  // The writer stays open and silent, so the source can settle on Esc only when its wait for a
  // following byte runs out.
  pipe.send("\x1b");
  EXPECT_EQ(source.read_key(), b(27));
  pipe.send("\x1b\x1b");
  EXPECT_EQ(source.read_key(), b(27));
  // The pipe is empty by now; the second Esc is held inside the source, and key_waiting has to
  // report it all the same.
  EXPECT_TRUE(source.key_waiting());
  EXPECT_EQ(source.read_key(), b(27));
  pipe.send("\x1b[");  // Alt+[ : no final byte follows
  EXPECT_EQ(source.read_key(), k(KeyKind::other));
  // A letter would complete a sequence begun by Esc [, so getting it as a plain key shows that the
  // unfinished one was closed and not kept open.
  pipe.send("a");
  EXPECT_EQ(source.read_key(), b('a'));
}

TEST(TerminalKeySource, WaitHookRunsBeforeBlocking) {
  Pipe pipe;
  int waits = 0;
  TerminalKeySource source(pipe.read_end, [&] { ++waits; });
  pipe.send("ab");
  EXPECT_EQ(source.read_key(), b('a'));
  EXPECT_EQ(source.read_key(), b('b'));  // already read: no wait
  // The hook belongs to the first read, which found nothing buffered; that read took both bytes,
  // so the second had no need to wait.
  EXPECT_EQ(waits, 1);
}

TEST(TerminalKeySource, DiscardDropsTypeAhead) {
  Pipe pipe;
  TerminalKeySource source(pipe.read_end);
  pipe.send("abc\x1b[A");
  EXPECT_EQ(source.read_key(), b('a'));  // "bc" and the arrow are read already
  // These bytes are still in the pipe while the earlier ones sit in the source's buffer, so the
  // discard has to empty both places.
  pipe.send("def");
  source.discard_type_ahead();
  EXPECT_FALSE(source.key_waiting());
  pipe.send("z");
  EXPECT_EQ(source.read_key(), b('z'));
}

TEST(TerminalKeySource, TerminalGoingAwayEndsTheProgram) {
  Pipe pipe;
  TerminalKeySource source(pipe.read_end);
  pipe.send("x");
  pipe.close_writer();
  // Bytes written before the close are still delivered; the end is met only after them.
  EXPECT_EQ(source.read_key(), b('x'));
  // The second round checks that the end is lasting: another read throws again and neither blocks
  // nor gives a key.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      source.read_key();
      ADD_FAILURE() << "read_key returned after the end";
    } catch (const ProgramEnd& e) {
      EXPECT_EQ(e.kind, EndKind::signal);
      EXPECT_EQ(e.signal, SIGHUP);
    }
  }
}

TEST(TerminalKeySource, StopSignalDuringTheWaitEndsTheProgram) {
  install_break_handling();
  Pipe pipe;
  TerminalKeySource source(pipe.read_end);
  // A signal caught before the wait is acted on at once.
  ::raise(SIGTERM);
  // The pipe is empty and open, so without the check for noted signals this read would block for
  // good.
  try {
    source.read_key();
    ADD_FAILURE() << "read_key ignored SIGTERM";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.signal, SIGTERM);
  }
  // The first ending signal is the run's end: the next is caught in a run of its own.
  restore_break_handling();
  install_break_handling();
  // A signal caught while blocked interrupts the wait.
  const pthread_t reader = pthread_self();
  // Aimed at the reading thread with pthread_kill, since a signal sent to the whole process could
  // be delivered to this helper thread and leave the blocked wait undisturbed. The delay gives the
  // reader time to start waiting.
  std::thread stopper([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pthread_kill(reader, SIGQUIT);
  });
  try {
    source.read_key();
    ADD_FAILURE() << "read_key ignored SIGQUIT";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.signal, SIGQUIT);
  }
  // Joined before the handling is restored, so SIGQUIT cannot arrive under its default action,
  // which ends the process. A std::thread destroyed while still joinable would call
  // std::terminate.
  stopper.join();
  restore_break_handling();
}

// The host's wait watches any descriptor it may be given, also one numbered past what select can
// watch (FD_SETSIZE), and ends as the terminal's end on one that is not open.
TEST(TerminalHostWait, AnyOpenDescriptorAndOneThatIsNot) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // An fd_set covers descriptors 0 to FD_SETSIZE - 1, so with a size of 1024 this is 1032, well
  // outside it.
  const int high = FD_SETSIZE + 8;
  // The limit is one more than the highest descriptor allowed: a limit of 1032 permits 1031 at
  // most, hence "less than or equal" here and the + 1 below.
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max <= static_cast<rlim_t>(high)) {
    GTEST_SKIP() << "no descriptor past FD_SETSIZE may be opened here";
  }
  rlimit raised = before;
  // Raises the soft limit only where it is too low, and never lowers it.
  if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur <= static_cast<rlim_t>(high)) {
    raised.rlim_cur = static_cast<rlim_t>(high) + 1;
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  Pipe pipe;
  // The duplicate refers to the same pipe, so both numbers must give the same answers.
  ASSERT_EQ(::dup2(pipe.read_end, high), high);
  using Wait = TerminalHost::Wait;
  TerminalHost& host = terminal_host();
  for (const int fd : {pipe.read_end, high}) EXPECT_EQ(host.wait_for_bytes(fd, 20), Wait::timed_out);
  pipe.send("x");
  // Waiting does not consume the byte, so the second descriptor still sees it and the wait without
  // limit returns.
  for (const int fd : {pipe.read_end, high}) EXPECT_EQ(host.wait_for_bytes(fd, -1), Wait::bytes);
  ::close(high);
  // No time limit is given, so a host that did not notice the closed descriptor would hang here.
  EXPECT_EQ(host.wait_for_bytes(high, -1), Wait::gone);
  // The limit holds for the whole process, so it is put back for the tests that follow.
  setrlimit(RLIMIT_NOFILE, &before);
}

// Keys typed while the terminal was in line mode (before the start, or while stopped) wait in its
// queue with each Enter turned into a line feed; in raw mode a line feed is Ctrl+J again.
TEST(TerminalKeySource, BytesTypedInLineModeAreReadAsTyped) {
  int master = -1, slave = -1;
  ASSERT_TRUE(testing_support::open_pseudo_terminal(master, slave));
  termios line_mode;
  ASSERT_EQ(tcgetattr(slave, &line_mode), 0);
  // The test means something only if the terminal starts in line mode and turns carriage returns
  // into line feeds; these two checks make sure of that.
  ASSERT_NE(line_mode.c_lflag & ICANON, 0u);
  ASSERT_NE(line_mode.c_iflag & ICRNL, 0u);
  ASSERT_EQ(::write(master, "1\rab\r", 5), 5);  // typed ahead: the line discipline holds "1\nab\n"
  termios raw = line_mode;
  // With ICRNL off, a carriage return typed from now on arrives as 13. Bytes already translated
  // stay as they are in the queue.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                        ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // A read returns as soon as one byte is there, with no timer of the terminal's own.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_oflag = line_mode.c_oflag;
  // TCSADRAIN keeps unread input; TCSAFLUSH would throw away the five bytes this test is about.
  ASSERT_EQ(tcsetattr(slave, TCSADRAIN, &raw), 0);
  TerminalKeySource source(slave);
  // Must run between the mode change and the next write. Five bytes are waiting here; after that
  // write there would be seven, and the raw line feed would be read as Enter.
  source.note_line_mode_bytes();
  ASSERT_EQ(::write(master, "\n\r", 2), 2);  // typed in raw mode
  EXPECT_EQ(source.read_key(), b('1'));
  EXPECT_EQ(source.read_key(), b(13));
  EXPECT_EQ(source.read_key(), b('a'));
  EXPECT_EQ(source.read_key(), b('b'));
  EXPECT_EQ(source.read_key(), b(13));
  // The sixth byte is a line feed like the fifth, but lies past the five counted, so it stays
  // Ctrl+J.
  EXPECT_EQ(source.read_key(), b(10));
  EXPECT_EQ(source.read_key(), b(13));
  ::close(master);
  ::close(slave);
}

// A terminal played from a script: each step is one read's bytes, a quiet spell (a wait with a
// time limit runs out; a wait without one sleeps through it), or the terminal gone. After the last
// step the terminal has hung up: the wait returns and the read fails.
class ScriptedTerminal : public TerminalHost {
 public:
  struct Step {
    enum Kind { bytes, quiet, gone } kind;
    std::string text;
  };
  ScriptedTerminal(std::vector<Step> steps, std::size_t typed_in_line_mode = 0)
      : steps_(std::move(steps)), typed_in_line_mode_(typed_in_line_mode) {}

  // Reports a step of bytes without consuming it; read_bytes does that. A gone step is not passed
  // either, so the terminal stays gone on later calls.
  Wait wait_for_bytes(HostStream, int timeout_ms) override {
    for (;;) {
      // Past the script the wait succeeds and the read then fails, so a hang-up reaches the source
      // by a different path than a gone step.
      if (next_ == steps_.size()) return Wait::bytes;
      switch (steps_[next_].kind) {
        case Step::bytes:
          return Wait::bytes;
        case Step::gone:
          return Wait::gone;
        case Step::quiet:
          // A quiet step is used up either way. With quiet, quiet, bytes ahead, a wait without
          // limit passes both and returns bytes, while waits with a limit time out twice first.
          ++next_;
          if (timeout_ms >= 0) return Wait::timed_out;
      }
    }
  }
  // Hands over one step per call, so the script decides where reads split. The text is appended,
  // leaving what the caller already holds in place.
  bool read_bytes(HostStream, std::string& into) override {
    if (next_ == steps_.size() || steps_[next_].kind != Step::bytes) return false;
    into += steps_[next_++].text;
    return true;
  }
  bool readable_now(HostStream) override {
    // Gone and the end of the script count as readable, because a read there would fail at once
    // and not block.
    return next_ == steps_.size() || steps_[next_].kind != Step::quiet;
  }
  // A fixed answer given to the constructor, independent of the steps, so a test can place the
  // count in the middle of the script.
  std::size_t bytes_waiting(HostStream) override { return typed_in_line_mode_; }
  void discard_type_ahead(HostStream) override {
    while (next_ < steps_.size() && steps_[next_].kind == Step::bytes) ++next_;
  }
  // The rest is not asked of a key source.
  void claim_standard_streams() override {}
  HostStream standard_input() override { return 0; }
  HostStream standard_output() override { return 1; }
  bool is_terminal(HostStream) override { return true; }
  HostStream open_controlling_terminal() override { return kNoStream; }
  bool same_terminal(HostStream, HostStream) override { return true; }
  std::unique_ptr<SavedModes> enter_raw_mode(HostStream) override { return nullptr; }
  void leave_raw_mode(HostStream, const SavedModes&) override {}
  void take_raw_mode_again(HostStream, const SavedModes&) override {}
  void write_all(HostStream, std::string_view) override {}
  std::optional<TerminalSize> size(HostStream) override { return std::nullopt; }
  void pause(int) override {}

 private:
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::size_t typed_in_line_mode_;
};

using Step = ScriptedTerminal::Step;
Step bytes(std::string text) { return Step{Step::bytes, std::move(text)}; }
// Takes no real time: the wait reports its limit as run out at once, whatever that limit is.
const Step kQuiet{Step::quiet, {}};

// Where the bytes of one key are split between reads, and where the terminal falls quiet in the
// middle of one, decides the keys: a quiet ends a sequence, a split between reads does not.
TEST(TerminalKeySource, KeysFollowFromTheReadsAndTheQuietsBetweenThem) {
  struct ScriptCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Key> keys;
  };
  // The first two cases differ in the quiet: after it, Esc stands alone and "[A" is two plain
  // keys, while reads that follow one another without a quiet join into one sequence. In the
  // broken character, 0xC3 and the late 0xA9 are unmappable each on its own. The literal "\xa9"
  // "a" is in two parts because a hex escape would take in the a as another digit.
  const ScriptCase cases[] = {
      {"Esc, a quiet, then what looks like the rest of a sequence",
       {bytes("\x1b"), kQuiet, bytes("[A")},
       {b(27), b('['), b('A')}},
      {"a sequence split over several reads",
       {bytes("\x1b"), bytes("["), bytes("1;"), bytes("5"), bytes("D"), bytes("\x1bO"), bytes("P")},
       {k(KeyKind::ctrl_left), f(1)}},
      {"a quiet inside a sequence ends it",
       {bytes("\x1b[1"), kQuiet, bytes("A")},
       {k(KeyKind::other), b('A')}},
      {"Esc Esc and a quiet are two Esc keys",
       {bytes("\x1b\x1b"), kQuiet, bytes("[A")},
       {b(27), b(27), b('['), b('A')}},
      {"Esc Esc with a sequence in the next read is Alt with that key",
       {bytes("\x1b\x1b"), bytes("[A"), bytes("x")},
       {k(KeyKind::other), b('x')}},
      {"UTF-8 split over several reads",
       {bytes("\xe2"), bytes("\x95"), bytes("\x94"), bytes("\xc3"), bytes("\xa9")},
       {ch(0xC9), ch(0x82)}},
      {"a quiet inside UTF-8 breaks the character",
       {bytes("\xc3"), kQuiet, bytes("\xa9" "a")},
       {k(KeyKind::unmappable), k(KeyKind::unmappable), b('a')}},
      {"a quiet before a key is only a pause",
       {kQuiet, bytes("a"), kQuiet, kQuiet, bytes("\x1b[B")},
       {b('a'), k(KeyKind::down)}},
  };
  for (const ScriptCase& c : cases) {
    ScriptedTerminal terminal(c.steps);
    TerminalKeySource source(terminal, 0);
    std::vector<Key> keys;
    // Reads exactly as many keys as expected; one more would run off the script and throw
    // ProgramEnd.
    for (std::size_t i = 0; i < c.keys.size(); ++i) keys.push_back(source.read_key());
    EXPECT_EQ(keys, c.keys) << c.name << ": got " << describe(keys);
  }
}

// A terminal that hangs up or goes away in the middle of a key ends the program; it gives no key.
TEST(TerminalKeySource, ATerminalGoneInsideAKeyEndsTheProgram) {
  // The first and third scripts simply run out, so the wait returns and the read fails; the others
  // report gone from the wait. Esc followed by a quiet is the Esc key, but Esc followed by gone
  // must give no key.
  const std::vector<Step> scripts[] = {
      {bytes("\x1b[")},
      {bytes("\x1b["), Step{Step::gone, {}}},
      {bytes("\xe2\x95")},
      {bytes("\x1b"), Step{Step::gone, {}}},
  };
  for (const auto& steps : scripts) {
    ScriptedTerminal terminal(steps);
    TerminalKeySource source(terminal, 0);
    try {
      const Key key = source.read_key();
      ADD_FAILURE() << "got " << describe({key}) << " after the terminal had gone";
    } catch (const ProgramEnd& e) {
      EXPECT_EQ(e.kind, EndKind::signal);
      EXPECT_EQ(e.signal, SIGHUP);
    }
  }
}

// The count of bytes typed in line mode runs on across reads: exactly that many bytes, however
// the reads split them, have a line feed read as Enter.
TEST(TerminalKeySource, BytesTypedInLineModeAreCountedAcrossReads) {
  // The count of 3 covers a and the next two line feeds, one in each of the first two reads; the
  // two in the last read are past it and stay 10.
  ScriptedTerminal terminal({bytes("a\n"), bytes("\n"), bytes("\n\n")}, 3);
  TerminalKeySource source(terminal, 0);
  source.note_line_mode_bytes();
  const std::vector<Key> expected{b('a'), b(13), b(13), b(10), b(10)};
  std::vector<Key> keys;
  for (std::size_t i = 0; i < expected.size(); ++i) keys.push_back(source.read_key());
  EXPECT_EQ(keys, expected) << describe(keys);
}

TEST(StreamKeySource, EachByteIsAKeyUntilTheEnd) {
  Pipe pipe;
  StreamKeySource source(pipe.read_end);
  EXPECT_FALSE(source.is_console());
  // Ten bytes, ten keys: the escape sequence is not decoded, and 0x7F stays 0x7F where the
  // terminal source would give Backspace.
  pipe.send(std::string("a\x1b[A\x7f\n\r\xe9\xc2\xa7", 10));
  pipe.close_writer();
  // UTF-8 too is bytes here: the two of § are two byte keys.
  const std::vector<Key> expected{b('a'), b(27), b('['),  b('A'),  b(0x7F),
                                  b(10),  b(13), b(0xE9), b(0xC2), b(0xA7)};
  for (const Key& key : expected) EXPECT_EQ(source.read_key(), key);
  // Read twice because the end has to be lasting; unlike the terminal source, this one returns a
  // key for it and does not throw.
  EXPECT_EQ(source.read_key(), k(KeyKind::end_of_input));
  EXPECT_EQ(source.read_key(), k(KeyKind::end_of_input));
}

}  // namespace
}  // namespace morvanel
