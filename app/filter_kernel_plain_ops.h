// Plain C++ forms of the vector loops' operations: the same results as the intrinsics, byte for
// byte and bit for bit, on any processor and without a target attribute. A vector loop's steps,
// written over its operations, run with these as the tests' loops (the rows behind the plain
// steps in app/filter_loop_table.h), so that each loop's decisions are tested on every machine;
// the kernel's tests compare each of these with its intrinsic where the processor has it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace morvanel::kernel_detail {

// What the plain forms of every width share: `width` bytes, and the operations on them that each
// vector loop has in the same form (the results of comparisons as bytes of all ones or all
// zeros, as the AVX2, SSE2 and NEON loops have them).
template <std::size_t width>
struct PlainBytes {
  struct Bytes {
    std::uint8_t byte[width];
  };
  static Bytes broadcast(int value) {
    Bytes x;
    for (std::uint8_t& b : x.byte) b = static_cast<std::uint8_t>(value);
    return x;
  }
  static Bytes load(const std::uint8_t* p) {
    Bytes x;
    for (std::size_t k = 0; k < width; ++k) x.byte[k] = p[k];
    return x;
  }
  static void store(std::uint8_t* p, const Bytes& x) {
    for (std::size_t k = 0; k < width; ++k) p[k] = x.byte[k];
  }
  static Bytes equal(const Bytes& x, const Bytes& y) {
    return each(x, y, [](unsigned a, unsigned b) { return a == b ? 0xFFu : 0u; });
  }
  static Bytes bit_or(const Bytes& x, const Bytes& y) {
    return each(x, y, [](unsigned a, unsigned b) { return a | b; });
  }
  static Bytes bit_and(const Bytes& x, const Bytes& y) {
    return each(x, y, [](unsigned a, unsigned b) { return a & b; });
  }
  static Bytes bit_xor(const Bytes& x, const Bytes& y) {
    return each(x, y, [](unsigned a, unsigned b) { return a ^ b; });
  }
  static Bytes and_not(const Bytes& x, const Bytes& y) {
    return each(x, y, [](unsigned a, unsigned b) { return ~a & b; });
  }
  // Bit k: the top bit of byte k.
  static std::uint32_t top_bits(const Bytes& x) {
    static_assert(width <= 32, "the top bits of more than 32 bytes do not fit the result");
    std::uint32_t bits = 0;
    for (unsigned k = 0; k < width; ++k) bits |= (std::uint32_t{x.byte[k]} >> 7) << k;
    return bits;
  }

 protected:
  // Byte k of the result: f of byte k of x and byte k of y.
  template <class F>
  static Bytes each(const Bytes& x, const Bytes& y, F f) {
    Bytes z;
    for (std::size_t k = 0; k < width; ++k) {
      z.byte[k] = static_cast<std::uint8_t>(f(unsigned{x.byte[k]}, unsigned{y.byte[k]}));
    }
    return z;
  }
};

// The AVX-512 loop's operations (Avx512Ops, filter_kernel_avx512_ops.h): 64 bytes, masks of 64
// bits (bit k: byte k).
struct Plain64 : PlainBytes<64> {
  static Bytes zero() { return broadcast(0); }
  static void store_masked(std::uint8_t* p, std::uint64_t mask, const Bytes& x) {
    for (; mask != 0; mask &= mask - 1) {
      const auto k = static_cast<std::size_t>(std::countr_zero(mask));
      p[k] = x.byte[k];
    }
  }
  static std::uint64_t equal(const Bytes& x, const Bytes& y) {
    std::uint64_t mask = 0;
    for (std::size_t k = 0; k < 64; ++k) {
      mask |= std::uint64_t{x.byte[k] == y.byte[k]} << k;
    }
    return mask;
  }
  static Bytes blend(const Bytes& x, std::uint64_t mask, const Bytes& y) {
    Bytes z;
    for (std::size_t k = 0; k < 64; ++k) z.byte[k] = (mask >> k & 1) != 0 ? y.byte[k] : x.byte[k];
    return z;
  }
  static Bytes compress(std::uint64_t mask, const Bytes& x) {
    Bytes z = zero();
    std::size_t j = 0;
    for (; mask != 0; mask &= mask - 1) {
      z.byte[j++] = x.byte[std::countr_zero(mask)];
    }
    return z;
  }
  static std::uint32_t low_word(const Bytes& x) {
    return std::uint32_t{x.byte[0]} | std::uint32_t{x.byte[1]} << 8 |
           std::uint32_t{x.byte[2]} << 16 | std::uint32_t{x.byte[3]} << 24;
  }
  static std::uint64_t count(std::uint64_t mask) {
    return static_cast<std::uint64_t>(std::popcount(mask));
  }
  static std::uint64_t extract_bits(std::uint64_t x, std::uint64_t mask) {
    std::uint64_t bits = 0;
    for (unsigned j = 0; mask != 0; mask &= mask - 1, ++j) {
      bits |= ((x >> std::countr_zero(mask)) & 1) << j;
    }
    return bits;
  }
};

