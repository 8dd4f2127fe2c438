// The run tally's vector steps with AVX-512BW (run_tally.h), for the two
// AVX-512 tiers: the AVX-512BW tier's tally, and the base of the Ice Lake
// tier's, which counts the planes of weight 16 its own way; with the
// whitespace lookup both tiers use.
//
// The including file defines AVX512_TIER_TARGET, the target attribute of
// its tier. What is defined here has internal linkage, a copy for each
// tier's file.
#pragma once

#if defined(__x86_64__)

#ifndef AVX512_TIER_TARGET
#error "define AVX512_TIER_TARGET, the including tier's target attribute"
#endif

// GCC 12 reports the deliberately undefined vectors inside some AVX-512
// intrinsics as maybe uninitialized (fixed in GCC 13); the report points
// into the header, so it is silenced for the header alone. (The first two
// lines keep GCC and clang quiet about the warning names each lacks.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "kernels/run_tally.h"

namespace {

AVX512_TIER_TARGET inline __m512i table_512(const void* t) { return _mm512_load_si512(t); }

// Bits of the whitespace bytes of v (space_nibbles in kernels.h).
AVX512_TIER_TARGET inline std::uint64_t space_bits_512(const lane_table<64>& spaces, __m512i v) {
    return _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(table_512(spaces.lanes), v), v);
}

AVX512_TIER_TARGET inline __m512i digit_bytes_512(int d) { return _mm512_load_si512(digit_lanes<64>.lanes[d]); }

AVX512_TIER_TARGET inline __m512i load_512(const unsigned char* p) { return _mm512_loadu_si512(p); }

// The vector steps of run_tally.h.
struct avx512_tally {
    using vec = __m512i;
    static constexpr std::size_t width = 64;
    using plane_sums = field_planes<avx512_tally>;
    AVX512_TIER_TARGET static void load_values(vec (&x)[4], const unsigned char* p) {
        for (int j = 0; j < 4; ++j) x[j] = _mm512_sub_epi8(load_512(p + 64 * j), digit_bytes_512(0));
    }
    AVX512_TIER_TARGET static bool all_digits(const vec (&x)[4]) {
        const vec max = _mm512_max_epu8(_mm512_max_epu8(x[0], x[1]), _mm512_max_epu8(x[2], x[3]));
        return _mm512_cmpgt_epu8_mask(max, _mm512_set1_epi8(9)) == 0;
    }
    AVX512_TIER_TARGET static void add_values(vec& values, const vec (&x)[4]) {
        values = _mm512_add_epi8(values, _mm512_add_epi8(_mm512_add_epi8(x[0], x[1]), _mm512_add_epi8(x[2], x[3])));
    }
    AVX512_TIER_TARGET static void one_hot(vec (&x)[4]) {
        const vec table = _mm512_load_si512(one_hot_bytes<64>.lanes);
        for (vec& v : x) v = _mm512_shuffle_epi8(table, v);
    }
    AVX512_TIER_TARGET static void add3(vec& carry, vec& sum, const vec& a, const vec& b, const vec& c) {
        const vec odd = _mm512_ternarylogic_epi32(a, b, c, 0x96);       // a ^ b ^ c
        const vec majority = _mm512_ternarylogic_epi32(a, b, c, 0xE8);  // at least two of a, b, c
        sum = odd;
        carry = majority;
    }
    AVX512_TIER_TARGET static void count_bits(std::int64_t (&bits)[8], const vec& plane, int weight) {
#pragma GCC unroll 8
        for (int b = 0; b < 8; ++b) {
            const __m512i bit = _mm512_set1_epi8(static_cast<char>(1 << b));
            bits[b] += weight * static_cast<std::int64_t>(_mm_popcnt_u64(_mm512_test_epi8_mask(plane, bit)));
        }
    }
    template <int n>
    AVX512_TIER_TARGET static void add_field(vec& to, const vec& v, unsigned char mask) {
        vec shifted = v;
        if constexpr (n != 0) shifted = _mm512_srli_epi16(v, n);
        to = _mm512_add_epi8(to, _mm512_and_si512(shifted, _mm512_set1_epi8(static_cast<char>(mask))));
    }
    AVX512_TIER_TARGET static void add_byte_sums(vec& sums, const vec& v) {
        sums = _mm512_add_epi64(sums, _mm512_sad_epu8(v, _mm512_setzero_si512()));
    }
    AVX512_TIER_TARGET static std::int64_t lane_sum(const vec& sums) { return _mm512_reduce_add_epi64(sums); }
    // The exact step: a mask per digit, up to the first whitespace or the
    // end of the data.
    AVX512_TIER_TARGET static unsigned count_vector(std::int64_t (&counts)[10], const unsigned char* p, std::size_t left) {
        const __m512i v = load_512(p);
        std::uint64_t stop = space_bits_512(space_nibbles<64>, v);
        if (left < 64) stop |= ~std::uint64_t{0} << left;  // the bytes past the end
        const unsigned len = stop != 0 ? static_cast<unsigned>(__builtin_ctzll(stop)) : 64;
        const std::uint64_t take = low_bits(len);
#pragma GCC unroll 10
        for (int d = 0; d < 10; ++d)
            counts[d] +=
                static_cast<std::int64_t>(_mm_popcnt_u64(_mm512_mask_cmpeq_epi8_mask(take, v, digit_bytes_512(d))));
        return len;
    }
};

}  // namespace

#endif
