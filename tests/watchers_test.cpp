// The program's files as other programs on the same Linux system see them while it converts: a
// program waiting for the output's lock is granted it only once the document is whole; the input
// is opened for reading alone, so that a watcher of it sees no writer and another program's read
// lease on it is never broken.
//
// These tests watch with Linux's own calls (inotify, leases, signalfd, processor affinity and the
// real-time class): in the POSIX-only build too they are built with the C library's full
// declarations, and they drive that build's program.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/filter_model.h"
#include "tests/e2e.h"

namespace morvanel::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kCompleted(screen_texts::kCompletedHead);

// Text of some lines, paragraphs and blank lines, of about `size` bytes, and its document.
std::string text_of_size(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += "Line " + std::to_string(line) + " of the text, with some words after it";
    text += line % 7 == 6 ? "\r\n\r\n" : "\r\n";
  }
  return text;
}
std::string document_of(std::string_view text) {
  FilterModel model;
  model.push(text);
  model.finish();
  return model.take();
}

// Reads exactly `size` bytes from a pipe within the timeout: whether they came.
bool read_within(int fd, void* to, std::size_t size, int timeout_ms) {
  auto* bytes = static_cast<char*>(to);
  std::size_t got = 0;
  while (got < size) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    const ssize_t n = read(fd, bytes + got, size - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The first processor this process may run on.
int first_processor() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) return cpu;
  }
  return 0;
}

bool hold_to_processor(pid_t pid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(pid, sizeof set, &set) == 0;
}

