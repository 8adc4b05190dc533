// What a host's error codes mean to the file layer. Each host has its own codes (errno values,
// GetLastError values) and its table of them, kept as data beside its calls (files/host_posix.cpp,
// files/host_windows.cpp) and answered by Host::errors(). The layer asks the table the questions
// below and names no code itself.
#pragma once

#include <span>

#include "failures/failures.h"

namespace morvanel {

// What the layer was doing when the host refused.
enum class HostCall {
  open_existing,  // opening a file that must exist (byte access)
  create,         // opening or creating a file in writing mode
  lookup,         // reading a folder while finding a name
  lock,           // taking the lock that shows the file is in use
  read,
  write,
  close,
  seek,
};

// What the layer does with a code beyond raising its error number: a code's traits are a sum of
// these.
enum HostErrorTrait : unsigned {
  // No entry of that name.
  kMissing = 1u << 0,
  // An entry on the way that is missing or no folder, when a folder is entered.
  kNoFolder = 1u << 1,
  // A folder that may be entered but not listed.
  kUnlistable = 1u << 2,
  // Another holder of the file has a lock or a share against this one.
  kLockConflict = 1u << 3,
  // An access to an existing file refused, so that a narrower one may be tried.
  kAccessRefusal = 1u << 4,
};

// One code of a host's table: its error number whatever the call, but when opening or finding a
// name (open_existing, create, lookup) where when_opening says otherwise (0: the same number), and
// when opening a file that must exist where when_existing says otherwise again (0: as when
// opening).
struct HostErrorCode {
  int code;
  int number;
  unsigned traits = 0;
  int when_opening = 0;
  int when_existing = 0;
};

// A host's table of its codes. A code it does not list is an access refused when opening,
// finding a name or locking (75), and a device failure for the other calls (57).
struct HostErrors {
  std::span<const HostErrorCode> codes;
  // Codes that mean a bad position when setting one (63); for the other calls they are numbered
  // as codes the table does not list.
  std::span<const int> bad_positions;
  // The code of a call interrupted before it did anything, which the layer makes again.
  int interrupted;
  // The code for a write that the host took none of: no room.
  int no_room;

  int number_for(int host_error, HostCall call) const;
  bool is_missing(int host_error) const { return has(host_error, kMissing); }
  bool is_no_folder(int host_error) const { return has(host_error, kNoFolder); }
  bool is_unlistable(int host_error) const { return has(host_error, kUnlistable); }
  bool is_lock_conflict(int host_error) const { return has(host_error, kLockConflict); }
  bool is_access_refusal(int host_error) const { return has(host_error, kAccessRefusal); }

  // The table's row of a code, or nullptr.
  const HostErrorCode* find(int host_error) const;
  bool has(int host_error, unsigned trait) const {
    const HostErrorCode* row = find(host_error);
    return row != nullptr && (row->traits & trait) != 0;
  }
};

// Raises the error number of a failure of the host in use, with the host's own code kept beside
// it.
[[noreturn]] void raise_host_error(int host_error, HostCall call, Where where = Where::current());

}  // namespace morvanel
