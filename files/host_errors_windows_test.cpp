// The table of a Windows host's codes (GetLastError values): each code the table lists, for each
// kind of call, and codes it does not list, against the error number that the failure report must
// show.
#include <windows.h>

#include <gtest/gtest.h>

#include <utility>

#include "files/host_errors_test_support.h"

namespace morvanel {
namespace {

const HostErrors& errors() { return platform_errors(); }

TEST(WindowsHostErrorsTest, EachCodeForEachCallGivesItsErrorNumber) {
  // By call: open_existing, create, lookup, lock, read, write, close, seek.
  const ErrorNumbersRow<DWORD> rows[] = {
      // A missing file where one must exist; a missing folder on the way to one being created or
      // looked for; an open file's name gone from under it.
      {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", {53, 76, 76, 75, 75, 75, 75, 75}},
      {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND", {76, 76, 76, 76, 76, 76, 76, 76}},
      {ERROR_DIRECTORY, "ERROR_DIRECTORY", {76, 76, 76, 76, 76, 76, 76, 76}},
      {ERROR_BAD_PATHNAME, "ERROR_BAD_PATHNAME", {76, 76, 76, 76, 76, 76, 76, 76}},
      {ERROR_INVALID_NAME, "ERROR_INVALID_NAME", {64, 64, 64, 64, 64, 64, 64, 64}},
      {ERROR_FILENAME_EXCED_RANGE, "ERROR_FILENAME_EXCED_RANGE", {64, 64, 64, 64, 64, 64, 64, 64}},
      {ERROR_TOO_MANY_OPEN_FILES, "ERROR_TOO_MANY_OPEN_FILES", {67, 67, 67, 67, 67, 67, 67, 67}},
      // No room: for a new entry when opening, for the data later.
      {ERROR_DISK_FULL, "ERROR_DISK_FULL", {67, 67, 67, 61, 61, 61, 61, 61}},
      {ERROR_HANDLE_DISK_FULL, "ERROR_HANDLE_DISK_FULL", {67, 67, 67, 61, 61, 61, 61, 61}},
      {ERROR_FILE_TOO_LARGE, "ERROR_FILE_TOO_LARGE", {75, 75, 75, 61, 61, 61, 61, 61}},
      // Another holder's share or lock, and a write-protected disk.
      {ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION", {70, 70, 70, 70, 70, 70, 70, 70}},
      {ERROR_LOCK_VIOLATION, "ERROR_LOCK_VIOLATION", {70, 70, 70, 70, 70, 70, 70, 70}},
      {ERROR_WRITE_PROTECT, "ERROR_WRITE_PROTECT", {70, 70, 70, 70, 70, 70, 70, 70}},
      {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", {75, 75, 75, 75, 75, 75, 75, 75}},
      {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE", {75, 75, 75, 75, 75, 75, 75, 75}},
      {ERROR_INVALID_DRIVE, "ERROR_INVALID_DRIVE", {68, 68, 68, 68, 68, 68, 68, 68}},
      {ERROR_BAD_UNIT, "ERROR_BAD_UNIT", {68, 68, 68, 68, 68, 68, 68, 68}},
      {ERROR_DEV_NOT_EXIST, "ERROR_DEV_NOT_EXIST", {68, 68, 68, 68, 68, 68, 68, 68}},
      {ERROR_BAD_NETPATH, "ERROR_BAD_NETPATH", {68, 68, 68, 68, 68, 68, 68, 68}},
      {ERROR_NOT_READY, "ERROR_NOT_READY", {71, 71, 71, 71, 71, 71, 71, 71}},
      {ERROR_UNRECOGNIZED_MEDIA, "ERROR_UNRECOGNIZED_MEDIA", {72, 72, 72, 72, 72, 72, 72, 72}},
      {ERROR_NOT_DOS_DISK, "ERROR_NOT_DOS_DISK", {72, 72, 72, 72, 72, 72, 72, 72}},
      {ERROR_WRONG_DISK, "ERROR_WRONG_DISK", {72, 72, 72, 72, 72, 72, 72, 72}},
      {ERROR_OUT_OF_PAPER, "ERROR_OUT_OF_PAPER", {27, 27, 27, 27, 27, 27, 27, 27}},
      {ERROR_WRITE_FAULT, "ERROR_WRITE_FAULT", {25, 25, 25, 25, 25, 25, 25, 25}},
      {ERROR_READ_FAULT, "ERROR_READ_FAULT", {57, 57, 57, 57, 57, 57, 57, 57}},
      {ERROR_CRC, "ERROR_CRC", {57, 57, 57, 57, 57, 57, 57, 57}},
      {ERROR_SEEK, "ERROR_SEEK", {57, 57, 57, 57, 57, 57, 57, 57}},
      {ERROR_SECTOR_NOT_FOUND, "ERROR_SECTOR_NOT_FOUND", {57, 57, 57, 57, 57, 57, 57, 57}},
      {ERROR_GEN_FAILURE, "ERROR_GEN_FAILURE", {57, 57, 57, 57, 57, 57, 57, 57}},
      {ERROR_IO_DEVICE, "ERROR_IO_DEVICE", {57, 57, 57, 57, 57, 57, 57, 57}},
      {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY", {7, 7, 7, 7, 7, 7, 7, 7}},
      {ERROR_OUTOFMEMORY, "ERROR_OUTOFMEMORY", {7, 7, 7, 7, 7, 7, 7, 7}},
      // A bad position when setting one; as any other code for the other calls.
      {ERROR_NEGATIVE_SEEK, "ERROR_NEGATIVE_SEEK", {75, 75, 75, 75, 57, 57, 57, 63}},
      {ERROR_SEEK_ON_DEVICE, "ERROR_SEEK_ON_DEVICE", {75, 75, 75, 75, 57, 57, 57, 63}},
      {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER", {75, 75, 75, 75, 57, 57, 57, 63}},
      // Codes the table does not list: an access refused when opening, finding a name or locking,
      // a device failure for the others.
      {ERROR_NOT_SUPPORTED, "ERROR_NOT_SUPPORTED (not listed)", {75, 75, 75, 75, 57, 57, 57, 57}},
      {ERROR_FILE_EXISTS, "ERROR_FILE_EXISTS (not listed)", {75, 75, 75, 75, 57, 57, 57, 57}},
      {ERROR_SUCCESS, "ERROR_SUCCESS (not listed)", {75, 75, 75, 75, 57, 57, 57, 57}},
  };
  expect_error_numbers(rows);
}

// The codes that the layer acts on itself. A sharing violation is refused at the open itself, so
// it is a refusal of that access, which a narrower one may still pass.
TEST(WindowsHostErrorsTest, TheCodesTheLayerActsOn) {
  // missing, no_folder, unlistable, lock_conflict, access_refusal
  const ErrorKindsRow<DWORD> kinds[] = {
      {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", true, true, false, false, false},
      {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND", false, true, false, false, false},
      {ERROR_DIRECTORY, "ERROR_DIRECTORY", false, true, false, false, false},
      {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", false, false, true, false, true},
      {ERROR_WRITE_PROTECT, "ERROR_WRITE_PROTECT", false, false, false, false, true},
      {ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION", false, false, false, true, true},
      {ERROR_LOCK_VIOLATION, "ERROR_LOCK_VIOLATION", false, false, false, true, true},
      {ERROR_BAD_PATHNAME, "ERROR_BAD_PATHNAME", false, false, false, false, false},
      {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE", false, false, false, false, false},
      {ERROR_DISK_FULL, "ERROR_DISK_FULL", false, false, false, false, false},
  };
  expect_error_kinds(kinds);
  EXPECT_EQ(errors().no_room, static_cast<int>(ERROR_DISK_FULL));
  EXPECT_EQ(errors().number_for(errors().no_room, HostCall::write), 61);
}

// The fault host answers each fault with this host's own code for it, found in the table above.
// Windows' calls are not interrupted: the code of an interrupted call is none that a call gives.
TEST(WindowsHostErrorsTest, EachFaultOfTheFaultHostIsTheHostsOwnCode) {
  const std::pair<Fault, DWORD> rows[] = {
      {Fault::io_error, ERROR_READ_FAULT},      {Fault::no_space, ERROR_DISK_FULL},
      {Fault::short_write, 0},                  {Fault::short_read, 0},
      {Fault::refused, ERROR_ACCESS_DENIED},    {Fault::locked, ERROR_SHARING_VIOLATION},
      {Fault::vanished, ERROR_FILE_NOT_FOUND},
  };
  expect_fault_codes(rows);
  EXPECT_EQ(FaultHost().code_of(Fault::interrupted), errors().interrupted);
  EXPECT_EQ(errors().find(errors().interrupted), nullptr);
}

}  // namespace
}  // namespace morvanel