// The AVX2 loop's operations (Avx2Ops, filter_kernel_avx2_ops.h): 32 bytes, the results of
// comparisons as bytes of all ones or all zeros, masks of 32 bits.
struct Plain32 : PlainBytes<32> {
  static Bytes zero_but_last(int value) {
    Bytes x = broadcast(0);
    x.byte[31] = static_cast<std::uint8_t>(value);
    return x;
  }
  static Bytes load_aligned(const std::uint8_t* p) { return load(p); }
  static Bytes load_quarters(const std::uint64_t* q0, const std::uint64_t* q1,
                             const std::uint64_t* q2, const std::uint64_t* q3) {
    const std::uint64_t quarters[4] = {*q0, *q1, *q2, *q3};
    Bytes x;
    for (std::size_t k = 0; k < 32; ++k) {
      x.byte[k] = static_cast<std::uint8_t>(quarters[k / 8] >> (8 * (k % 8)));
    }
    return x;
  }
  template <int k>
  static void store_quarter(std::uint8_t* p, const Bytes& x) {
    for (std::size_t j = 0; j < 8; ++j) p[j] = x.byte[8 * k + j];
  }
  template <int k>
  static int byte(const Bytes& x) {
    return x.byte[k];
  }
  static Bytes blend(const Bytes& x, const Bytes& y, const Bytes& mask) {
    Bytes z;
    for (std::size_t k = 0; k < 32; ++k)
      z.byte[k] = (mask.byte[k] & 0x80) != 0 ? y.byte[k] : x.byte[k];
    return z;
  }
  static Bytes shuffle(const Bytes& x, const Bytes& order) {
    Bytes z;
    for (std::size_t k = 0; k < 32; ++k) {
      const std::size_t half = k / 16 * 16;
      z.byte[k] = (order.byte[k] & 0x80) != 0 ? 0 : x.byte[half + (order.byte[k] & 15u)];
    }
    return z;
  }
  static Bytes next_bytes(const Bytes& x) {
    Bytes z;
    for (std::size_t k = 0; k < 32; ++k) z.byte[k] = k < 31 ? x.byte[k + 1] : 0;
    return z;
  }
  static Bytes bit_bytes(std::uint32_t bits) {
    Bytes z;
    for (std::size_t k = 0; k < 32; ++k) z.byte[k] = (bits >> k & 1) != 0 ? 0xFF : 0;
    return z;
  }
  static void hide(Bytes&) {}
  static int count(std::uint32_t bits) { return std::popcount(bits); }
  static unsigned count64(std::uint64_t bits) { return static_cast<unsigned>(std::popcount(bits)); }
  static unsigned trailing_zeros(std::uint32_t bits) {
    return static_cast<unsigned>(std::countr_zero(bits));
  }
  static unsigned leading_zeros(std::uint32_t bits) {
    return static_cast<unsigned>(std::countl_zero(bits));
  }
  static std::uint32_t clear_lowest(std::uint32_t bits) { return bits & (bits - 1); }
  static std::uint8_t* either(std::uint32_t which, std::uint8_t* a, std::uint8_t* b) {
    return which != 0 ? a : b;
  }
};

// The operations of the AVX2 loop with BMI2 (Avx2Bmi2Ops, filter_kernel_avx2_bmi2_ops.h): the
// AVX2 loop's, and the bits of a mask of 64 packed (pext) and spread back (pdep).
struct Plain32Bmi2 : Plain32 {
  static std::uint64_t extract_bits(std::uint64_t x, std::uint64_t mask) {
    return Plain64::extract_bits(x, mask);
  }
  static std::uint64_t deposit_bits(std::uint64_t x, std::uint64_t mask) {
    std::uint64_t bits = 0;
    for (; mask != 0; mask &= mask - 1, x >>= 1) {
      bits |= (x & 1) << std::countr_zero(mask);
    }
    return bits;
  }
};

// The operations of the SSE2 loop (Sse2Ops, filter_kernel_sse2_ops.h) and of the NEON loop
// (NeonOps, filter_kernel_neon_ops.h): 16 bytes, the results of comparisons as bytes of all ones
// or all zeros.
struct Plain16 : PlainBytes<16> {
  static void store_aligned(std::uint8_t* p, const Bytes& x) { store(p, x); }
  static Bytes bit_clear(const Bytes& x, const Bytes& y) {
    return each(x, y, [](unsigned a, unsigned b) { return a & ~b; });
  }
  static void store_low(std::uint8_t* p, const Bytes& x) {
    for (std::size_t k = 0; k < 8; ++k) p[k] = x.byte[k];
  }
  static void store_high(std::uint8_t* p, const Bytes& x) {
    for (std::size_t k = 0; k < 8; ++k) p[k] = x.byte[8 + k];
  }
  static Bytes from_halves(std::uint64_t low, std::uint64_t high) {
    Bytes x;
    for (std::size_t k = 0; k < 8; ++k) {
      x.byte[k] = static_cast<std::uint8_t>(low >> (8 * k));
      x.byte[8 + k] = static_cast<std::uint8_t>(high >> (8 * k));
    }
    return x;
  }
  static Bytes lookup(const Bytes& x, const Bytes& order) {
    return each(x, order, [&x](unsigned, unsigned at) { return at < 16 ? x.byte[at] : 0u; });
  }
  static std::uint8_t max_across(const Bytes& x) {
    std::uint8_t max = 0;
    for (const std::uint8_t b : x.byte) max = b > max ? b : max;
    return max;
  }
  template <int from>
  static Bytes ext(const Bytes& x, const Bytes& y) {
    Bytes z;
    for (std::size_t k = 0; k < 16; ++k) {
      z.byte[k] = k + from < 16 ? x.byte[k + from] : y.byte[k + from - 16];
    }
    return z;
  }
  template <int k>
  static Bytes set_lane(Bytes x, int value) {
    x.byte[k] = static_cast<std::uint8_t>(value);
    return x;
  }
  template <int k>
  static std::uint8_t lane(const Bytes& x) {
    return x.byte[k];
  }
  static std::uint32_t lane_bits(const Bytes& m) {
    std::uint32_t bits = 0;
    for (unsigned k = 0; k < 16; ++k) bits |= (std::uint32_t{m.byte[k]} >> (k % 8) & 1u) << k;
    return bits;
  }
};

}  // namespace morvanel::kernel_detail
