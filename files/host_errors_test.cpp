// The table of a POSIX host's codes (errno values): each code the table lists, for each kind of
// call, and a code it does not list, against the error number that the failure report must show.
#include "files/host_errors_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace morvanel {
namespace {

const HostErrors& errors() { return platform_errors(); }

TEST(PosixHostErrorsTest, EachCodeForEachCallGivesItsErrorNumber) {
  // By call: open_existing, create, lookup, lock, read, write, close, seek.
  const ErrorNumbersRow<int> rows[] = {
    // A missing file where one must exist; a missing folder on the way to one being created or
    // looked for; an open file's name gone from under it.
    {ENOENT, "ENOENT", {53, 76, 76, 75, 75, 75, 75, 75}},
    {ENOTDIR, "ENOTDIR", {76, 76, 76, 76, 76, 76, 76, 76}},
    {ELOOP, "ELOOP", {76, 76, 76, 76, 76, 76, 76, 76}},
    {ENAMETOOLONG, "ENAMETOOLONG", {64, 64, 64, 64, 64, 64, 64, 64}},
    {EMFILE, "EMFILE", {67, 67, 67, 67, 67, 67, 67, 67}},
    {ENFILE, "ENFILE", {67, 67, 67, 67, 67, 67, 67, 67}},
    // No room: for a new entry when opening, for the data later.
    {ENOSPC, "ENOSPC", {67, 67, 67, 61, 61, 61, 61, 61}},
    {EDQUOT, "EDQUOT", {67, 67, 67, 61, 61, 61, 61, 61}},
    {EFBIG, "EFBIG", {75, 75, 75, 61, 61, 61, 61, 61}},
    {EWOULDBLOCK, "EWOULDBLOCK", {70, 70, 70, 70, 70, 70, 70, 70}},
    {EAGAIN, "EAGAIN", {70, 70, 70, 70, 70, 70, 70, 70}},
    {EROFS, "EROFS", {70, 70, 70, 70, 70, 70, 70, 70}},
    {EACCES, "EACCES", {75, 75, 75, 75, 75, 75, 75, 75}},
    {EPERM, "EPERM", {75, 75, 75, 75, 75, 75, 75, 75}},
    {EISDIR, "EISDIR", {75, 75, 75, 75, 75, 75, 75, 75}},
    {ETXTBSY, "ETXTBSY", {75, 75, 75, 75, 75, 75, 75, 75}},
    {EBADF, "EBADF", {75, 75, 75, 75, 75, 75, 75, 75}},
    {EIO, "EIO", {57, 57, 57, 57, 57, 57, 57, 57}},
    {ENXIO, "ENXIO", {68, 68, 68, 68, 68, 68, 68, 68}},
    {ENODEV, "ENODEV", {68, 68, 68, 68, 68, 68, 68, 68}},
#if defined(ENOMEDIUM)
    {ENOMEDIUM, "ENOMEDIUM", {71, 71, 71, 71, 71, 71, 71, 71}},
#endif
#if defined(EMEDIUMTYPE)
    {EMEDIUMTYPE, "EMEDIUMTYPE", {72, 72, 72, 72, 72, 72, 72, 72}},
#endif
    {ENOMEM, "ENOMEM", {7, 7, 7, 7, 7, 7, 7, 7}},
    // A bad position when setting one; as any other code for the other calls.
    {EINVAL, "EINVAL", {75, 75, 75, 75, 57, 57, 57, 63}},
    {ESPIPE, "ESPIPE", {75, 75, 75, 75, 57, 57, 57, 63}},
    {EOVERFLOW, "EOVERFLOW", {75, 75, 75, 75, 57, 57, 57, 63}},
    // Codes the table does not list: an access refused when opening, finding a name or locking,
    // a device failure for the others.
    {EXDEV, "EXDEV (not listed)", {75, 75, 75, 75, 57, 57, 57, 57}},
    {ECHILD, "ECHILD (not listed)", {75, 75, 75, 75, 57, 57, 57, 57}},
    {0, "0 (not listed)", {75, 75, 75, 75, 57, 57, 57, 57}},
  };
  expect_error_numbers(rows);
}

// The codes that the layer acts on itself.
TEST(PosixHostErrorsTest, TheCodesTheLayerActsOn) {
  // missing, no_folder, unlistable, lock_conflict, access_refusal
  const ErrorKindsRow<int> kinds[] = {
      {ENOENT, "ENOENT", true, true, false, false, false},
      {ENOTDIR, "ENOTDIR", false, true, false, false, false},
      {ELOOP, "ELOOP", false, true, false, false, false},
      {EACCES, "EACCES", false, false, true, false, true},
      {EPERM, "EPERM", false, false, false, false, true},
      {EROFS, "EROFS", false, false, false, false, true},
      {ETXTBSY, "ETXTBSY", false, false, false, false, true},
      {EWOULDBLOCK, "EWOULDBLOCK", false, false, false, true, false},
      {EISDIR, "EISDIR", false, false, false, false, false},
      {ENOSPC, "ENOSPC", false, false, false, false, false},
      {EIO, "EIO", false, false, false, false, false},
  };
  expect_error_kinds(kinds);
  EXPECT_EQ(errors().no_room, ENOSPC);
  EXPECT_EQ(errors().number_for(errors().no_room, HostCall::write), 61);
}

// The fault host answers each fault with this host's own code for it, found in the table above.
TEST(PosixHostErrorsTest, EachFaultOfTheFaultHostIsTheHostsOwnCode) {
  const std::pair<Fault, int> rows[] = {
      {Fault::io_error, EIO},        {Fault::no_space, ENOSPC},  {Fault::short_write, 0},
      {Fault::short_read, 0},        {Fault::interrupted, EINTR}, {Fault::refused, EACCES},
      {Fault::locked, EWOULDBLOCK}, {Fault::vanished, ENOENT},
  };
  expect_fault_codes(rows);
}

}  // namespace
}  // namespace morvanel
