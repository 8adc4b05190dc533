/*
 * Calls go to the installed host, not owned here, else the platform's.
 */
#include "files/host.h"

namespace morvanel {
namespace {

Host* installed = nullptr;

}  // namespace

Host& host() { return installed != nullptr ? *installed : platform_host(); }

void set_host(Host* h) { installed = h; }

}  // namespace morvanel