// A second program, forked from the test: `body` runs in it with three pipe ends, one to say it is
// ready (a byte), one to report on, and one whose end (the test closing it) releases it; the child
// ends when the body returns. The test holds the other ends, reads the ready byte at once, and the
// program is ended (SIGKILL) and reaped with the object.
class SecondProgram {
 public:
  using Body = std::function<void(int ready, int report, int release)>;
  explicit SecondProgram(const Body& body) {
    int ready[2];
    EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(report_, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(release_, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(report_[0]);
      close(release_[1]);
      body(ready[1], report_[1], release_[0]);
      _exit(0);
    }
    close(ready[1]);
    close(report_[1]);
    close(release_[0]);
    EXPECT_TRUE(read_within(ready[0], &ready_, 1, 5000));
    close(ready[0]);
  }
  ~SecondProgram() {
    close(release_[1]);
    close(report_[0]);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  SecondProgram(const SecondProgram&) = delete;
  SecondProgram& operator=(const SecondProgram&) = delete;

  char ready() const { return ready_; }
  // Reads `size` bytes of its report; false when they do not come within the timeout.
  bool report(void* into, std::size_t size, int timeout_ms) {
    return read_within(report_[0], into, size, timeout_ms);
  }
  // Closes the release pipe: the program's wait for it ends.
  void release() {
    close(release_[1]);
    release_[1] = -1;
  }

 private:
  pid_t pid_ = -1;
  char ready_ = 'n';
  int report_[2] = {-1, -1};
  int release_[2] = {-1, -1};
};

// A second program that wants an exclusive record lock on a file of a folder (fcntl F_SETLKW, the
// lock lockf takes), from the moment the file is first changed, which is the program emptying it
// right after it opened and locked it, until it is granted. It runs in the real-time class on one
// processor, and the program is held to the same one, so that whenever the waiter is woken it
// runs at once, before the program takes another step: any moment at which the program lets its
// lock go is the waiter's, however short, and the waiter is granted the lock in it. It keeps the
// lock until it is destroyed.
class LockWaiter {
 public:
  LockWaiter(const fs::path& folder, const std::string& name, int cpu)
      : program_([folder_path = folder.string(), file_path = (folder / name).string(), name,
                  cpu](int ready, int report, int release) {
          char state = 'n';
          const int watch = inotify_init1(IN_CLOEXEC);
          sched_param priority{};
          priority.sched_priority = 1;
          if (!hold_to_processor(0, cpu)) {
            state = 'p';
          } else if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0) {
            state = 'f';
          } else if (watch >= 0 &&
                     inotify_add_watch(watch, folder_path.c_str(), IN_MODIFY) >= 0) {
            state = 'y';
          }
          if (write(ready, &state, 1) != 1 || state != 'y') _exit(1);
          alignas(inotify_event) char events[4096];
          for (bool changed = false; !changed;) {
            const ssize_t got = read(watch, events, sizeof events);
            if (got <= 0) _exit(1);
            for (ssize_t at = 0; at < got;) {
              const auto* event = reinterpret_cast<const inotify_event*>(events + at);
              if (event->len > 0 && name == event->name) changed = true;
              at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
          }
          const int fd = open(file_path.c_str(), O_RDWR | O_CLOEXEC);
          struct flock whole {};
          whole.l_type = F_WRLCK;
          whole.l_whence = SEEK_SET;
          int locked = -1;
          while (fd >= 0 && (locked = fcntl(fd, F_SETLKW, &whole)) != 0 && errno == EINTR) {
          }
          struct stat st {};
          if (locked != 0 || fstat(fd, &st) != 0) _exit(1);
          const std::int64_t size = st.st_size;
          if (write(report, &size, sizeof size) != static_cast<ssize_t>(sizeof size)) _exit(1);
          char c;
          while (read(release, &c, 1) > 0) {
          }
        }) {}

  // Whether it is watching: "" when it is, else what it could not do.
  std::string refusal() const {
    const char state = program_.ready();
    return state == 'y'   ? ""
           : state == 'p' ? "cannot be held to one processor"
           : state == 'f' ? "refused the real-time class"
                          : "cannot watch the folder";
  }
  // The file's length at the moment the lock was granted, once it has been; nullopt when it has
  // not been within the timeout.
  std::optional<std::int64_t> length_when_granted(int timeout_ms) {
    std::int64_t size = 0;
    if (!program_.report(&size, sizeof size, timeout_ms)) return std::nullopt;
    return size;
  }

 private:
  SecondProgram program_;
};

// The output's lock is held from the output's open to its close without a gap: the waiter is
// granted it only when the document is whole, never at the emptying, nor while the document is
// written. The input is larger than a block, so the document is handed over in several writes.
TEST(TheOutputsLock, IsGrantedToAWaitingProgramOnlyOnceTheDocumentIsWhole) {
  const std::string text = text_of_size(1'200'000);
  const std::string document = document_of(text);
  constexpr int kRuns = 3;
  for (int run = 0; run < kRuns && !testing::Test::HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Session s;
    write_file(s.dir() / "IN.TXT", text);
    const int cpu = first_processor();
    LockWaiter waiter(s.dir(), "OUT.WS", cpu);
    ASSERT_EQ(waiter.refusal(), "") << "the waiting program";
    ASSERT_TRUE(hold_to_processor(s.pid(), cpu)) << std::strerror(errno);
    ASSERT_TRUE(answer_dialogue(s, "IN.TXT", "OUT.WS")) << s.diagnostics();
    ASSERT_EQ(s.wait_exit(20s), 0) << s.diagnostics();
    EXPECT_TRUE(s.wait_for_text(kCompleted)) << s.screen_text();
    const std::optional<std::int64_t> granted_at = waiter.length_when_granted(10000);
    ASSERT_TRUE(granted_at.has_value()) << "the waiting program was never granted the lock";
    EXPECT_EQ(*granted_at, static_cast<std::int64_t>(document.size()))
        << "granted while the program held the output";
    EXPECT_TRUE(read_file(s.dir() / "OUT.WS") == document) << "the document is not exact";
    EXPECT_TRUE(read_file(s.dir() / "IN.TXT") == text);
  }
}

// Reads the inotify events waiting on a watch (non-blocking), as their masks.
std::vector<std::uint32_t> events_of(int watch) {
  std::vector<std::uint32_t> masks;
  alignas(inotify_event) char events[4096];
  for (;;) {
    const ssize_t got = read(watch, events, sizeof events);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      masks.push_back(event->mask);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return masks;
}

// A watcher of the input sees it opened and closed for reading only, and nothing else: no close
// of a writer, which file-sync, backup and build tools take for a change, no change of its bytes
// or its attributes. The same whether the file may be written, may not, or is empty.
TEST(TheInput, AWatcherSeesItOnlyRead) {
  struct Row {
    const char* what;
    std::string text;
    fs::perms mode;
  };
  const fs::perms writable = fs::perms::owner_read | fs::perms::owner_write |
                             fs::perms::group_read | fs::perms::others_read;
  const fs::perms read_only =
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const Row rows[] = {{"a file that may be written", text_of_size(400'000), writable},
                      {"an empty file that may be written", "", writable},
                      {"a file without a write permission bit", text_of_size(1000), read_only}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const fs::path input = write_file(dir.path() / "IN.TXT", row.text);
    fs::permissions(input, row.mode);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(
        inotify_add_watch(watch, input.c_str(),
                          IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY | IN_ATTRIB),
        0);
    PlainOptions options;
    options.dir = dir.path();
    const PlainRun run = run_without_terminal("1\rIN.TXT\rOUT.WS\r", options);
    ASSERT_TRUE(run.status.has_value()) << "the program did not end";
    EXPECT_EQ(*run.status, 0) << escaped(run.out);
    EXPECT_NE(run.out.find(kCompleted), std::string::npos) << escaped(run.out);
    EXPECT_TRUE(read_file(dir.path() / "OUT.WS") == document_of(row.text));
    const std::vector<std::uint32_t> masks = events_of(watch);
    close(watch);
    int opens = 0;
    int reading_closes = 0;
    for (const std::uint32_t mask : masks) {
      EXPECT_EQ(mask & IN_CLOSE_WRITE, 0u) << "a writer of the input closed";
      EXPECT_EQ(mask & (IN_MODIFY | IN_ATTRIB), 0u) << "the input was changed";
      if (mask & IN_OPEN) ++opens;
      if (mask & IN_CLOSE_NOWRITE) ++reading_closes;
    }
    EXPECT_GE(opens, 1);
    EXPECT_EQ(reading_closes, opens) << "an open of the input was not for reading only";
    EXPECT_TRUE(read_file(input) == row.text);
  }
}

// A second program that holds a read lease on a file, as a file server holds one for a client's
// cached copy: the kernel tells it (SIGIO) when another program opens the file for writing, and
// holds that open back until the lease is given up, which this holder then does at once. It
// reports whether it was told, and whether it still holds its lease.
class LeaseHolder {
 public:
  explicit LeaseHolder(const fs::path& file)
      : program_([path = file.string()](int ready, int report, int release) {
          sigset_t io;
          sigemptyset(&io);
          sigaddset(&io, SIGIO);
          sigprocmask(SIG_BLOCK, &io, nullptr);
          const int signals = signalfd(-1, &io, SFD_CLOEXEC);
          const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
          const char ok =
              signals >= 0 && fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 'y' : 'n';
          if (write(ready, &ok, 1) != 1 || ok != 'y') _exit(1);
          char broken = 'n';
          for (;;) {
            pollfd waits[2] = {{signals, POLLIN, 0}, {release, POLLIN, 0}};
            if (poll(waits, 2, -1) < 0) continue;
            if (waits[0].revents & POLLIN) {
              signalfd_siginfo info;
              if (read(signals, &info, sizeof info) > 0) broken = 'y';
              fcntl(fd, F_SETLEASE, F_UNLCK);  // the opener goes on
            }
            if (waits[1].revents & (POLLIN | POLLHUP)) break;
          }
          const char held = fcntl(fd, F_GETLEASE) == F_RDLCK ? 'y' : 'n';
          const char message[2] = {broken, held};
          if (write(report, message, sizeof message) != 2) _exit(1);
        }) {
    EXPECT_EQ(program_.ready(), 'y') << "the lease was not granted to the holder";
  }

  struct Report {
    bool broken = true;
    bool still_held = false;
  };
  // Ends the holding: whether it was told of a writer, and whether its lease stood to the end.
  std::optional<Report> end() {
    program_.release();
    char report[2];
    if (!program_.report(report, sizeof report, 5000)) return std::nullopt;
    return Report{report[0] == 'y', report[1] == 'y'};
  }

 private:
  SecondProgram program_;
};

// Another program's read lease on the input stands through a whole conversion: the program's
// open of the input is a reader's, which does not break it.
TEST(TheInput, AReadLeaseOnItIsNeverBroken) {
  TempDir dir;
  const std::string text = text_of_size(400'000);
  const fs::path input = write_file(dir.path() / "IN.TXT", text);
  LeaseHolder holder(input);
  PlainOptions options;
  options.dir = dir.path();
  const PlainRun run = run_without_terminal("1\rIN.TXT\rOUT.WS\r", options);
  ASSERT_TRUE(run.status.has_value()) << "the program did not end";
  EXPECT_EQ(*run.status, 0) << escaped(run.out);
  EXPECT_NE(run.out.find(kCompleted), std::string::npos) << escaped(run.out);
  EXPECT_TRUE(read_file(dir.path() / "OUT.WS") == document_of(text));
  const std::optional<LeaseHolder::Report> report = holder.end();
  ASSERT_TRUE(report.has_value()) << "the lease holder did not report";
  EXPECT_FALSE(report->broken) << "the lease was broken: the input was opened for writing";
  EXPECT_TRUE(report->still_held);
  EXPECT_TRUE(read_file(input) == text);
}

}  // namespace
}  // namespace morvanel::e2e
