// The lookups that lane_lines.h builds result lines with, by SSSE3's byte
// shuffle, for the x86 tiers from AVX2 up. The functions carry the least
// target they need and are inlined into each tier's own code, which
// compiles them for its instructions.
#pragma once

#include <immintrin.h>

#include "kernels/lane_lines.h"

#define X86_LANES_TARGET __attribute__((target("ssse3")))

struct x86_lanes {
    X86_LANES_TARGET static lane16 lookup(lane16 table, lane16 index) {
        return lane16(_mm_shuffle_epi8(__m128i(table), __m128i(index)));
    }
    // The shuffle gives 0 for an index of 0xFF, and the frame is 0 where
    // the table gives the byte.
    X86_LANES_TARGET static lane16 lookup_over(lane16 frame, lane16 table, lane16 index) {
        return lane16(_mm_or_si128(_mm_shuffle_epi8(__m128i(table), __m128i(index)), __m128i(frame)));
    }
    // v / 10 for every byte lane: (v * 205) >> 11 is exact below 1029, in
    // 16-bit lanes.
    X86_LANES_TARGET static lane16 tenths(lane16 v) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i m = _mm_set1_epi16(205);
        const __m128i low = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(__m128i(v), zero), m), 11);
        const __m128i high = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(__m128i(v), zero), m), 11);
        return lane16(_mm_packus_epi16(low, high));
    }
    X86_LANES_TARGET static bool any(lane16 v) {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(__m128i(v), _mm_setzero_si128())) != 0xFFFF;
    }
};
