// A host for tests: it passes every call on to another host (the platform's own), counts and
// records the calls, and fails one chosen call with a chosen fault.
//
//   FaultHost faults;
//   faults.fail_call(7, Fault::io_error);  // the 7th call answers a device failure, doing nothing
//   set_host(&faults);
//   ...
//   set_host(nullptr);
//
// A fault is the same on every host: the code it answers is the one that the host beneath has
// for it, found in that host's table of its codes, which this host answers as its own. So the
// file layer meets each host's codes as that host gives them, and numbers them by its table.
// Faults that stand for a host error make the call answer that error without doing anything;
// a close is the one exception: the handle is closed, then the error is answered, as a host does.
// A short write or a short read moves only the first half of the bytes (a call of one byte is
// left whole) and answers success, as a host may at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/host.h"

namespace morvanel {

// Each fault that answers a code says which code of the host's table it is.
enum class Fault {
  io_error,     // the disk failed: the first code that is a device I/O error for every call
  no_space,     // the disk is full: the code for no room
  short_write,  // a write takes half its bytes
  short_read,   // a read gives half its bytes
  interrupted,  // a signal came before the call did anything: the code of an interrupted call
  refused,      // access refused: the first code that is an access refusal and a path/file
                // access error (an open refused, and the like for other calls)
  locked,       // another program holds a lock against it: the first code of a lock conflict
  vanished,     // the entry is not (or no longer) there: the first code of a missing entry
};
inline constexpr Fault kEveryFault[] = {Fault::io_error,    Fault::no_space,   Fault::short_write,
                                        Fault::short_read,  Fault::interrupted, Fault::refused,
                                        Fault::locked,      Fault::vanished};

std::string_view fault_name(Fault fault);
std::optional<Fault> fault_named(std::string_view name);

enum class HostCallKind {
  open_working_folder,
  open_root_folder,
  open_folder,
  working_path,
  list_folder,
  look_up,
  open_file,
  open_standard_output,
  lock,
  describe,
  advise_sequential,
  read_at,
  write_at,
  reserve,
  cut,
  close_file,    // a close of a handle from open_file or open_standard_output
  close_folder,  // a close of a folder handle
};

std::string_view call_name(HostCallKind kind);

// Whether a fault can happen to a call of that kind: short writes only to writes, short reads
// only to reads, the others to every call.
bool fault_fits(Fault fault, HostCallKind kind);

struct CallRecord {
  HostCallKind kind;
  // What the call was about: the entry's name for a look-up or an open, with "create" for an open
  // that creates and "follow" for a look-up through a link; the byte count for a transfer.
  std::string detail;
  // The error trap was set while the call ran.
  bool trapped = false;
  // The fault was made on this call.
  bool failed = false;
};

class FaultHost final : public Host {
 public:
  explicit FaultHost(Host& real = platform_host()) : real_(real) {}

  // Fails the call with this 1-based number (0: none) with the fault, if the fault fits it.
  void fail_call(std::uint64_t number, Fault fault) {
    fail_at_ = number;
    fault_ = fault;
  }
  const std::vector<CallRecord>& calls() const { return calls_; }
  // Whether the chosen call came and was failed.
  bool fault_made() const { return made_; }
  // Handles that came from this host and were not closed through it.
  std::size_t handles_open() const { return open_.size(); }
  // The host's code that a fault answers with; 0 for the short transfers, which answer success.
  int code_of(Fault fault) const;

  const HostErrors& errors() const override { return real_.errors(); }

  int open_working_folder(Handle& folder) override;
  int open_root_folder(Handle& folder) override;
  int open_folder(Handle folder, const std::string& name, Handle& opened) override;
  int working_path(std::string& path) override;
  int list_folder(Handle folder, std::vector<std::string>& names) override;
  int look_up(Handle folder, const std::string& name, bool follow_link,
              EntryFacts& facts) override;
  int open_file(Handle folder, const std::string& name, Access access, bool create, Handle& opened,
                std::optional<Identity>& refused_by) override;
  int open_standard_output(Handle& opened) override;
  int lock(Handle file, LockKind kind) override;
  int describe(Handle handle, EntryFacts& facts) override;
  int advise_sequential(Handle file) override;
  int read_at(Handle file, char* to, std::size_t count, std::int64_t offset,
              std::size_t& done) override;
  int write_at(Handle file, const char* from, std::size_t count, std::int64_t offset,
               std::size_t& done) override;
  int reserve(Handle file, std::int64_t offset, std::int64_t length) override;
  int cut(Handle file, std::int64_t length) override;
  int close(Handle handle) override;

 private:
  // Records a call; the fault it is to meet, if this is the chosen one and the fault can be made
  // there.
  std::optional<Fault> enter(HostCallKind kind, std::string detail, bool can_fail = true);
  // An open that went through: its handle is kept until it is closed.
  int opened(int error, Handle handle, bool folder);

  Host& real_;
  std::uint64_t fail_at_ = 0;
  Fault fault_ = Fault::io_error;
  bool made_ = false;
  std::vector<CallRecord> calls_;
  std::map<Handle, bool> open_;  // handle: whether it is a folder
};

}  // namespace morvanel
