// The SVE2 tier, for AArch64 CPUs that have SVE2 (Neoverse V2 and N2 and
// their kind): the NEON tier's stretches (neon_stretch.h) with each round's
// counts made by HISTSEG, which counts, for each byte of one vector, the
// bytes equal to it in the same 128-bit segment of another. The ten digits
// and the six whitespace bytes against 16 bytes of a token's span give the
// counts of all of them in one instruction, where NEON looks up five
// tables and folds them.
//
// Only the first 16 bytes of a vector are used, whatever the CPU's vector
// length: each load takes at most 16 bytes of a span, and the counts of its
// first segment are read. Long runs are counted by the NEON tier's run
// tally.
//
// Only the functions marked with the target attribute use SVE2, so nothing
// else in this file or in the inline helpers it shares with the NEON tier
// can reach a CPU without it.
#if defined(__aarch64__)

#include <arm_neon.h>
#include <arm_sve.h>

#include <cstdint>

#include "kernels/kernels.h"
#include "kernels/arm/neon_stretch.h"
#include "platform/platform.h"

extern const token_kernels neon_kernels;

namespace {

#define SVE2_TARGET __attribute__((target("arch=armv8.2-a+sve2")))

// The bytes a span's bytes are counted against, in the lanes of the
// counts: the ten digits, then the six whitespace bytes, so that a span's
// stray bytes are those counted as neither. A lane not loaded is zero,
// which is none of them.
alignas(16) constexpr unsigned char counted_bytes[16] = {'0', '1', '2', '3', '4',  '5',  '6',  '7',
                                                         '8', '9', ' ', '\t', '\n', '\v', '\f', '\r'};

// The counts of a span and the whitespace byte after it, the bytes from
// data[from] up to data[to - 1], at most round_span + 1 of them, in the
// first 16 lanes: 16 bytes a load, three loads at most (which leave out the
// whitespace byte of the longest span), each loaded only as far as the
// span goes. A longer vector loads more of the span into its later
// segments, whose counts are not read.
SVE2_TARGET inline svuint8_t span_counts(svuint8_t counted, const unsigned char* data, std::size_t from,
                                         std::size_t to, bool sliced) {
    const svbool_t all = svptrue_b8();
    svuint8_t counts = svhistseg_u8(counted, svld1_u8(svwhilelt_b8_u64(from, to), data + from));
    if (sliced) {
        // Whether the third slice holds any of the span is the flags its
        // predicate's WHILELO sets: one branch, where a length compared
        // costs two more.
        const std::size_t second = from + slice_bytes;
        counts = svadd_u8_x(all, counts, svhistseg_u8(counted, svld1_u8(svwhilelt_b8_u64(second, to), data + second)));
        const std::size_t third = second + slice_bytes;
        const svbool_t in_third = svwhilelt_b8_u64(third, to);
        if (svptest_any(all, in_third))
            counts = svadd_u8_x(all, counts, svhistseg_u8(counted, svld1_u8(in_third, data + third)));
    }
    return counts;
}

// Stores the first 16 bytes of v at `to` as the NEON register they are (a
// vector's first 128 bits are one): a store with an offset, where an SVE
// store of 16 lanes takes its address in a register, an addition a row.
SVE2_TARGET inline void store_first16(unsigned char (&to)[16], svuint8_t v) {
    asm("str %q[v], %[to]" : [to] "=m"(*reinterpret_cast<uint8x16_t*>(to)) : [v] "w"(v));
}

// The SVE2 counter of a round (neon_stretch.h). Each token's counts come
// as a row, its lanes the counted bytes; the rows of the sixteen tokens are
// turned into columns, one vector a counted byte with a lane a token, in
// two passes through memory:
//   1. a de-interleaving load by words of four rows (tokens 4x to 4x + 3)
//      puts counted bytes 4q to 4q + 3 of the four tokens in vector q, one
//      word a token, which is stored as part x of quarter q;
//   2. a de-interleaving load by bytes of a quarter (16 tokens' words of
//      counted bytes 4q to 4q + 3) puts counted byte 4q + m of token j in
//      lane j of vector m.
struct sve2_rounds {
    explicit sve2_rounds(const neon_tables&) {}
    static constexpr unsigned one_slice = slice_bytes;  // the span and its whitespace byte after
    static constexpr bool strays_apart = false;
    template <bool strays>
    SVE2_TARGET lane_figures figures(const neon_tables& t, const std::uint16_t* e, std::uint64_t sliced,
                                     uint8x16_t limit, uint8x16_t allow) const {
        const svuint8_t counted = svld1_u8(svptrue_pat_b8(SV_VL16), counted_bytes);
        // The ends read before any row is stored, which might otherwise be
        // taken to overwrite them.
        std::size_t end[17];
#pragma GCC unroll 17
        for (int j = 0; j < 17; ++j) end[j] = e[j - 1];
        alignas(16) unsigned char token_rows[16][16];
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j)
            store_first16(token_rows[j], span_counts(counted, t.data, end[j], end[j + 1], bit_set(sliced, 4 * j)));
        // Counted bytes 0-11 (the digits and two whitespace bytes) for the
        // digits, all 16 for the stray bytes.
        constexpr int quarters = strays ? 4 : 3;
        alignas(16) unsigned char quarter[quarters][4][16];
        for (int x = 0; x < 4; ++x) {
            const uint32x4x4_t v = vld4q_u32(reinterpret_cast<const std::uint32_t*>(token_rows[4 * x]));
            for (int q = 0; q < quarters; ++q) vst1q_u8(quarter[q][x], vreinterpretq_u8_u32(v.val[q]));
        }
        // Each column handed to the figures as it is loaded.
        figure_sums sums;
        uint8x16_t others = vdupq_n_u8(0);
        if constexpr (strays) {
            // Stray bytes: the bytes loaded (the span and its whitespace
            // byte, at most round_span) less those counted.
            const uint16x8_t most = vdupq_n_u16(round_span);
            const uint16x8_t low = vminq_u16(vsubq_u16(vld1q_u16(e), vld1q_u16(e - 1)), most);
            const uint16x8_t high = vminq_u16(vsubq_u16(vld1q_u16(e + 8), vld1q_u16(e + 7)), most);
            others = vcombine_u8(vmovn_u16(low), vmovn_u16(high));
        }
        for (int q = 0; q < quarters; ++q) {
            const uint8x16x4_t v = vld4q_u8(quarter[q][0]);
            for (int m = 0; m < 4; ++m) {
                if (4 * q + m < 10) sums.add(v.val[m]);
                if (strays) others = vsubq_u8(others, v.val[m]);
            }
        }
        return sums.figures(others, limit, allow);
    }
};

std::size_t tally_run_sve2(digit_profile& p, const unsigned char* data, std::size_t size) {
    return neon_kernels.tally_run(p, data, size);
}

SVE2_TARGET __attribute__((flatten)) chunk_progress classify_chunk_sve2(const unsigned char* data, std::size_t size,
                                                                        std::int64_t k, std::uint64_t limit,
                                                                        output_writer& w, digit_profile& open) {
    return classify_by_counts<neon_stretch_steps<sve2_rounds, tally_run_sve2>>(data, size, k, limit, w, open);
}

}  // namespace

// The table the tier list in kernels.cpp names. The system says whether
// this CPU has SVE2.
extern const token_kernels sve2_kernels = {"sve2", sys_cpu_has_sve2, tally_run_sve2, classify_chunk_sve2};

#endif
