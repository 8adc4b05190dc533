// Memory that has run out for real: a child process caps its address space, takes all the heap it
// can get, and then makes values and writes a failure report. Making a ByteString raises error 14
// at the line that makes it, which the trace finds again; the report itself takes no memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failures/address_sanitizer.h"
#include "failures/byte_string.h"
#include "failures/failures.h"
#include "failures/trace.h"

namespace morvanel {
namespace {

// The child's exit statuses besides the step's own.
constexpr int kCannotCap = 100;
constexpr int kLimitNotEnforced = 101;
constexpr int kHeapNotFilled = 102;

// Caps the address space at what is in use and 64 MiB more, then takes blocks of every size until
// none is left. 0 when done; else why not: the cap cannot be set, is not enforced (qemu-user), or
// the hoard's room ran out first.
int exhaust_memory() {
  unsigned long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  if (pages == 0) return kCannotCap;
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (64ul << 20);
  if (setrlimit(RLIMIT_AS, &limit) != 0) return kCannotCap;
  if (void* past_limit = std::malloc(128ul << 20)) {
    std::free(past_limit);
    return kLimitNotEnforced;
  }
  static std::vector<void*> hoard;
  hoard.reserve(1 << 20);
  // Large blocks first, then every small size, so that no free chunk of any bin is left over.
  auto take = [](std::size_t size) {
    while (hoard.size() < hoard.capacity()) {
      void* p = std::malloc(size);
      if (p == nullptr) break;
      hoard.push_back(p);
    }
  };
  for (std::size_t size = std::size_t{1} << 20; size > 1024; size /= 2) take(size);
  for (std::size_t size = 1024; size >= 8; size -= 8) take(size);
  return hoard.size() < hoard.capacity() ? 0 : kHeapNotFilled;
}

// Runs `step` in a child without memory and gives its exit status (nothing when the child could
// not run it: the test is skipped then).
std::optional<int> without_memory(const std::function<int()>& step) {
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    const int ready = exhaust_memory();
    _exit(ready != 0 ? ready : step());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 200;
  return WEXITSTATUS(status);
}

// Where a failure that a step raised was raised, written to a pipe: the number and the address.
struct Raised {
  int number = 0;
  std::uint32_t address = 0;
};

// The value a step made, kept where the compiler cannot drop it.
volatile std::size_t made_size = 0;

// Runs `make` in a child without memory; what it raised, or nothing (and a failure noted).
std::optional<Raised> raised_without_memory(const std::function<ByteString()>& make) {
  int channel[2];
  if (pipe(channel) != 0) return std::nullopt;
  const std::optional<int> status = without_memory([&]() -> int {
    try {
      made_size = make().size();
    } catch (const ProgramEnd& end) {
      const Raised raised{end.number, end.address};
      return write(channel[1], &raised, sizeof raised) == sizeof raised ? 0 : 1;
    }
    return 2;  // made after all
  });
  close(channel[1]);
  Raised raised;
  const bool read_it = read(channel[0], &raised, sizeof raised) == sizeof raised;
  close(channel[0]);
  if (status == kLimitNotEnforced || status == kCannotCap) return std::nullopt;
  EXPECT_EQ(status, 0) << "2: the value was made; 102: the heap was never filled";
  if (!read_it) return std::nullopt;
  return raised;
}

bool skip_memory_tests(std::string& why) {
#ifdef MORVANEL_ASAN
  why = "the sanitizer's allocator does not report exhausted memory as bad_alloc";
  return true;
#else
  if (::access("/proc/self/statm", R_OK) != 0) {
    why = "no /proc/self/statm: the address space in use, which the cap starts from, is unknown";
    return true;
  }
  return false;
#endif
}

// Each way of making a value, with a mark that stands on the line of its call and nowhere else.
TEST(OutOfStringSpace, IsRaisedAtTheLineThatMakesTheValue) {
  std::string why;
  if (skip_memory_tests(why)) GTEST_SKIP() << why;
  const std::string text(200, 'x');
  const ByteString left(std::string_view(text.data(), 100));
  const ByteString right(std::string_view(text.data(), 100));
  const struct {
    const char* mark;
    std::function<ByteString()> make;
  } cases[] = {
      {"made-from-a-view",
       [&] {
         return ByteString(text); /* made-from-a-view */
       }},
      {"made-by-join",
       [&] {
         return join(left, right); /* made-by-join */
       }},
      {"made-by-plus",
       [&] {
         return left + right; /* made-by-plus */
       }},
  };
  for (const auto& c : cases) {
    const std::optional<Raised> raised = raised_without_memory(c.make);
    if (!raised) {
      if (::testing::Test::HasFailure()) continue;
      GTEST_SKIP() << "the address-space limit is not enforced here (qemu-user does not)";
    }
    EXPECT_EQ(raised->number, kOutOfStringSpace) << c.mark;
    const std::vector<CallSite> sites = find_call_sites(raised->address, MORVANEL_SOURCE_TREE);
    ASSERT_EQ(sites.size(), 1u) << c.mark;
    EXPECT_EQ(sites[0].file.generic_string(), "failures/no_memory_test.cpp") << c.mark;
    EXPECT_NE(sites[0].text.find(c.mark), std::string::npos) << c.mark << ": " << sites[0].text;
  }
}

// Writes what the end writes straight to a pipe: no memory is taken on this side either.
class PipeServices : public EndServices {
 public:
  explicit PipeServices(int fd) : fd_(fd) {}
  void write_text(std::string_view bytes) override {
    static_cast<void>(write(fd_, bytes.data(), bytes.size()));
  }
  void line_end() override { static_cast<void>(write(fd_, "\r\n", 2)); }
  bool both_console() override { return false; }
  void discard_type_ahead() override {}
  void wait_key() override {}
  void pause() override {}
  void restore() override {}

 private:
  int fd_;
};

TEST(FailureReport, IsWrittenWithNoMemoryLeft) {
  std::string why;
  if (skip_memory_tests(why)) GTEST_SKIP() << why;
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const std::optional<int> status = without_memory([&] {
    PipeServices services(channel[1]);
    set_end_services(&services);
    set_file_closer(nullptr);
    return take_end(ProgramEnd{EndKind::failure, kOutOfMemory, 0x1A2B3C4Du, 0});
  });
  close(channel[1]);
  std::string written;
  char chunk[256];
  for (ssize_t n; (n = read(channel[0], chunk, sizeof chunk)) > 0;) {
    written.append(chunk, static_cast<std::size_t>(n));
  }
  close(channel[0]);
  if (status == kLimitNotEnforced) GTEST_SKIP() << "the address-space limit is not enforced here";
  EXPECT_EQ(status, 255);
  EXPECT_EQ(written, "\r\nOut of memory in line 0 of module MORVANEL at address 1A2B:3C4D\r\n");
}

}  // namespace
}  // namespace morvanel
