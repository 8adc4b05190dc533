// The host of the file layer on a POSIX system. Calls that not every host has (fallocate,
// posix_fadvise, O_PATH, flock, open file description locks) stand behind #ifdef on what the
// headers declare, each with a portable way round. A POSIX-only build (MORVANEL_POSIX_ONLY)
// includes the POSIX headers alone, so it takes the portable ways wherever POSIX lacks the call.
//
// Locks. Programs show that they use a file with one of two kinds of advisory lock: flock, on the
// whole file, or record locks (fcntl, and lockf, which is made of them). On Linux the two kinds
// never meet: a program that holds one kind is not seen by a program that asks for the other. So
// a lock here is one of each kind the host declares, and another program's lock of either kind
// refuses it:
//   - flock, where declared;
//   - a record lock of the whole file: an open file description lock (F_OFD_SETLK) where
//     declared and the kernel has it, else a classic one (F_SETLK). Record locks of both sorts
//     meet each other and lockf.
// Both flock and description locks belong to the open file, like the handle: they end when it is
// closed, and two handles of this program on one file are two holders. Classic record locks
// belong to the process instead, and any close of any handle on the file ends all of them: so
// while this host holds a classic lock on a file, it closes no handle on that file. A handle
// closed then is kept open, out of use, until the last handle that holds a lock on the file
// closes, and goes with it; and the file is not opened a second time to end its emptying (below).
// The lock is thus never let go while the program holds the file, nor taken again. A shared
// record lock needs a handle open for reading: on a handle open for writing only, this host asks
// whether another program holds a record lock against reading, and holds none itself.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__has_include) && !defined(MORVANEL_POSIX_ONLY)
#if __has_include(<sys/file.h>)
#include <sys/file.h>
#endif
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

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

// The host's error codes (errno values) and what the file layer makes of them.
constexpr HostErrorCode kErrorCodes[] = {
    // A file that must exist, a folder of a path, an open file's name gone from under it.
    {ENOENT, kPathFileAccessError, kMissing | kNoFolder, kPathNotFound, kFileNotFound},
    {ENOTDIR, kPathNotFound, kNoFolder},
    {ELOOP, kPathNotFound, kNoFolder},
    {ENAMETOOLONG, kBadFileName},
    {EMFILE, kTooManyFiles},
    {ENFILE, kTooManyFiles},
    // No room: for a new entry when opening, for the data later.
    {ENOSPC, kDiskFull, 0, kTooManyFiles},
    {EDQUOT, kDiskFull, 0, kTooManyFiles},
    // The file may grow no more.
    {EFBIG, kDiskFull, 0, kPathFileAccessError},
    // Another program holds the file locked.
    {EWOULDBLOCK, kPermissionDenied, kLockConflict},
#if EAGAIN != EWOULDBLOCK
    {EAGAIN, kPermissionDenied},
#endif
    // A write-protected disk.
    {EROFS, kPermissionDenied, kAccessRefusal},
    {EACCES, kPathFileAccessError, kUnlistable | kAccessRefusal},
    {EPERM, kPathFileAccessError, kAccessRefusal},
    {EISDIR, kPathFileAccessError},
    {ETXTBSY, kPathFileAccessError, kAccessRefusal},
    {EBADF, kPathFileAccessError},
    {EIO, kDeviceIoError},
    {ENXIO, kDeviceUnavailable},
    {ENODEV, kDeviceUnavailable},
#if defined(ENOMEDIUM)
    {ENOMEDIUM, kDiskNotReady},
#endif
#if defined(EMEDIUMTYPE)
    {EMEDIUMTYPE, kDiskMediaError},
#endif
    {ENOMEM, kOutOfMemory},
};
constexpr int kBadPositions[] = {EINVAL, ESPIPE, EOVERFLOW};
constexpr HostErrors kErrors{kErrorCodes, kBadPositions, EINTR, ENOSPC};

class PosixHost final : public Host {
 public:
  const HostErrors& errors() const override { return kErrors; }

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

  // Locks are taken after the open, so no open is refused for one: refused_by stays empty.
  int open_file(Handle folder, const std::string& name, Access access, bool create, Handle& opened,
                std::optional<Identity>&) override {
    const int flags = access_flags(access) | (create ? O_CREAT : 0) | O_CLOEXEC | O_NOCTTY |
                      O_NONBLOCK;
    return opened_or_error(::openat(folder, name.c_str(), flags, 0666), opened);
  }

