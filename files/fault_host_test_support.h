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

// The faults, each listed once: X(name), what it is in the comment beside it. Each fault that
// answers a code says which code of the host's table it is.
#define MORVANEL_FAULTS(X)                                                                     \
  X(io_error)    /* the disk failed: the first code of a device I/O error for every call */    \
  X(no_space)    /* the disk is full: the code for no room */                                  \
  X(short_write) /* a write takes half its bytes */                                            \
  X(short_read)  /* a read gives half its bytes */                                             \
  X(interrupted) /* a signal came before the call did anything: the code of that */            \
  X(refused)     /* access refused (an open, and the like for other calls): the first code of \
                    an access refusal that is a path/file access error */                      \
  X(locked)      /* another program holds a lock against it: the first code of a conflict */   \
  X(vanished)    /* the entry is not (or no longer) there: the first code of a missing entry */

#define MORVANEL_FAULT_NAME(name) name,
enum class Fault { MORVANEL_FAULTS(MORVANEL_FAULT_NAME) };
#undef MORVANEL_FAULT_NAME
#define MORVANEL_FAULT_NAME(name) Fault::name,
inline constexpr Fault kEveryFault[] = {MORVANEL_FAULTS(MORVANEL_FAULT_NAME)};
#undef MORVANEL_FAULT_NAME

std::string_view fault_name(Fault fault);
std::optional<Fault> fault_named(std::string_view name);

// The kinds of host call, each listed once: X(name), with its name the same word.
#define MORVANEL_HOST_CALL_KINDS(X)                                                     \
  X(open_working_folder)                                                                \
  X(open_root_folder)                                                                   \
  X(open_folder)                                                                        \
  X(working_path)                                                                       \
  X(list_folder)                                                                        \
  X(look_up)                                                                            \
  X(open_file)                                                                          \
  X(open_standard_output)                                                               \
  X(lock)                                                                               \
  X(describe)                                                                           \
  X(advise_sequential)                                                                  \
  X(read_at)                                                                            \
  X(write_at)                                                                           \
  X(reserve)                                                                            \
  X(cut)                                                                                \
  X(close_file)   /* a close of a handle from open_file or open_standard_output */      \
  X(close_folder) /* a close of a folder handle */

#define MORVANEL_CALL_KIND(name) name,
enum class HostCallKind { MORVANEL_HOST_CALL_KINDS(MORVANEL_CALL_KIND) };
#undef MORVANEL_CALL_KIND
#define MORVANEL_CALL_KIND(name) HostCallKind::name,
inline constexpr HostCallKind kEveryCallKind[] = {MORVANEL_HOST_CALL_KINDS(MORVANEL_CALL_KIND)};
#undef MORVANEL_CALL_KIND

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
