// The vector operations of the NEON loop (filter_kernel_neon_steps.h), an intrinsic or a few
// each: bytes in a 128-bit register, the results of comparisons as bytes of all ones or all
// zeros. Their plain C++ forms, which the tests' form of the loop takes, are Plain16
// (filter_kernel_plain_ops.h); the kernel's tests compare each with its intrinsics.
#pragma once

#include "app/filter_loop_table.h"

#if defined(MORVANEL_NEON)

#include <arm_neon.h>

#include <cstdint>

namespace morvanel::kernel_detail {

struct NeonOps {
  using Bytes = uint8x16_t;
  // Each byte `value`.
  static Bytes broadcast(int value) { return vdupq_n_u8(static_cast<std::uint8_t>(value)); }
  static Bytes load(const std::uint8_t* p) { return vld1q_u8(p); }
  static void store(std::uint8_t* p, Bytes x) { vst1q_u8(p, x); }
  // Bytes 0 to 7, or 8 to 15, of x to p[0, 8).
  static void store_low(std::uint8_t* p, Bytes x) { vst1_u8(p, vget_low_u8(x)); }
  static void store_high(std::uint8_t* p, Bytes x) { vst1_u8(p, vget_high_u8(x)); }
  // Bytes 0 to 7 from low and 8 to 15 from high, each from its lowest byte up.
  static Bytes from_halves(std::uint64_t low, std::uint64_t high) {
    return vcombine_u8(vcreate_u8(low), vcreate_u8(high));
  }
  // Byte k: byte order[k] of x, or zero where order[k] is 16 or more.
  static Bytes lookup(Bytes x, Bytes order) { return vqtbl1q_u8(x, order); }
  // Byte k all ones where byte k of x is byte k of y, else zero.
  static Bytes equal(Bytes x, Bytes y) { return vceqq_u8(x, y); }
  static Bytes bit_or(Bytes x, Bytes y) { return vorrq_u8(x, y); }
  static Bytes bit_and(Bytes x, Bytes y) { return vandq_u8(x, y); }
  static Bytes bit_xor(Bytes x, Bytes y) { return veorq_u8(x, y); }
  // The bits of x that are not in y.
  static Bytes bit_clear(Bytes x, Bytes y) { return vbicq_u8(x, y); }
  // The largest byte.
  static std::uint8_t max_across(Bytes x) { return vmaxvq_u8(x); }
  // Bytes `from` to 15 of x, then bytes 0 to from - 1 of y.
  template <int from>
  static Bytes ext(Bytes x, Bytes y) {
    return vextq_u8(x, y, from);
  }
  template <int k>
  static Bytes set_lane(Bytes x, int value) {
    return vsetq_lane_u8(static_cast<std::uint8_t>(value), x, k);
  }
  template <int k>
  static std::uint8_t lane(Bytes x) {
    return vgetq_lane_u8(x, k);
  }
  // Bit k: bit k % 8 of byte k; for a comparison's result, whether byte k is all ones.
  static std::uint32_t lane_bits(Bytes m) {
    constexpr std::uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                           1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t weighted = vandq_u8(m, vld1q_u8(kWeights));
    return static_cast<std::uint32_t>(vaddv_u8(vget_low_u8(weighted))) |
           static_cast<std::uint32_t>(vaddv_u8(vget_high_u8(weighted))) << 8;
  }
};

}  // namespace morvanel::kernel_detail

#endif
