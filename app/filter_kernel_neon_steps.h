// The NEON loop's steps: the filter's steps 16 input bytes at a time, in place or apart, written
// over the few vector operations they take (Ops): NeonOps, the intrinsics, in the loop itself
// (filter_kernel_neon.cpp, on 64-bit ARM, where NEON is always there), and Plain16, their plain
// C++ forms, in the tests' form of it (filter_kernel_emulated.cpp), which runs on any processor.
//
// Whether a byte is dropped depends on the input alone, and a carriage return whose previous byte
// was written is hard exactly when the byte two back is a carriage return or when a line feed and
// a carriage return follow it (it is then the carriage return of a later back-patch). Every block
// is loaded before anything is stored over it, and the bytes around a block (the two in front, the
// two behind) come from the registers of the blocks beside it, never again from memory. The loads
// reach one block ahead: the block behind the one stored is loaded before the store, which ends
// at the latest where that block begins. The first block takes the two bytes in front of it from
// the state. A carriage return behind a dropped byte is decided from the block's bits
// (hard_behind_drops).
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/filter_kernel_loops.h"

namespace morvanel::kernel_detail {
namespace {

// Stores the 16 bytes at out without the dropped ones (a bit each in drops); returns the end.
// Each half is packed by a table lookup from the pack order and stored where the half before it
// ended; a store may run past its half, into room that the next block overwrites.
template <class Ops>
std::uint8_t* store_kept(std::uint8_t* out, typename Ops::Bytes bytes, std::uint32_t drops) {
  const std::uint32_t g0 = drops & 0xFFu;
  const std::uint32_t g1 = drops >> 8 & 0xFFu;
  const typename Ops::Bytes order = Ops::from_halves(kPackOrder.first[g0], kPackOrder.second[g1]);
  const typename Ops::Bytes packed = Ops::lookup(bytes, order);
  Ops::store_low(out, packed);
  out += kPackOrder.kept[g0];
  Ops::store_high(out, packed);
  return out + kPackOrder.kept[g1];
}

template <class Ops>
void neon_steps(Block& block) {
  using Bytes = typename Ops::Bytes;
  const std::uint8_t* p = block.in + block.i;
  const std::uint8_t* const end = block.in + block.n;
  // A block's look-ahead reaches into the block behind it, which must be whole.
  if (end - p < 32) return;
  check_vector_start(block);
  KERNEL_MARK_IF(patch_behind(block), neon_patch_behind);
  const Bytes cr = Ops::broadcast(kCarriageReturn);
  const Bytes lf = Ops::broadcast(kLineFeed);
  const Bytes blank = Ops::broadcast(kBlank);
  const Bytes soft_bit = Ops::broadcast(kSoftReturn ^ kCarriageReturn);
  std::uint8_t* o = block.out + block.o;
  std::uint32_t dropped_before = previous_dropped(block) ? 1u : 0u;
  Bytes before_block = Ops::broadcast(0);
  before_block = Ops::template set_lane<14>(before_block, block.core.before_previous);
  before_block = Ops::template set_lane<15>(before_block, block.core.previous);
  Bytes x = Ops::load(p);
  while (end - p >= 32) {
    const Bytes behind_block = Ops::load(p + 16);
    const Bytes before = Ops::template ext<15>(before_block, x);
    const Bytes is_cr = Ops::equal(x, cr);
    const Bytes drop =
        Ops::bit_or(Ops::bit_and(Ops::equal(x, blank),
                                 Ops::bit_or(Ops::equal(before, blank), Ops::equal(before, lf))),
                    Ops::bit_clear(Ops::equal(x, lf), Ops::equal(before, cr)));
    if (Ops::max_across(Ops::bit_or(is_cr, drop)) == 0) [[likely]] {
      KERNEL_MARK(neon_copy);
      Ops::store(o, x);
      o += 16;
      dropped_before = 0;
    } else {
      KERNEL_MARK(neon_decided);
      const Bytes two_back_cr = Ops::equal(Ops::template ext<14>(before_block, x), cr);
      const Bytes next_lf = Ops::equal(Ops::template ext<1>(x, behind_block), lf);
      const Bytes after_next_cr = Ops::equal(Ops::template ext<2>(x, behind_block), cr);
      const Bytes hard = Ops::bit_or(two_back_cr, Ops::bit_and(next_lf, after_next_cr));
      // 0x0D ^ 0x80 is 0x8D: every carriage return that is not hard becomes a soft return.
      const Bytes bytes = Ops::bit_xor(x, Ops::bit_and(Ops::bit_clear(is_cr, hard), soft_bit));
      const std::uint32_t drops = Ops::lane_bits(drop);
      const std::uint32_t returns = Ops::lane_bits(is_cr);
      const std::uint32_t behind_drop = returns & (drops << 1 | dropped_before);
      const std::uint32_t behind_before = dropped_before;
      dropped_before = drops >> 15;
      std::uint8_t* const start = o;
      if (drops == 0) {
        Ops::store(o, bytes);
        o += 16;
      } else {
        o = store_kept<Ops>(o, bytes, drops);
      }
      if (behind_drop != 0) {
        KERNEL_MARK(neon_patch_behind_drops);
        patch_behind_drops_16(drops, Ops::lane_bits(Ops::equal(x, lf)), returns, start,
                              behind_before);
      }
    }
    before_block = x;
    x = behind_block;
    p += 16;
  }
  block.i = static_cast<std::size_t>(p - block.in);
  block.o = static_cast<std::size_t>(o - block.out);
  block.core =
      FilterCore{Ops::template lane<15>(before_block), Ops::template lane<14>(before_block), o[-1]};
  KERNEL_CHECK(output_behind_input(block));
}

}  // namespace
}  // namespace morvanel::kernel_detail
