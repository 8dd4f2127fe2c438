// The AVX2 tier: 32 bytes at a time. Short tokens go a stretch at a time
// in the x86 round (stretch_round.h) with AVX2's own steps
// (avx2_stretch.h); a token that reaches long_token_bytes is handed over to
// the run tally, run_tally.h's two gears over 256-bit vectors.
//
// Only the functions marked with the target attribute use AVX2, so nothing
// else in this file or in the inline helpers it shares with the rest of the
// program can reach a CPU without it.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define ROUND_TARGET AVX2_TARGET  // avx2_stretch.h

#include "kernels/kernels.h"
#include "kernels/run_tally.h"
#include "kernels/x86/avx2_stretch.h"

namespace {

AVX2_TARGET inline __m256i digit_byte(int d) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(digit_lanes<32>.lanes[d]));
}

// Adds the digits among the bytes of v that are set in take to counts.
AVX2_TARGET inline void count_masked(std::int64_t* counts, __m256i v, std::uint32_t take) {
#pragma GCC unroll 10
    for (int d = 0; d < 10; ++d)
        counts[d] += _mm_popcnt_u32(lane_bits(_mm256_cmpeq_epi8(v, digit_byte(d))) & take);
}

// The vector steps of run_tally.h.
struct avx2_tally {
    using vec = __m256i;
    static constexpr std::size_t width = 32;
    using plane_sums = field_planes<avx2_tally>;
    AVX2_TARGET static void load_values(vec (&x)[4], const unsigned char* p) {
        for (int j = 0; j < 4; ++j) x[j] = _mm256_sub_epi8(load(p + 32 * j), digit_byte(0));
    }
    AVX2_TARGET static bool all_digits(const vec (&x)[4]) {
        const vec max = _mm256_max_epu8(_mm256_max_epu8(x[0], x[1]), _mm256_max_epu8(x[2], x[3]));
        const vec over = _mm256_subs_epu8(max, _mm256_set1_epi8(9));
        return _mm256_testz_si256(over, over) != 0;
    }
    AVX2_TARGET static void add_values(vec& values, const vec (&x)[4]) {
        values = _mm256_add_epi8(values, _mm256_add_epi8(_mm256_add_epi8(x[0], x[1]), _mm256_add_epi8(x[2], x[3])));
    }
    AVX2_TARGET static void one_hot(vec (&x)[4]) {
        const vec table = _mm256_load_si256(reinterpret_cast<const __m256i*>(one_hot_bytes<32>.lanes));
        for (vec& v : x) v = _mm256_shuffle_epi8(table, v);
    }
    AVX2_TARGET static void add3(vec& carry, vec& sum, const vec& a, const vec& b, const vec& c) {
        const vec ab = _mm256_xor_si256(a, b);
        const vec majority = _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(ab, c));
        sum = _mm256_xor_si256(ab, c);
        carry = majority;
    }
    // A shift left by 7 - b in 16-bit lanes brings bit b of both bytes to
    // their top bits, which the byte mask gathers.
    AVX2_TARGET static void count_bits(std::int64_t (&bits)[8], const vec& plane, int weight) {
#pragma GCC unroll 8
        for (int b = 0; b < 8; ++b)
            bits[b] += weight * static_cast<std::int64_t>(_mm_popcnt_u32(lane_bits(_mm256_slli_epi16(plane, 7 - b))));
    }
    template <int n>
    AVX2_TARGET static void add_field(vec& to, const vec& v, unsigned char mask) {
        vec shifted = v;
        if constexpr (n != 0) shifted = _mm256_srli_epi16(v, n);
        to = _mm256_add_epi8(to, _mm256_and_si256(shifted, _mm256_set1_epi8(static_cast<char>(mask))));
    }
    AVX2_TARGET static void add_byte_sums(vec& sums, const vec& v) {
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(v, _mm256_setzero_si256()));
    }
    AVX2_TARGET static std::int64_t lane_sum(const vec& sums) {
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        return _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1);
    }
    // The exact step: a mask per digit, up to the first whitespace or the
    // end of the data.
    AVX2_TARGET static unsigned count_vector(std::int64_t (&counts)[10], const unsigned char* p, std::size_t left) {
        const __m256i v = load(p);
        std::uint32_t stop = lane_bits(space_lanes(v));
        if (left < 32) stop |= ~0u << left;  // the bytes past the end
        const unsigned len = stop != 0 ? static_cast<unsigned>(__builtin_ctz(stop)) : 32;
        count_masked(counts, v, static_cast<std::uint32_t>(low_bits(len)));
        return len;
    }
};

// The high gear, kept out of line, and the whole run (run_tally.h).
AVX2_TARGET __attribute__((noinline, flatten)) std::size_t
tally_long_avx2(std::int64_t (&counts)[10], const unsigned char* data, std::size_t size, std::size_t i) {
    return tally_long<avx2_tally>(counts, data, size, i);
}

AVX2_TARGET __attribute__((flatten)) std::size_t
tally_run_avx2(digit_profile& p, const unsigned char* data, std::size_t size) {
    return tally_run_in_gears<avx2_tally, tally_long_avx2>(p, data, size);
}

// The stretch loop, compiled whole for this tier.
AVX2_TARGET __attribute__((flatten)) chunk_progress classify_chunk_avx2(const unsigned char* data, std::size_t size,
                                                                  std::int64_t k, std::uint64_t limit,
                                                                  output_writer& w, digit_profile& open) {
    return classify_by_counts<stretch_steps<avx2_steps, tally_run_avx2>>(data, size, k, limit, w, open);
}

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
}

}  // namespace

// The table the tier list in kernels.cpp names.
extern const token_kernels avx2_kernels = {"avx2", cpu_has_avx2, tally_run_avx2, classify_chunk_avx2};

#endif
