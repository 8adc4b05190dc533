// Whether this build runs under AddressSanitizer, for the tests that make memory run out for real:
// the sanitizer keeps its own shadow memory, so an address-space limit means nothing there.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define MORVANEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVANEL_ASAN 1
#endif
#endif

namespace morvanel {
#ifdef MORVANEL_ASAN
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
}  // namespace morvanel
