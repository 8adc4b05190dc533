/*
 * Sorts errno values for the file layer in two ways. One switch turns a code, together with the
 * call that met it, into the program's error number, which raise_host_error raises with the errno
 * value beside it. The small predicates test the raw code instead, so a caller can choose another
 * step before anything is raised. Nothing here keeps state.
 */
#include "files/host_errors.h"

#include <cerrno>

#include "files/host.h"

namespace morvanel {

int error_number_for(int host_error, HostCall call) {
  const bool opening =
      call == HostCall::open_existing || call == HostCall::create || call == HostCall::lookup;
  switch (host_error) {
    // A missing name met by create or lookup gives kPathNotFound; met by a read,
    // kPathFileAccessError.
    case ENOENT:
      return call == HostCall::open_existing ? kFileNotFound
             : opening                       ? kPathNotFound
                                             : kPathFileAccessError;
    case ENOTDIR:
    case ELOOP:
      return kPathNotFound;
    case ENAMETOOLONG:
      return kBadFileName;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case ENOSPC:
    case EDQUOT:
      return opening ? kTooManyFiles : kDiskFull;
    case EFBIG:
      return opening ? kPathFileAccessError : kDiskFull;
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    // Where both names have one value, a second label would be a duplicate case and not compile.
    case EAGAIN:
#endif
    case EROFS:
      return kPermissionDenied;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBADF:
      return kPathFileAccessError;
    case EIO:
      return kDeviceIoError;
    case ENXIO:
    case ENODEV:
      return kDeviceUnavailable;
#if defined(ENOMEDIUM)
    case ENOMEDIUM:
      return kDiskNotReady;
#endif
#if defined(EMEDIUMTYPE)
    case EMEDIUMTYPE:
      return kDiskMediaError;
#endif
    case ENOMEM:
      return kOutOfMemory;
    case EINVAL:
    case ESPIPE:
    case EOVERFLOW:
      // Any other call leaves the switch for the fallback below: EINVAL from a write gives
      // kDeviceIoError.
      if (call == HostCall::seek) return kBadRecordNumber;
      break;
    default:
      break;
  }
  return opening || call == HostCall::lock ? kPathFileAccessError : kDeviceIoError;
}

bool is_missing(int host_error) { return host_error == ENOENT; }

bool is_no_folder(int host_error) {
  return host_error == ENOENT || host_error == ENOTDIR || host_error == ELOOP;
}

bool is_unlistable(int host_error) { return host_error == EACCES; }

// PosixHost::lock already turns fcntl's EAGAIN and EACCES into this one code.
bool is_lock_conflict(int host_error) { return host_error == EWOULDBLOCK; }

bool is_access_refusal(int host_error) {
  return host_error == EACCES || host_error == EPERM || host_error == EROFS ||
         host_error == ETXTBSY;
}

int no_room_error() { return ENOSPC; }

// The extern declaration in files/host.h gives this const external linkage; without that include,
// uninterrupted would not link.
const int kHostInterrupted = EINTR;

}  // namespace morvanel
