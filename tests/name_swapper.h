// A second process that races the program for the name of its output: in a folder, it makes one
// name a hard link to one file and then to another, over and over, each time with a rename, which
// replaces the name at once, so that the name always exists and reaches one of the two files.
//
//   NameSwapper swapper(dir, "OUT.WS", "IN.TXT", "DECOY.WS");  // starts swapping
//   ... run the program on OUT.WS as often as wanted ...
//   // the destructor stops it (SIGKILL by its pid) and reaps it
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace morvanel::e2e {

class NameSwapper {
 public:
  NameSwapper(const std::filesystem::path& dir, const std::string& name, const std::string& first,
              const std::string& second) {
    const std::string at = dir.string() + "/";
    // Everything the child needs is made before the fork: it only makes links and renames.
    const std::string name_path = at + name;
    const std::string first_path = at + first;
    const std::string second_path = at + second;
    const std::string first_link = at + ".swap-1";
    const std::string second_link = at + ".swap-2";
    pid_ = fork();
    if (pid_ == 0) {
      for (std::uint64_t round = 0;; ++round) {
        const bool to_first = round % 2 == 0;
        const std::string& link_path = to_first ? first_link : second_link;
        if (link((to_first ? first_path : second_path).c_str(), link_path.c_str()) != 0 ||
            rename(link_path.c_str(), name_path.c_str()) != 0) {
          _exit(1);
        }
      }
    }
  }
  ~NameSwapper() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;

  // Whether it is still swapping (it ends only when a link or a rename fails).
  bool running() {
    if (pid_ <= 0 || ended_) return false;
    ended_ = waitpid(pid_, nullptr, WNOHANG) != 0;
    return !ended_;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

}  // namespace morvanel::e2e
