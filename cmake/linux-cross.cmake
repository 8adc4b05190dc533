# Cross build for another Linux with Debian's cross compiler for it (make cross), the target
# named by MORVANEL_CROSS_ARCH: aarch64, s390x or i686 (CMakePresets.json sets it).
# The libraries (GoogleTest, libvterm) are Debian's multiarch packages of that architecture.
# aarch64 and s390x run their tests under qemu-user, which takes the multiarch C library and
# loader from / (the cross toolchain's own copy in /usr/<triplet> hangs on fork under qemu).
# i686 runs its tests as they are: an x86-64 Linux kernel runs 32-bit x86 programs itself, on the
# real x87 unit, and the build checks before its tests that this kernel does. qemu-i386 does not
# serve: an exception thrown after a signal has interrupted ppoll ends in std::terminate under it,
# and not when run natively. On a kernel without 32-bit support, add
#   -DCMAKE_CROSSCOMPILING_EMULATOR="/usr/bin/qemu-i386;-L;/"
set(MORVANEL_CROSS_ARCH "" CACHE STRING "The target of the cross build: aarch64, s390x or i686")
# The checks that CMake compiles in projects of their own read this file again, with the target.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORVANEL_CROSS_ARCH)
if(MORVANEL_CROSS_ARCH STREQUAL "aarch64")
  set(triplet aarch64-linux-gnu)
  set(multiarch aarch64-linux-gnu)
  set(emulator /usr/bin/qemu-aarch64)
elseif(MORVANEL_CROSS_ARCH STREQUAL "s390x")
  set(triplet s390x-linux-gnu)
  set(multiarch s390x-linux-gnu)
  set(emulator /usr/bin/qemu-s390x)
elseif(MORVANEL_CROSS_ARCH STREQUAL "i686")
  set(triplet i686-linux-gnu)
  set(multiarch i386-linux-gnu)
  set(emulator "")
else()
  message(FATAL_ERROR
    "MORVANEL_CROSS_ARCH is \"${MORVANEL_CROSS_ARCH}\": set it to aarch64, s390x or i686")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${MORVANEL_CROSS_ARCH})
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${multiarch})
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
if(emulator)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${emulator} -L / CACHE STRING "What runs the tests")
endif()
# pkg-config looks only at the target's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${multiarch}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
unset(triplet)
unset(multiarch)
unset(emulator)
