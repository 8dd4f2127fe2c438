// A token the x86 stretch tiers (running_counts.h) take alone: one whose
// end is too far from the end before for a round's window, or, on the
// AVX2 tier, too long for a round to pay. Its counts are the running
// counts at its two ends, taken in pairs as the tables hold them, and its
// figures are read off them in 16-bit lanes: no loop over the ten digits.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "digit_profile.h"
#include "output_writer.h"
#include "kernels/running_counts.h"

// Inlined into each tier's code, which compiles it for its instructions.
#define FAR_TOKEN_TARGET __attribute__((target("sse4.1,popcnt")))

// The running counts at position x of a stretch, in pairs as `base`
// holds them: classes 2q and 2q + 1 in the low and the high 16 bits of
// pairs[q]. Stray bytes are counted only in a stretch that has one (their
// running counts are made only there), else taken as none.
template <bool strays>
FAR_TOKEN_TARGET inline void pairs_at(const stretch_tables& t, unsigned x, std::uint32_t (&pairs)[count_pairs]) {
    const unsigned h = x / 32;
    const std::uint32_t below = (std::uint32_t{1} << (x % 32)) - 1;
    const auto count_below = [&](int c) FAR_TOKEN_TARGET {
        std::uint32_t mask;
        std::memcpy(&mask, half_masks(t, c) + h, sizeof mask);
        return static_cast<std::uint32_t>(__builtin_popcount(mask & below));
    };
    for (int q = 0; q < count_pairs - 1; ++q)
        pairs[q] = t.base[q][h] + count_below(2 * q) + (count_below(2 * q + 1) << 16);
    pairs[count_pairs - 1] = strays ? t.base[count_pairs - 1][h] + count_below(stray_class) : 0;
}

// The result block of the token ended at `to`, the end before it at
// `from`, from the running counts of the tables (stretch_tables, or a
// tier's own with a pairs_at of the same kind). False when the output
// failed.
template <bool strays, class tables>
FAR_TOKEN_TARGET inline bool put_far_token(const tables& t, unsigned from, unsigned to, std::int64_t k,
                                           output_writer& w) {
    if (!make_room(w)) return false;
    std::uint32_t before[count_pairs], after[count_pairs], n[count_pairs];
    pairs_at<strays>(t, from, before);
    pairs_at<strays>(t, to, after);
    // Running counts never go down, so neither half borrows from the other.
    for (int q = 0; q < count_pairs; ++q) n[q] = after[q] - before[q];
    // The counts of digits 0-7, and of 8 and 9 with zeros after them.
    const __m128i low = _mm_setr_epi32(static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]),
                                       static_cast<int>(n[3]));
    const __m128i high = _mm_cvtsi32_si128(static_cast<int>(n[4]));
    const __m128i zero = _mm_setzero_si128();
    const __m128i all = _mm_set1_epi32(-1);
    const auto unused = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero))));
    const std::int64_t distinct = 10 - __builtin_popcount(unused & 0x3FF);
    // The largest count is the complement of the smallest complement. The
    // smallest count not zero is one more than the smallest count less one,
    // where zero wraps to 0xFFFF, as the zeros after digit 9 do.
    const auto smallest_lane = [](__m128i v) FAR_TOKEN_TARGET {
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(v))) & 0xFFFF;
    };
    const std::int64_t largest = 0xFFFF - smallest_lane(_mm_xor_si128(_mm_max_epu16(low, high), all));
    const std::int64_t smallest =
        smallest_lane(_mm_min_epu16(_mm_add_epi16(low, all), _mm_add_epi16(high, all))) + std::int64_t{1};
    put_block(w, accept_figures(n[count_pairs - 1], distinct, largest, smallest, k), distinct, largest, smallest);
    return true;
}