  int open_standard_output(Handle& opened) override {
    return opened_or_error(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0), opened);
  }

  int lock(Handle file, LockKind kind) override {
#if defined(LOCK_SH)
    const int whole =
        error_of(::flock(file, (kind == LockKind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB));
    if (whole == EWOULDBLOCK) return EWOULDBLOCK;
    const int record = record_lock(file, kind);
    if (record == EWOULDBLOCK) return EWOULDBLOCK;
    // A file system without one kind of lock still holds the other.
    return whole == 0 ? 0 : record;
#else
    return record_lock(file, kind);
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
    if (::ftruncate(file, static_cast<off_t>(length)) != 0) return errno;
#if defined(__linux__)
    if (length == 0 && !classic_lock_on(file)) end_emptying(file);
#endif
    return 0;
  }

  int close(Handle handle) override {
    struct stat st;
    if (classic_locks_.empty() || ::fstat(handle, &st) != 0) return error_of(::close(handle));
    const auto own = std::find_if(classic_locks_.begin(), classic_locks_.end(),
                                  [handle](const ClassicLock& l) { return l.handle == handle; });
    const short type = own != classic_locks_.end() ? own->type : F_UNLCK;
    if (own != classic_locks_.end()) classic_locks_.erase(own);
    const auto held = [&st](const ClassicLock& l) {
      return l.device == st.st_dev && l.node == st.st_ino;
    };
    if (std::any_of(classic_locks_.begin(), classic_locks_.end(), held)) {
      // Other handles hold the process's lock on the file, which this close would end: the
      // handle is kept until they close. An exclusive lock that only this handle asked for
      // becomes a shared one, which no other holder can refuse (a failure leaves it exclusive).
      if (type == F_WRLCK &&
          std::none_of(classic_locks_.begin(), classic_locks_.end(),
                       [&held](const ClassicLock& l) { return held(l) && l.type == F_WRLCK; })) {
        struct flock shared = whole_file(F_RDLCK);
        const auto reader = std::find_if(classic_locks_.begin(), classic_locks_.end(), held);
        static_cast<void>(::fcntl(reader->handle, F_SETLK, &shared));
      }
      kept_.push_back(KeptHandle{handle, st.st_dev, st.st_ino});
      return 0;
    }
    // The last lock on the file ends here, and the handles kept for it are closed with it.
    int error = error_of(::close(handle));
    std::erase_if(kept_, [&](const KeptHandle& k) {
      if (k.device != st.st_dev || k.node != st.st_ino) return false;
      const int kept_error = error_of(::close(k.handle));
      if (error == 0) error = kept_error;
      return true;
    });
    return error;
  }

 private:
  struct ClassicLock {
    Handle handle;
    dev_t device;
    ino_t node;
    short type;
  };
  // A handle closed while other handles held a classic lock on its file.
  struct KeptHandle {
    Handle handle;
    dev_t device;
    ino_t node;
  };

  // Whether this process holds a classic lock on the file of a handle.
  bool classic_lock_on(Handle file) const {
    struct stat st;
    if (classic_locks_.empty() || ::fstat(file, &st) != 0) return false;
    return std::any_of(classic_locks_.begin(), classic_locks_.end(), [&st](const ClassicLock& l) {
      return l.device == st.st_dev && l.node == st.st_ino;
    });
  }

  static struct flock whole_file(short type) {
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;  // to the end, however far the file grows
    return whole;
  }

  // The record lock of `lock`: EWOULDBLOCK when another holder has one against it.
  int record_lock(Handle file, LockKind kind) {
    const short type = kind == LockKind::shared ? F_RDLCK : F_WRLCK;
#if defined(F_OFD_SETLK)
    {
      struct flock whole = whole_file(type);
      if (::fcntl(file, F_OFD_SETLK, &whole) == 0) return 0;
      const int error = errno;
      if (error == EAGAIN || error == EACCES) return EWOULDBLOCK;
      if (error == EBADF) return probe(file, F_OFD_GETLK);
      // EINVAL: a kernel without description locks, which still has the classic ones.
      if (error != EINVAL) return error;
    }
#endif
    struct flock whole = whole_file(type);
    if (::fcntl(file, F_SETLK, &whole) != 0) {
      const int error = errno;
      if (error == EAGAIN || error == EACCES) return EWOULDBLOCK;
      if (error == EBADF) return probe(file, F_GETLK);
      return error;
    }
    struct stat st;
    if (::fstat(file, &st) == 0) {
      std::erase_if(classic_locks_, [file](const ClassicLock& l) { return l.handle == file; });
      classic_locks_.push_back(ClassicLock{file, st.st_dev, st.st_ino, type});
    }
    return 0;
  }

#if defined(__linux__)
  // Linux file systems (ext4, XFS, btrfs) mark a file that is cut to length 0 and write all of it
  // out at the next close of any open of it, for programs that empty a file and write it anew:
  // the close at the end of a conversion, which keeps its handle from the cut to the end, would
  // wait for the whole document. A second open of the same file, made through the process's own
  // entry for the handle (no name that another program could change) and closed at once, takes
  // that close now, while the file is still empty. Only a saving: where the open is refused (no
  // /proc, no right to read the file), the file is written out at its close instead; and where
  // the process holds a classic record lock on the file, whose every close would end it, the
  // open is not made at all.
  static void end_emptying(Handle file) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", file);
    const int again = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (again >= 0) ::close(again);
  }
#endif

  // A handle that cannot hold a shared record lock (open for writing only): EWOULDBLOCK when
  // another holder has a record lock against reading, 0 when none has.
  static int probe(Handle file, int command) {
    struct flock whole = whole_file(F_RDLCK);
    whole.l_pid = 0;
    if (::fcntl(file, command, &whole) != 0) return errno;
    return whole.l_type == F_UNLCK ? 0 : EWOULDBLOCK;
  }

  std::vector<ClassicLock> classic_locks_;
  std::vector<KeptHandle> kept_;
};

}  // namespace

Host& platform_host() {
  static PosixHost posix;
  return posix;
}

}  // namespace morvanel
