// measure: runs one command and prints its wall-clock time and its peak resident memory.
//
//   measure [--stdin FILE] [--stdout FILE] [--cwd DIR] -- PROGRAM [ARGUMENTS...]
//
// The child runs in a new session, so it has no controlling terminal and cannot draw on the
// terminal the benchmark was started from; its standard input and output come from the given
// files (default /dev/null for both), its standard error is the one of measure. When the child
// has ended, measure prints one line:
//
//   seconds=0.123456789 user=0.100000 system=0.020000 max_rss_kib=2668 status=0
//
// seconds is the monotonic time from just before the fork to the return of waitpid; user and
// system are the child's processor times in seconds; max_rss_kib is the child's ru_maxrss (KiB on
// Linux and the BSDs, bytes on macOS); status is its exit status, or 128 plus the number of the signal that ended it. measure
// exits with that same status, or 125 when it could not start the child at all.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: measure [--stdin FILE] [--stdout FILE] [--cwd DIR] -- PROGRAM "
               "[ARGUMENTS...]\n");
  return 125;
}

double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// In the child: puts a file on a standard stream, or ends the child with status 125.
void redirect(const char* name, int flags, int target) {
  const int fd = ::open(name, flags, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "measure: %s: %s\n", name, std::strerror(errno));
    _exit(125);
  }
  if (fd != target) {
    ::dup2(fd, target);
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* input = "/dev/null";
  const char* output = "/dev/null";
  const char* folder = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return usage();
    if (arg == "--stdin") {
      input = argv[++i];
    } else if (arg == "--stdout") {
      output = argv[++i];
    } else if (arg == "--cwd") {
      folder = argv[++i];
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();
  char** command = argv + i;

  const double start = now_seconds();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("measure: fork");
    return 125;
  }
  if (child == 0) {
    ::setsid();
    if (folder != nullptr && ::chdir(folder) != 0) {
      std::fprintf(stderr, "measure: %s: %s\n", folder, std::strerror(errno));
      _exit(125);
    }
    redirect(input, O_RDONLY, STDIN_FILENO);
    redirect(output, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    ::execvp(command[0], command);
    std::fprintf(stderr, "measure: %s: %s\n", command[0], std::strerror(errno));
    _exit(125);
  }

  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("measure: waitpid");
      return 125;
    }
  }
  const double seconds = now_seconds() - start;
  // The one child measure has had, now waited for: the usage of its waited-for children is its.
  rusage usage_of_child{};
  if (::getrusage(RUSAGE_CHILDREN, &usage_of_child) != 0) {
    std::perror("measure: getrusage");
    return 125;
  }

  int status = 125;
  if (WIFEXITED(wait_status)) {
    status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    status = 128 + WTERMSIG(wait_status);
  }
  const auto in_seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  std::printf("seconds=%.9f user=%.6f system=%.6f max_rss_kib=%ld status=%d\n", seconds,
              in_seconds(usage_of_child.ru_utime), in_seconds(usage_of_child.ru_stime),
              usage_of_child.ru_maxrss, status);
  return status;
}
