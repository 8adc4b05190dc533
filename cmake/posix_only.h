// Included first in every file of the POSIX-only build (MORVANEL_POSIX_ONLY), after the compiler
// has been told to leave out the GNU extensions of the C library (-U_GNU_SOURCE with
// _POSIX_C_SOURCE and _XOPEN_SOURCE set).
//
// GCC's standard library on glibc is configured for the full GNU C library: some of its own
// inline code calls pthread_cond_clockwait, pthread_mutex_clocklock, pthread_rwlock_clock*lock
// and the futex system call, which are declared only with _GNU_SOURCE. Its own portable paths
// (the timed waits on the realtime clock, the condition variable in place of the futex) are
// chosen here instead, so that the C library's headers can declare nothing beyond POSIX to this
// program's code. Another standard library (libc++ on macOS and the BSDs) needs nothing here.
#pragma once

#if defined(__has_include)
#if __has_include(<bits/c++config.h>)
#include <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK
#undef _GLIBCXX_HAVE_LINUX_FUTEX
#endif
#endif

// POSIX's handle of a folder that grants searching it and nothing more, which the Linux kernel
// gives as O_PATH. glibc declares O_SEARCH in no mode; musl, the other C library of Linux,
// declares it as O_PATH, and so does this build.
#include <fcntl.h>
#if defined(__linux__) && !defined(O_SEARCH) && defined(__O_PATH)
#define O_SEARCH __O_PATH
#endif
