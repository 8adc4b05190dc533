// Host failures (errno values) sorted into the program's error numbers. A Windows host's codes
// (GetLastError values) have their own table in host_errors_windows.cpp.
//
//   ENOENT                      53 when opening an existing file; 76 for a folder of the path
//   ENOTDIR, ELOOP              76 "Path not found"
//   ENAMETOOLONG                64 "Bad file name"
//   EMFILE, ENFILE              67 "Too many files"
//   ENOSPC, EDQUOT              67 when creating (no room for a new entry); 61 "Disk full" when
//                               writing or closing
//   EFBIG                       61 when writing (the file may grow no more)
//   EWOULDBLOCK (EAGAIN)        70 "Permission denied": another program holds the file locked
//   EROFS                       70: a write-protected disk
//   EACCES, EPERM, EISDIR,      75 "Path/File access error"
//   ETXTBSY, EBADF
//   EIO                         57 "Device I/O error"
//   ENXIO, ENODEV               68 "Device unavailable"
//   ENOMEDIUM                   71 "Disk not ready" (where the host has it)
//   EMEDIUMTYPE                 72 "Disk-media error" (where the host has it)
//   EINVAL, ESPIPE, EOVERFLOW   63 "Bad record number" when setting the position
//   ENOMEM                      7 "Out of memory"
//   any other                   75 when opening or finding a name, 57 for a read, write or close
#pragma once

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

int error_number_for(int host_error, HostCall call);

// The host codes that the layer acts on itself, beyond their error numbers.
// No entry of that name (ENOENT).
bool is_missing(int host_error);
// An entry on the way that is missing or no folder, when a folder is entered (ENOENT, ENOTDIR,
// ELOOP).
bool is_no_folder(int host_error);
// A folder that may be entered but not listed (EACCES).
bool is_unlistable(int host_error);
// Another holder of the file has a lock or a share against this one (EWOULDBLOCK).
bool is_lock_conflict(int host_error);
// An access to an existing file refused, so that a narrower one may be tried (EACCES, EPERM,
// EROFS, ETXTBSY; a lock conflict too where the host refuses the open itself for it).
bool is_access_refusal(int host_error);
// The code for a write that the host took none of: no room (ENOSPC).
int no_room_error();

// Raises the error number of a host failure, with the host's own code kept beside it.
[[noreturn]] void raise_host_error(int host_error, HostCall call, Where where = Where::current());

}  // namespace morvanel
