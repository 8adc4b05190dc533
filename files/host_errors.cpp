/*
 * Turns a host's code into an error number: its table row decides first, then the kind of call.
 */
#include "files/host_errors.h"

#include <algorithm>

#include "files/host.h"

namespace morvanel {

const HostErrorCode* HostErrors::find(int host_error) const {
  const auto row = std::find_if(codes.begin(), codes.end(), [host_error](const HostErrorCode& c) {
    return c.code == host_error;
  });
  return row != codes.end() ? &*row : nullptr;
}

int HostErrors::number_for(int host_error, HostCall call) const {
  const bool opening =
      call == HostCall::open_existing || call == HostCall::create || call == HostCall::lookup;
  if (const HostErrorCode* row = find(host_error)) {
    // The narrowest override wins: with number 75, when_opening 76 and when_existing 53,
    // open_existing gives 53, create 76 and read 75.
    if (call == HostCall::open_existing && row->when_existing != 0) return row->when_existing;
    if (opening && row->when_opening != 0) return row->when_opening;
    return row->number;
  }
  // Only codes without a row get here, so a row for a code hides its bad_positions entry.
  if (call == HostCall::seek &&
      std::find(bad_positions.begin(), bad_positions.end(), host_error) != bad_positions.end()) {
    return kBadRecordNumber;
  }
  return opening || call == HostCall::lock ? kPathFileAccessError : kDeviceIoError;
}

void raise_host_error(int host_error, HostCall call, Where where) {
  raise_error_from_host(host().errors().number_for(host_error, call), host_error, where);
}

}  // namespace morvanel
