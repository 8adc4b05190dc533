// The vector operations of the loops against their plain C++ forms (filter_kernel_plain_ops.h),
// which the tests' loops take in their place on every processor: on random inputs, where this
// processor has the loop's instruction sets, each intrinsic gives what its plain form gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "app/filter_kernel.h"
#include "app/filter_kernel_avx2_bmi2_ops.h"
#include "app/filter_kernel_avx2_ops.h"
#include "app/filter_kernel_avx512_ops.h"
#include "app/filter_kernel_neon_ops.h"
#include "app/filter_kernel_plain_ops.h"
#include "app/filter_kernel_sse2_ops.h"
#include "app/filter_kernel_test_support.h"

namespace morvanel {
namespace {

using testing_support::why_not_here;

// The inputs of one round: two blocks of bytes, most of them the few that the loops compare
// with, so that comparisons find some bytes equal and some not, and masks from empty to full.
template <std::size_t kBytes>
struct OpInputs {
  std::uint8_t a[kBytes];
  std::uint8_t b[kBytes];
  std::uint64_t mask;
  std::uint64_t bits;
  int value;
};

template <std::size_t kBytes>
OpInputs<kBytes> draw_inputs(std::mt19937_64& random) {
  const std::uint8_t common[] = {0x0D, 0x0A, 0x20, 0x8D, 0x00, 0xFF};
  OpInputs<kBytes> in{};
  const auto byte = [&random, &common] {
    const auto pick = random() % 10;
    return pick < 6 ? common[pick] : static_cast<std::uint8_t>(random());
  };
  for (std::size_t k = 0; k < kBytes; ++k) {
    in.a[k] = byte();
    in.b[k] = random() % 2 == 0 ? in.a[k] : byte();
  }
  // Masks dense, sparse, empty and full, by turns.
  switch (random() % 5) {
    case 0:
      in.mask = random();
      break;
    case 1:
      in.mask = random() & random() & random();
      break;
    case 2:
      in.mask = random() | random() | random();
      break;
    case 3:
      in.mask = 0;
      break;
    default:
      in.mask = ~std::uint64_t{0};
  }
  in.bits = random();
  in.value = static_cast<int>(byte());
  return in;
}

#if defined(MORVANEL_AVX512)

// What the AVX-512 loop's operations make of one round's inputs, through Ops.
struct Avx512Results {
  std::uint8_t broadcast[64];
  std::uint8_t zero[64];
  std::uint8_t loaded[64];
  // The masked store into a buffer of marks, from byte 8 on.
  std::uint8_t store_masked[80];
  std::uint64_t equal;
  std::uint8_t blend[64];
  std::uint8_t compress[64];
  std::uint32_t low_word;
  std::uint64_t count;
  std::uint64_t extract_bits;
};

bool operator==(const Avx512Results& x, const Avx512Results& y) {
  return std::memcmp(&x, &y, sizeof x) == 0;
}

// Compiled for the loop's instruction sets for both forms: the plain one needs none, and this
// runs only where the processor has them.
template <class Ops>
AVX512_CODE Avx512Results avx512_results(const OpInputs<64>& in) {
  Avx512Results r;
  std::memset(&r, 0, sizeof r);
  Ops::store(r.broadcast, Ops::broadcast(in.value));
  Ops::store(r.zero, Ops::zero());
  const typename Ops::Bytes a = Ops::load(in.a);
  const typename Ops::Bytes b = Ops::load(in.b);
  Ops::store(r.loaded, a);
  std::memset(r.store_masked, 0xA5, sizeof r.store_masked);
  Ops::store_masked(r.store_masked + 8, in.mask, a);
  r.equal = Ops::equal(a, b);
  Ops::store(r.blend, Ops::blend(a, in.mask, b));
  Ops::store(r.compress, Ops::compress(in.mask, a));
  r.low_word = Ops::low_word(a);
  r.count = Ops::count(in.mask);
  r.extract_bits = Ops::extract_bits(in.bits, in.mask);
  return r;
}

#endif

TEST(FilterKernelOpsTest, TheAvx512OperationsAreTheirPlainForms) {
#if defined(MORVANEL_AVX512)
  if (const std::string why = why_not_here(FilterLoop::avx512); !why.empty()) GTEST_SKIP() << why;
  std::mt19937_64 random(20270104);
  for (int round = 0; round < 20'000; ++round) {
    const OpInputs<64> in = draw_inputs<64>(random);
    const Avx512Results vector = avx512_results<kernel_detail::Avx512Ops>(in);
    const Avx512Results plain = avx512_results<kernel_detail::Plain64>(in);
    ASSERT_TRUE(vector == plain) << "round " << round << ", mask " << std::hex << in.mask;
  }
  // The masked store touches no byte outside its mask: in front of it, marks alone.
  const OpInputs<64> in{{}, {}, 0, 0, 0};
  const Avx512Results none = avx512_results<kernel_detail::Avx512Ops>(in);
  for (const std::uint8_t b : none.store_masked) ASSERT_EQ(b, 0xA5);
#else
  GTEST_SKIP() << why_not_here(FilterLoop::avx512);
#endif
}

#if defined(MORVANEL_AVX2)

// What the AVX2 loop's operations make of one round's inputs, through Ops.
struct Avx2Results {
  std::uint8_t broadcast[32];
  std::uint8_t zero_but_last[32];
  std::uint8_t loaded[32];
  alignas(32) std::uint8_t aligned[32];
  std::uint8_t quarters[32];
  std::uint8_t stored_quarters[32];
  std::uint8_t equal[32];
  std::uint8_t bit_or[32];
  std::uint8_t bit_and[32];
  std::uint8_t and_not[32];
  std::uint8_t blend[32];
  std::uint8_t shuffle[32];
  std::uint8_t next_bytes[32];
  std::uint8_t bit_bytes[32];
  std::uint8_t hidden[32];
  int bytes[3];
  std::uint32_t top_bits;
  int count;
  unsigned count64;
  unsigned trailing_zeros[2];
  unsigned leading_zeros[2];
  std::uint32_t clear_lowest;
  bool either[2];
};

bool operator==(const Avx2Results& x, const Avx2Results& y) {
  return std::memcmp(&x, &y, sizeof x) == 0;
}

// Compiled for the loop's instruction sets for both forms: the plain one needs none, and this
// runs only where the processor has them.
template <class Ops>
AVX2_CODE Avx2Results avx2_results(const OpInputs<32>& in) {
  Avx2Results r;
  std::memset(&r, 0, sizeof r);
  Ops::store(r.broadcast, Ops::broadcast(in.value));
  Ops::store(r.zero_but_last, Ops::zero_but_last(in.value));
  const typename Ops::Bytes a = Ops::load(in.a);
  const typename Ops::Bytes b = Ops::load(in.b);
  Ops::store(r.loaded, a);
  std::memcpy(r.aligned, in.b, 32);
  const typename Ops::Bytes aligned = Ops::load_aligned(r.aligned);
  const std::uint64_t quarters[4] = {in.mask, in.bits, ~in.mask, in.bits * 3};
  Ops::store(r.quarters,
             Ops::load_quarters(quarters + 2, quarters + 0, quarters + 3, quarters + 1));
  Ops::template store_quarter<3>(r.stored_quarters, a);
  Ops::template store_quarter<2>(r.stored_quarters + 8, aligned);
  Ops::template store_quarter<1>(r.stored_quarters + 16, a);
  Ops::template store_quarter<0>(r.stored_quarters + 24, b);
  const typename Ops::Bytes equal = Ops::equal(a, b);
  Ops::store(r.equal, equal);
  Ops::store(r.bit_or, Ops::bit_or(a, b));
  Ops::store(r.bit_and, Ops::bit_and(a, b));
  Ops::store(r.and_not, Ops::and_not(a, b));
  Ops::store(r.blend, Ops::blend(a, b, Ops::load(in.b)));
  Ops::store(r.shuffle, Ops::shuffle(a, b));
  Ops::store(r.next_bytes, Ops::next_bytes(a));
  Ops::store(r.bit_bytes, Ops::bit_bytes(static_cast<std::uint32_t>(in.mask)));
  typename Ops::Bytes hidden = b;
  Ops::hide(hidden);
  Ops::store(r.hidden, hidden);
  r.bytes[0] = Ops::template byte<0>(a);
  r.bytes[1] = Ops::template byte<30>(a);
  r.bytes[2] = Ops::template byte<31>(b);
  r.top_bits = Ops::top_bits(a);
  const auto mask = static_cast<std::uint32_t>(in.mask);
  r.count = Ops::count(mask);
  r.count64 = Ops::count64(in.mask);
  r.trailing_zeros[0] = Ops::trailing_zeros(mask);
  r.trailing_zeros[1] = Ops::trailing_zeros(0);
  r.leading_zeros[0] = Ops::leading_zeros(mask);
  r.leading_zeros[1] = Ops::leading_zeros(0);
  r.clear_lowest = Ops::clear_lowest(mask);
  std::uint8_t x = 0;
  std::uint8_t y = 0;
  r.either[0] = Ops::either(mask, &x, &y) == &x;
  r.either[1] = Ops::either(0, &x, &y) == &x;
  return r;
}

#endif

TEST(FilterKernelOpsTest, TheAvx2OperationsAreTheirPlainForms) {
#if defined(MORVANEL_AVX2)
  if (const std::string why = why_not_here(FilterLoop::avx2); !why.empty()) GTEST_SKIP() << why;
  std::mt19937_64 random(20270107);
  for (int round = 0; round < 20'000; ++round) {
    const OpInputs<32> in = draw_inputs<32>(random);
    ASSERT_TRUE(avx2_results<kernel_detail::Avx2Ops>(in) ==
                avx2_results<kernel_detail::Plain32>(in))
        << "round " << round << ", mask " << std::hex << in.mask;
  }
#else
  GTEST_SKIP() << why_not_here(FilterLoop::avx2);
#endif
}

#if defined(MORVANEL_AVX2_BMI2)

// What the AVX2 loop with BMI2 adds to the AVX2 loop's operations, through Ops: the bits of a mask
// packed and spread back, by the mask and by its complement, as the loop's kept and dropped bytes.
struct Avx2Bmi2Results {
  std::uint64_t extract_bits[2];
  std::uint64_t deposit_bits[2];
  friend bool operator==(const Avx2Bmi2Results&, const Avx2Bmi2Results&) = default;
};

template <class Ops>
AVX2_BMI2_CODE Avx2Bmi2Results avx2_bmi2_results(const OpInputs<32>& in) {
  return {{Ops::extract_bits(in.bits, in.mask), Ops::extract_bits(in.bits, ~in.mask)},
          {Ops::deposit_bits(in.bits, in.mask), Ops::deposit_bits(in.bits >> 2, ~in.mask)}};
}

#endif

TEST(FilterKernelOpsTest, TheAvx2Bmi2OperationsAreTheirPlainForms) {
#if defined(MORVANEL_AVX2_BMI2)
  // The loop's target list, without fast_bmi2: microcoded pdep and pext are slow, not wrong.
  if (!processor_instruction_sets().has_all(instruction_sets_named(MORVANEL_AVX2_BMI2_TARGET))) {
    GTEST_SKIP() << "this processor lacks a set of " MORVANEL_AVX2_BMI2_TARGET;
  }
  std::mt19937_64 random(20270108);
  for (int round = 0; round < 20'000; ++round) {
    const OpInputs<32> in = draw_inputs<32>(random);
    const Avx2Bmi2Results vector = avx2_bmi2_results<kernel_detail::Avx2Bmi2Ops>(in);
    const Avx2Bmi2Results plain = avx2_bmi2_results<kernel_detail::Plain32Bmi2>(in);
    ASSERT_TRUE(vector == plain) << "round " << round << ", mask " << std::hex << in.mask
                                 << ", bits " << in.bits;
  }
#else
  GTEST_SKIP() << why_not_here(FilterLoop::avx2_bmi2);
#endif
}

#if defined(MORVANEL_SSE2)

// What the SSE2 loop's operations make of one round's inputs, through Ops.
struct Sse2Results {
  std::uint8_t broadcast[16];
  std::uint8_t loaded[16];
  alignas(16) std::uint8_t stored_aligned[16];
  std::uint8_t equal[16];
  std::uint8_t bit_or[16];
  std::uint8_t bit_and[16];
  std::uint8_t bit_xor[16];
  std::uint8_t and_not[16];
  unsigned top_bits;
  unsigned top_bits_of_equal;
};

bool operator==(const Sse2Results& x, const Sse2Results& y) {
  return std::memcmp(&x, &y, sizeof x) == 0;
}

template <class Ops>
SSE2_CODE Sse2Results sse2_results(const OpInputs<16>& in) {
  Sse2Results r;
  std::memset(&r, 0, sizeof r);
  Ops::store(r.broadcast, Ops::broadcast(in.value));
  const typename Ops::Bytes a = Ops::load(in.a);
  const typename Ops::Bytes b = Ops::load(in.b);
  Ops::store(r.loaded, a);
  Ops::store_aligned(r.stored_aligned, b);
  const typename Ops::Bytes equal = Ops::equal(a, b);
  Ops::store(r.equal, equal);
  Ops::store(r.bit_or, Ops::bit_or(a, b));
  Ops::store(r.bit_and, Ops::bit_and(a, b));
  Ops::store(r.bit_xor, Ops::bit_xor(a, b));
  Ops::store(r.and_not, Ops::and_not(a, b));
  r.top_bits = Ops::top_bits(a);
  r.top_bits_of_equal = Ops::top_bits(equal);
  return r;
}

#endif

TEST(FilterKernelOpsTest, TheSse2OperationsAreTheirPlainForms) {
#if defined(MORVANEL_SSE2)
  if (const std::string why = why_not_here(FilterLoop::sse2); !why.empty()) GTEST_SKIP() << why;
  std::mt19937_64 random(20270105);
  for (int round = 0; round < 20'000; ++round) {
    const OpInputs<16> in = draw_inputs<16>(random);
    ASSERT_TRUE(sse2_results<kernel_detail::Sse2Ops>(in) ==
                sse2_results<kernel_detail::Plain16>(in))
        << "round " << round;
  }
#else
  GTEST_SKIP() << why_not_here(FilterLoop::sse2);
#endif
}

#if defined(MORVANEL_NEON)

// What the NEON loop's operations make of one round's inputs, through Ops.
struct NeonResults {
  std::uint8_t broadcast[16];
  std::uint8_t loaded[16];
  std::uint8_t halves[16];
  std::uint8_t from_halves[16];
  std::uint8_t lookup[16];
  std::uint8_t equal[16];
  std::uint8_t bit_or[16];
  std::uint8_t bit_and[16];
  std::uint8_t bit_xor[16];
  std::uint8_t bit_clear[16];
  std::uint8_t ext[4][16];
  std::uint8_t set_lane[16];
  std::uint8_t lanes[2];
  std::uint8_t max_across[2];
  std::uint32_t lane_bits;
  std::uint32_t lane_bits_of_equal;
};

bool operator==(const NeonResults& x, const NeonResults& y) {
  return std::memcmp(&x, &y, sizeof x) == 0;
}

template <class Ops>
NeonResults neon_results(const OpInputs<16>& in) {
  NeonResults r;
  std::memset(&r, 0, sizeof r);
  Ops::store(r.broadcast, Ops::broadcast(in.value));
  const typename Ops::Bytes a = Ops::load(in.a);
  const typename Ops::Bytes b = Ops::load(in.b);
  Ops::store(r.loaded, a);
  Ops::store_low(r.halves, b);
  Ops::store_high(r.halves + 8, a);
  Ops::store(r.from_halves, Ops::from_halves(in.mask, in.bits));
  // Places from 0 to 31: half of them outside the 16 bytes.
  std::uint8_t order[16];
  for (std::size_t k = 0; k < 16; ++k) order[k] = static_cast<std::uint8_t>(in.b[k] % 32);
  Ops::store(r.lookup, Ops::lookup(a, Ops::load(order)));
  const typename Ops::Bytes equal = Ops::equal(a, b);
  Ops::store(r.equal, equal);
  Ops::store(r.bit_or, Ops::bit_or(a, b));
  Ops::store(r.bit_and, Ops::bit_and(a, b));
  Ops::store(r.bit_xor, Ops::bit_xor(a, b));
  Ops::store(r.bit_clear, Ops::bit_clear(a, b));
  Ops::store(r.ext[0], Ops::template ext<1>(a, b));
  Ops::store(r.ext[1], Ops::template ext<2>(a, b));
  Ops::store(r.ext[2], Ops::template ext<14>(a, b));
  Ops::store(r.ext[3], Ops::template ext<15>(a, b));
  Ops::store(r.set_lane,
             Ops::template set_lane<15>(Ops::template set_lane<14>(a, in.value), in.a[0]));
  r.lanes[0] = Ops::template lane<14>(b);
  r.lanes[1] = Ops::template lane<15>(b);
  r.max_across[0] = Ops::max_across(a);
  r.max_across[1] = Ops::max_across(equal);
  r.lane_bits = Ops::lane_bits(a);
  r.lane_bits_of_equal = Ops::lane_bits(equal);
  return r;
}

#endif

TEST(FilterKernelOpsTest, TheNeonOperationsAreTheirPlainForms) {
#if defined(MORVANEL_NEON)
  if (const std::string why = why_not_here(FilterLoop::neon); !why.empty()) GTEST_SKIP() << why;
  std::mt19937_64 random(20270106);
  for (int round = 0; round < 20'000; ++round) {
    const OpInputs<16> in = draw_inputs<16>(random);
    ASSERT_TRUE(neon_results<kernel_detail::NeonOps>(in) ==
                neon_results<kernel_detail::Plain16>(in))
        << "round " << round;
  }
#else
  GTEST_SKIP() << why_not_here(FilterLoop::neon);
#endif
}

}  // namespace
}  // namespace morvanel
