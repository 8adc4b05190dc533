#include "console/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace morvanel {

void claim_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is fd itself, since the ones below it are open by now. Where
    // the null device is missing (a bare chroot), the root folder holds the place: it can be
    // neither read nor written as a stream.
    int placeholder = ::open("/dev/null", O_RDWR);
    if (placeholder < 0) placeholder = ::open("/", O_RDONLY | O_DIRECTORY);
    if (placeholder >= 0 && placeholder != fd) {
      ::dup2(placeholder, fd);
      ::close(placeholder);
    }
  }
}

}  // namespace morvanel
