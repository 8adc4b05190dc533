// Host failures of a Windows host (GetLastError values) sorted into the program's error numbers.
//
//   ERROR_FILE_NOT_FOUND              53 when opening an existing file; 76 for a folder of the path
//   ERROR_PATH_NOT_FOUND, _DIRECTORY,
//   ERROR_BAD_PATHNAME                76 "Path not found"
//   ERROR_INVALID_NAME,
//   ERROR_FILENAME_EXCED_RANGE        64 "Bad file name"
//   ERROR_TOO_MANY_OPEN_FILES         67 "Too many files"
//   ERROR_DISK_FULL, _HANDLE_DISK_FULL  67 when creating; 61 "Disk full" when writing or closing
//   ERROR_FILE_TOO_LARGE              61 when writing
//   ERROR_SHARING_VIOLATION,
//   ERROR_LOCK_VIOLATION              70 "Permission denied": another program holds the file open
//                                     or locked against this access
//   ERROR_WRITE_PROTECT               70: a write-protected disk
//   ERROR_ACCESS_DENIED,
//   ERROR_INVALID_HANDLE              75 "Path/File access error"
//   ERROR_INVALID_DRIVE, _BAD_UNIT,
//   _DEV_NOT_EXIST, _BAD_NETPATH      68 "Device unavailable"
//   ERROR_NOT_READY                   71 "Disk not ready"
//   ERROR_UNRECOGNIZED_MEDIA,
//   _NOT_DOS_DISK, _WRONG_DISK        72 "Disk-media error"
//   ERROR_OUT_OF_PAPER                27 "Out of paper"
//   ERROR_WRITE_FAULT                 25 "Device fault"
//   ERROR_READ_FAULT, _CRC, _SEEK,
//   _SECTOR_NOT_FOUND, _GEN_FAILURE,
//   _IO_DEVICE                        57 "Device I/O error"
//   ERROR_NOT_ENOUGH_MEMORY, _OUTOFMEMORY  7 "Out of memory"
//   ERROR_NEGATIVE_SEEK, _SEEK_ON_DEVICE,
//   _INVALID_PARAMETER                63 "Bad record number" when setting the position
//   any other                         75 when opening or finding a name, 57 for a read, write or close
#include <windows.h>

#include "files/host.h"
#include "files/host_errors.h"

namespace morvanel {

int error_number_for(int host_error, HostCall call) {
  const bool opening =
      call == HostCall::open_existing || call == HostCall::create || call == HostCall::lookup;
  switch (static_cast<DWORD>(host_error)) {
    case ERROR_FILE_NOT_FOUND:
      return call == HostCall::open_existing ? kFileNotFound
             : opening                       ? kPathNotFound
                                             : kPathFileAccessError;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_BAD_PATHNAME:
      return kPathNotFound;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return kBadFileName;
    case ERROR_TOO_MANY_OPEN_FILES:
      return kTooManyFiles;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return opening ? kTooManyFiles : kDiskFull;
    case ERROR_FILE_TOO_LARGE:
      return opening ? kPathFileAccessError : kDiskFull;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return kPermissionDenied;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
      return kPathFileAccessError;
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_NETPATH:
      return kDeviceUnavailable;
    case ERROR_NOT_READY:
      return kDiskNotReady;
    case ERROR_UNRECOGNIZED_MEDIA:
    case ERROR_NOT_DOS_DISK:
    case ERROR_WRONG_DISK:
      return kDiskMediaError;
    case ERROR_OUT_OF_PAPER:
      return kOutOfPaper;
    case ERROR_WRITE_FAULT:
      return kDeviceFault;
    case ERROR_READ_FAULT:
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return kDeviceIoError;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return kOutOfMemory;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE:
    case ERROR_INVALID_PARAMETER:
      if (call == HostCall::seek) return kBadRecordNumber;
      break;
    default:
      break;
  }
  return opening || call == HostCall::lock ? kPathFileAccessError : kDeviceIoError;
}

bool is_missing(int host_error) { return host_error == ERROR_FILE_NOT_FOUND; }

bool is_no_folder(int host_error) {
  return host_error == ERROR_FILE_NOT_FOUND || host_error == ERROR_PATH_NOT_FOUND ||
         host_error == ERROR_DIRECTORY;
}

bool is_unlistable(int host_error) { return host_error == ERROR_ACCESS_DENIED; }

bool is_lock_conflict(int host_error) {
  return host_error == ERROR_SHARING_VIOLATION || host_error == ERROR_LOCK_VIOLATION;
}

// The share mode is checked at the open itself: a sharing violation is a refusal of that access,
// and a narrower one may still be granted.
bool is_access_refusal(int host_error) {
  return host_error == ERROR_ACCESS_DENIED || host_error == ERROR_WRITE_PROTECT ||
         is_lock_conflict(host_error);
}

int no_room_error() { return ERROR_DISK_FULL; }

const int kHostInterrupted = -1;  // no GetLastError value

}  // namespace morvanel
