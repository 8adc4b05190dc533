#include "files/host.h"

#include "files/host_errors.h"

namespace morvanel {
namespace {

Host* installed = nullptr;

}  // namespace

Host& host() { return installed != nullptr ? *installed : platform_host(); }

void set_host(Host* h) { installed = h; }

// The same on every host: only the table of error_number_for is the host's own.
void raise_host_error(int host_error, HostCall call, Where where) {
  raise_error_from_host(error_number_for(host_error, call), host_error, where);
}

}  // namespace morvanel
