// The NEON loop: the filter's steps 16 input bytes at a time on 64-bit ARM, where NEON is always
// there, in place or apart.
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
#include "app/filter_kernel_loops.h"

#if defined(MORVANEL_NEON)

#include <arm_neon.h>

namespace morvanel::kernel_detail {
namespace {

// A bit for each byte of a comparison's result (0xFF or 0x00), byte i at bit i.
inline std::uint32_t lane_bits(uint8x16_t m) {
  constexpr std::uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weighted = vandq_u8(m, vld1q_u8(kWeights));
  return static_cast<std::uint32_t>(vaddv_u8(vget_low_u8(weighted))) |
         static_cast<std::uint32_t>(vaddv_u8(vget_high_u8(weighted))) << 8;
}

// Stores the 16 bytes at out without the dropped ones (a bit each in drops); returns the end.
// Each half is packed by a table lookup from the pack order and stored where the half before it
// ended; a store may run past its half, into room that the next block overwrites.
inline std::uint8_t* store_kept(std::uint8_t* out, uint8x16_t bytes, std::uint32_t drops) {
  const std::uint32_t g0 = drops & 0xFFu;
  const std::uint32_t g1 = drops >> 8 & 0xFFu;
  const uint8x16_t order =
      vcombine_u8(vcreate_u8(kPackOrder.first[g0]), vcreate_u8(kPackOrder.second[g1]));
  const uint8x16_t packed = vqtbl1q_u8(bytes, order);
  vst1_u8(out, vget_low_u8(packed));
  out += kPackOrder.kept[g0];
  vst1_u8(out, vget_high_u8(packed));
  return out + kPackOrder.kept[g1];
}

}  // namespace

void vector_loop_neon(Block& block) {
  const std::uint8_t* p = block.in + block.i;
  const std::uint8_t* const end = block.in + block.n;
  // A block's look-ahead reaches into the block behind it, which must be whole.
  if (end - p < 32) return;
  check_vector_start(block);
  KERNEL_MARK_IF(patch_behind(block), neon_patch_behind);
  const uint8x16_t cr = vdupq_n_u8(kCarriageReturn);
  const uint8x16_t lf = vdupq_n_u8(kLineFeed);
  const uint8x16_t blank = vdupq_n_u8(kBlank);
  const uint8x16_t soft_bit = vdupq_n_u8(kSoftReturn ^ kCarriageReturn);
  std::uint8_t* o = block.out + block.o;
  std::uint32_t dropped_before = previous_dropped(block) ? 1u : 0u;
  uint8x16_t before_block = vdupq_n_u8(0);
  before_block =
      vsetq_lane_u8(static_cast<std::uint8_t>(block.core.before_previous), before_block, 14);
  before_block = vsetq_lane_u8(static_cast<std::uint8_t>(block.core.previous), before_block, 15);
  uint8x16_t x = vld1q_u8(p);
  while (end - p >= 32) {
    const uint8x16_t behind_block = vld1q_u8(p + 16);
    const uint8x16_t before = vextq_u8(before_block, x, 15);
    const uint8x16_t is_cr = vceqq_u8(x, cr);
    const uint8x16_t drop = vorrq_u8(
        vandq_u8(vceqq_u8(x, blank), vorrq_u8(vceqq_u8(before, blank), vceqq_u8(before, lf))),
        vbicq_u8(vceqq_u8(x, lf), vceqq_u8(before, cr)));
    if (vmaxvq_u8(vorrq_u8(is_cr, drop)) == 0) [[likely]] {
      KERNEL_MARK(neon_copy);
      vst1q_u8(o, x);
      o += 16;
      dropped_before = 0;
    } else {
      KERNEL_MARK(neon_decided);
      const uint8x16_t two_back_cr = vceqq_u8(vextq_u8(before_block, x, 14), cr);
      const uint8x16_t next_lf = vceqq_u8(vextq_u8(x, behind_block, 1), lf);
      const uint8x16_t after_next_cr = vceqq_u8(vextq_u8(x, behind_block, 2), cr);
      const uint8x16_t hard = vorrq_u8(two_back_cr, vandq_u8(next_lf, after_next_cr));
      // 0x0D ^ 0x80 is 0x8D: every carriage return that is not hard becomes a soft return.
      const uint8x16_t bytes = veorq_u8(x, vandq_u8(vbicq_u8(is_cr, hard), soft_bit));
      const std::uint32_t drops = lane_bits(drop);
      const std::uint32_t returns = lane_bits(is_cr);
      const std::uint32_t behind_drop = returns & (drops << 1 | dropped_before);
      const std::uint32_t behind_before = dropped_before;
      dropped_before = drops >> 15;
      std::uint8_t* const start = o;
      if (drops == 0) {
        vst1q_u8(o, bytes);
        o += 16;
      } else {
        o = store_kept(o, bytes, drops);
      }
      if (behind_drop != 0) {
        KERNEL_MARK(neon_patch_behind_drops);
        patch_behind_drops_16(drops, lane_bits(vceqq_u8(x, lf)), returns, start, behind_before);
      }
    }
    before_block = x;
    x = behind_block;
    p += 16;
  }
  block.i = static_cast<std::size_t>(p - block.in);
  block.o = static_cast<std::size_t>(o - block.out);
  block.core = FilterCore{vgetq_lane_u8(before_block, 15), vgetq_lane_u8(before_block, 14), o[-1]};
  KERNEL_CHECK(output_behind_input(block));
}

}  // namespace morvanel::kernel_detail

#endif
