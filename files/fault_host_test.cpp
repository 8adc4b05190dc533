// The file layer on a host that fails one call: what each fault makes of the operation that met
// it, and the host's own error kept beside the error number.
#include "files/fault_host_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "files/files.h"
#include "files/test_support.h"

namespace morvanel {
namespace {

class FaultHostTest : public testing_support::WorkInTempFolder {
 protected:
  FaultHostTest() : WorkInTempFolder("morvanel-fault-host-") {}
  void TearDown() override {
    close_all(EndKind::normal);
    set_host(nullptr);
    WorkInTempFolder::TearDown();
  }
  // Copies IN.TXT to OUT.TXT byte by byte, as the conversion reads and writes.
  void copy() {
    open_binary(ByteString("IN.TXT"), 1);
    open_binary(ByteString("OUT.TXT"), 2);
    ByteString byte(" ");
    while (!at_end(1)) {
      get_byte(1, byte);
      put_bytes(2, byte);
    }
    close_file(1);
    close_file(2);
  }
};

// The number of the first call of a kind that a host saw, counted from 1.
std::optional<std::size_t> first(const FaultHost& host_seen, HostCallKind kind) {
  for (std::size_t i = 0; i < host_seen.calls().size(); ++i) {
    if (host_seen.calls()[i].kind == kind) return i + 1;
  }
  return std::nullopt;
}

// The error number and the host's code that an operation ended with.
struct Ended {
  int number = 0;
  int host_error = 0;
};
template <class Body>
Ended ended(Body body) {
  try {
    body();
  } catch (const ProgramEnd& e) {
    return {e.number, e.host_error};
  }
  return {};
}

TEST_F(FaultHostTest, EachFaultOfATransferEndsAsTheHostErrorSays) {
  struct Row {
    HostCallKind call;
    Fault fault;
    int number;      // 0: the layer absorbs it and the copy is whole
    int host_error;  // beside the number
  };
  const Row rows[] = {
      {HostCallKind::read_at, Fault::io_error, kDeviceIoError, EIO},
      {HostCallKind::read_at, Fault::locked, kPermissionDenied, EWOULDBLOCK},
      {HostCallKind::read_at, Fault::interrupted, 0, 0},
      {HostCallKind::read_at, Fault::short_read, 0, 0},
      {HostCallKind::write_at, Fault::no_space, kDiskFull, ENOSPC},
      {HostCallKind::write_at, Fault::refused, kPathFileAccessError, EACCES},
      {HostCallKind::write_at, Fault::interrupted, 0, 0},
      {HostCallKind::write_at, Fault::short_write, 0, 0},
      {HostCallKind::close_file, Fault::io_error, kDeviceIoError, EIO},
      {HostCallKind::close_file, Fault::interrupted, 0, 0},
      {HostCallKind::lock, Fault::locked, kPermissionDenied, EWOULDBLOCK},
      {HostCallKind::open_file, Fault::vanished, kFileNotFound, ENOENT},
  };
  const std::string text = "a few bytes, and a few more";
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(call_name(row.call)) + " " + std::string(fault_name(row.fault)));
    write_file("IN.TXT", text);
    write_file("OUT.TXT", "");
    FaultHost counting;
    set_host(&counting);
    copy();
    const std::optional<std::size_t> call = first(counting, row.call);
    ASSERT_TRUE(call.has_value());

    FaultHost faults;
    faults.fail_call(*call, row.fault);
    set_host(&faults);
    const Ended end = ended([&] { copy(); });
    close_all(EndKind::failure);
    set_host(nullptr);
    EXPECT_TRUE(faults.fault_made());
    EXPECT_EQ(end.number, row.number);
    EXPECT_EQ(end.host_error, row.host_error);
    EXPECT_EQ(faults.handles_open(), 0u);
    if (row.number == 0) {
      EXPECT_EQ(read_file("OUT.TXT"), text);
    }
    EXPECT_EQ(read_file("IN.TXT"), text);
  }
}

}  // namespace
}  // namespace morvanel
