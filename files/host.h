// The host under the file layer: every call that reaches the host's file system goes through one
// Host, in the manner of a storage engine's operating-system layer.
//
// Each call does one thing on the host and says how it went: 0, or the host's own error code (an
// errno value; on Windows a GetLastError value). It raises nothing and retries nothing; the file
// layer above keeps its buffers, its checks, its retries of an interrupted call and its error
// numbers, which it takes from the host's table of its codes (errors(), files/host_errors.h).
// A call that reports an error has done nothing, except where it says otherwise.
//
// The host in use is the platform's own (files/host_posix.cpp, files/host_windows.cpp) unless
// another one is installed with set_host: tests install one that fails a chosen call
// (files/fault_host_test_support.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/host_errors.h"

namespace morvanel {

// A file or a folder open on the host. Folders are opened only to find names in them.
using Handle = int;
inline constexpr Handle kNoHandle = -1;

enum class Access { read, write, read_write };
enum class LockKind { shared, exclusive };
enum class EntryKind { regular, folder, other };

// Which host file a handle or an entry is: equal identities are the same file, whatever the names
// that reach it (links included).
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  bool operator==(const Identity&) const = default;
};

struct EntryFacts {
  EntryKind kind = EntryKind::other;
  std::int64_t size = 0;
  Identity identity;
  bool has_write_bit = false;  // anyone at all may write it, going by its permission bits
};

class Host {
 public:

  // What the host's error codes mean: its table of them.
  virtual const HostErrors& errors() const = 0;

  // Folders, opened for finding names in them: the working folder, the root, and an entry of an
  // open folder that must be a folder (".." climbs).
  virtual int open_working_folder(Handle& folder) = 0;
  virtual int open_root_folder(Handle& folder) = 0;
  virtual int open_folder(Handle folder, const std::string& name, Handle& opened) = 0;
  // The working folder as a path from the root ("/home/ann"), as the host spells it.
  virtual int working_path(std::string& path) = 0;
  // Drives. A host without drive letters has the one drive C:, whose root is the root folder and
  // whose current folder is the working folder; a host with drive letters has each of its own,
  // each with its current folder, and the process's current drive.
  virtual char current_drive() { return 'C'; }
  // Whether the drive of an upper-case letter exists.
  virtual bool has_drive(char letter) { return letter == 'C'; }
  virtual int open_drive_root(char letter, Handle& folder) {
    static_cast<void>(letter);
    return open_root_folder(folder);
  }
  virtual int open_drive_working_folder(char letter, Handle& folder) {
    static_cast<void>(letter);
    return open_working_folder(folder);
  }
  // The drive's current folder as a path from the drive's root, its folders separated by '/'.
  virtual int drive_working_path(char letter, std::string& path) {
    static_cast<void>(letter);
    return working_path(path);
  }
  // The names of a folder's entries, "." and ".." included, in the host's order.
  virtual int list_folder(Handle folder, std::vector<std::string>& names) = 0;
  // What the entry `name` of a folder is; with follow_link false a symbolic link is itself the
  // entry (of kind other).
  virtual int look_up(Handle folder, const std::string& name, bool follow_link,
                      EntryFacts& facts) = 0;

  // Opens the entry `name` of a folder with the given access; with create, an entry that does not
  // exist is made an empty regular file. The handle is not inherited by programs started later,
  // does not make a terminal the controlling one, and does not wait for a device. An open that
  // another holder's share or lock refuses (a lock conflict) gives in `refused_by` the identity
  // of the file that the name reached, where the host can tell: the holder may be this program,
  // with a handle on a file that the name has come to reach.
  virtual int open_file(Handle folder, const std::string& name, Access access, bool create,
                        Handle& opened, std::optional<Identity>& refused_by) = 0;
  // A second handle on the process's standard output, for writing.
  virtual int open_standard_output(Handle& opened) = 0;
  // Takes a lock that shows the file is in use, without waiting, of every kind of lock that the
  // host has for it (so that programs using any kind see it): EWOULDBLOCK when another holder has
  // one of any kind against it. The lock goes with the handle, and ends when it is closed.
  virtual int lock(Handle file, LockKind kind) = 0;
  // What an open handle is: its kind, its length, its identity.
  virtual int describe(Handle handle, EntryFacts& facts) = 0;
  // Tells the host that the file is read from its start to its end; only a hint.
  virtual int advise_sequential(Handle file) = 0;

  // Reads up to count bytes at a 0-based offset: `done` is how many came, fewer than count at the
  // end of the file (0 there) and wherever the host chooses to give fewer.
  virtual int read_at(Handle file, char* to, std::size_t count, std::int64_t offset,
                      std::size_t& done) = 0;
  // Writes up to count bytes at a 0-based offset: `done` is how many the host took, which may be
  // fewer than count.
  virtual int write_at(Handle file, const char* from, std::size_t count, std::int64_t offset,
                       std::size_t& done) = 0;
  // Sets disk space aside for the bytes [offset, offset + length) without changing the file's
  // length. A host that cannot answers EOPNOTSUPP.
  virtual int reserve(Handle file, std::int64_t offset, std::int64_t length) = 0;
  // Cuts the file to `length` bytes (the space past it is given back).
  virtual int cut(Handle file, std::int64_t length) = 0;
  // Closes a handle. The handle is gone whatever the answer: an error says only that the host
  // may not have finished with the file's bytes. A host whose locks belong to the process, so
  // that any close on a file would end them, keeps a handle closed while other handles hold a
  // lock on its file open and out of use, and closes it with the last of them (whose answer then
  // covers both).
  virtual int close(Handle handle) = 0;

 protected:
  // Not deleted through this interface: the host's own lives as long as the process, including
  // the handlers that run at exit.
  ~Host() = default;
};

// The host in use.
Host& host();
// Installs a host in place of the platform's own; nullptr puts the platform's own back.
void set_host(Host* host);
// The platform's own host.
Host& platform_host();

// Runs one host call again for as long as it was interrupted before it did anything.
template <class Call>
int uninterrupted(Call call) {
  int error = 0;
  do {
    error = call();
  } while (error == host().errors().interrupted);
  return error;
}

}  // namespace morvanel
