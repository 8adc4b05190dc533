# Cross build for i686 Linux with Debian's i686-linux-gnu compiler (make cross).
# The libraries (GoogleTest, libvterm) are Debian's i386-linux-gnu multiarch packages. The tests
# run as they are: an x86-64 Linux kernel runs 32-bit x86 programs itself, on the real x87 unit.
# qemu-i386 does not serve: an exception thrown after a signal has interrupted ppoll ends in
# std::terminate under it, and not when run natively. On a kernel without 32-bit support, add
#   -DCMAKE_CROSSCOMPILING_EMULATOR="/usr/bin/qemu-i386;-L;/"
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config looks only at the target's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
