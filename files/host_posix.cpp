// The host of the file layer on a POSIX system. Calls that not every host has (fallocate,
// posix_fadvise, O_PATH, flock) stand behind #ifdef on what the headers declare, each with a
// portable way round. A POSIX-only build (MORVANEL_POSIX_ONLY) includes the POSIX headers alone,
// so it takes the portable ways wherever POSIX lacks the call.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__has_include) && !defined(MORVANEL_POSIX_ONLY)
#if __has_include(<sys/file.h>)
#include <sys/file.h>
#endif
#endif

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "files/host.h"

namespace morvanel {
namespace {

// Folders are opened only to find names in them: where the host has a handle that grants nothing
// more, that one.
#if defined(O_PATH)
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int kFolderFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

int error_of(int result) { return result == 0 ? 0 : errno; }

int opened_or_error(int fd, Handle& opened) {
  if (fd < 0) return errno;
  opened = fd;
  return 0;
}

void fill_facts(const struct stat& st, EntryFacts& facts) {
  facts.kind = S_ISREG(st.st_mode)   ? EntryKind::regular
               : S_ISDIR(st.st_mode) ? EntryKind::folder
                                     : EntryKind::other;
  facts.size = static_cast<std::int64_t>(st.st_size);
  facts.identity = Identity{static_cast<std::uint64_t>(st.st_dev),
                            static_cast<std::uint64_t>(st.st_ino)};
  facts.has_write_bit = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

int access_flags(Access access) {
  switch (access) {
    case Access::read:
      return O_RDONLY;
    case Access::write:
      return O_WRONLY;
    case Access::read_write:
      break;
  }
  return O_RDWR;
}

class PosixHost final : public Host {
 public:
  int open_working_folder(Handle& folder) override {
    return opened_or_error(::openat(AT_FDCWD, ".", kFolderFlags), folder);
  }

  int open_root_folder(Handle& folder) override {
    return opened_or_error(::openat(AT_FDCWD, "/", kFolderFlags), folder);
  }

  int open_folder(Handle folder, const std::string& name, Handle& opened) override {
    return opened_or_error(::openat(folder, name.c_str(), kFolderFlags), opened);
  }

  int working_path(std::string& path) override {
#if defined(__GLIBC__)
    // glibc finds a path longer than the kernel hands out by listing the folders above.
    const std::unique_ptr<char, void (*)(void*)> text(::getcwd(nullptr, 0), std::free);
    if (text == nullptr) return errno;
    path = text.get();
    return 0;
#else
    std::string buffer(1024, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) return errno;
      buffer.resize(buffer.size() * 2);
    }
    path = buffer.c_str();
    return 0;
#endif
  }

  int list_folder(Handle folder, std::vector<std::string>& names) override {
    const int list = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list < 0) return errno;
    DIR* dir = ::fdopendir(list);
    if (dir == nullptr) {
      const int error = errno;
      ::close(list);
      return error;
    }
    names.clear();
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    const int error = errno;
    ::closedir(dir);
    return error;
  }

  int look_up(Handle folder, const std::string& name, bool follow_link,
              EntryFacts& facts) override {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      return errno;
    }
    fill_facts(st, facts);
    return 0;
  }

  int open_file(Handle folder, const std::string& name, Access access, bool create,
                Handle& opened) override {
    const int flags = access_flags(access) | (create ? O_CREAT : 0) | O_CLOEXEC | O_NOCTTY |
                      O_NONBLOCK;
    return opened_or_error(::openat(folder, name.c_str(), flags, 0666), opened);
  }

  int open_standard_output(Handle& opened) override {
    return opened_or_error(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0), opened);
  }

  int lock(Handle file, LockKind kind) override {
#if defined(LOCK_SH)
    return error_of(::flock(file, (kind == LockKind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB));
#else
    // Record locks of the whole file, which other programs' record locks meet. Unlike flock they
    // belong to the process, not the handle, so they tell only other programs apart. A shared
    // one needs a handle open for reading and an exclusive one a handle open for writing: an
    // input that could be opened for writing only gets EBADF, which counts as a file system
    // without locks.
    struct flock whole {};
    whole.l_type = kind == LockKind::shared ? F_RDLCK : F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(file, F_SETLK, &whole) == 0) return 0;
    return errno == EACCES ? EWOULDBLOCK : errno;
#endif
  }

  int describe(Handle handle, EntryFacts& facts) override {
    struct stat st;
    if (::fstat(handle, &st) != 0) return errno;
    fill_facts(st, facts);
    return 0;
  }

  int advise_sequential(Handle file) override {
#if defined(POSIX_FADV_SEQUENTIAL)
    // posix_fadvise gives its error as its result, not in errno.
    return ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
    static_cast<void>(file);
    return 0;
#endif
  }

  int read_at(Handle file, char* to, std::size_t count, std::int64_t offset,
              std::size_t& done) override {
    const ssize_t got = ::pread(file, to, count, static_cast<off_t>(offset));
    if (got < 0) return errno;
    done = static_cast<std::size_t>(got);
    return 0;
  }

  int write_at(Handle file, const char* from, std::size_t count, std::int64_t offset,
               std::size_t& done) override {
    const ssize_t wrote = ::pwrite(file, from, count, static_cast<off_t>(offset));
    if (wrote < 0) return errno;
    done = static_cast<std::size_t>(wrote);
    return 0;
  }

  int reserve(Handle file, std::int64_t offset, std::int64_t length) override {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    return error_of(::fallocate(file, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                                static_cast<off_t>(length)));
#else
    // posix_fallocate would change the file's length: nothing is reserved, and the writes
    // stop asking.
    static_cast<void>(file);
    static_cast<void>(offset);
    static_cast<void>(length);
    return EOPNOTSUPP;
#endif
  }

  int cut(Handle file, std::int64_t length) override {
    return error_of(::ftruncate(file, static_cast<off_t>(length)));
  }

  int close(Handle handle) override { return error_of(::close(handle)); }
};

}  // namespace

Host& platform_host() {
  static PosixHost posix;
  return posix;
}

}  // namespace morvanel
