// Built by the i686 cross build and started when it is configured: it runs only where the kernel
// runs 32-bit x86 programs, as the build's tests and their listing at build time need.
#include <cstdio>

int main() {
  std::puts("i686 programs run here");
  return 0;
}
