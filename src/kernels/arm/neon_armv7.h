// The AArch64 NEON operations the NEON tier uses, made of 32-bit ARM's
// (ARMv7) NEON, which works on halves where AArch64 takes whole vectors:
// the 16-byte table lookups are two 8-byte ones, the pairwise sums are
// those of each half, the sums, maxima and minima across a vector are folds. Only
// for 32-bit ARM builds, included where the NEON tier has turned NEON on.
#pragma once

#if defined(__arm__) && !defined(__aarch64__)

#include <arm_neon.h>

#include <cstdint>

namespace {

inline uint8x8x2_t halves(uint8x16_t v) { return {{vget_low_u8(v), vget_high_u8(v)}}; }

// Lanes of table at index, 0 where an index is 16 or more.
inline uint8x16_t vqtbl1q_u8(uint8x16_t table, uint8x16_t index) {
    const uint8x8x2_t t = halves(table);
    return vcombine_u8(vtbl2_u8(t, vget_low_u8(index)), vtbl2_u8(t, vget_high_u8(index)));
}

// The same, keeping the lane of fallback where an index is 16 or more.
inline uint8x16_t vqtbx1q_u8(uint8x16_t fallback, uint8x16_t table, uint8x16_t index) {
    const uint8x8x2_t t = halves(table);
    return vcombine_u8(vtbx2_u8(vget_low_u8(fallback), t, vget_low_u8(index)),
                       vtbx2_u8(vget_high_u8(fallback), t, vget_high_u8(index)));
}

// The sums of neighbouring lanes: a's eight, then b's eight.
inline uint8x16_t vpaddq_u8(uint8x16_t a, uint8x16_t b) {
    return vcombine_u8(vpadd_u8(vget_low_u8(a), vget_high_u8(a)), vpadd_u8(vget_low_u8(b), vget_high_u8(b)));
}

// The largest lane, and the smallest, by pairwise folds.
inline std::uint8_t vmaxvq_u8(uint8x16_t v) {
    uint8x8_t m = vpmax_u8(vget_low_u8(v), vget_high_u8(v));
    m = vpmax_u8(m, m);
    m = vpmax_u8(m, m);
    return vget_lane_u8(vpmax_u8(m, m), 0);
}
inline std::uint8_t vminvq_u8(uint8x16_t v) {
    uint8x8_t m = vpmin_u8(vget_low_u8(v), vget_high_u8(v));
    m = vpmin_u8(m, m);
    m = vpmin_u8(m, m);
    return vget_lane_u8(vpmin_u8(m, m), 0);
}

// The largest of eight 16-bit lanes.
inline std::uint16_t vmaxvq_u16(uint16x8_t v) {
    uint16x4_t m = vpmax_u16(vget_low_u16(v), vget_high_u16(v));
    m = vpmax_u16(m, m);
    m = vpmax_u16(m, m);
    return vget_lane_u16(m, 0);
}

// The high halves' products.
inline uint16x8_t vmull_high_u8(uint8x16_t a, uint8x16_t b) { return vmull_u8(vget_high_u8(a), vget_high_u8(b)); }

// The even lanes of a, then those of b; and the odd ones.
inline uint8x16_t vuzp1q_u8(uint8x16_t a, uint8x16_t b) { return vuzpq_u8(a, b).val[0]; }
inline uint8x16_t vuzp2q_u8(uint8x16_t a, uint8x16_t b) { return vuzpq_u8(a, b).val[1]; }

}  // namespace

#endif
