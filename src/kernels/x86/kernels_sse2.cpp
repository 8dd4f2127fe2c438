// The SSE2 tier: 16 bytes at a time, on every x86-64 CPU. SSE2 has neither
// a byte shuffle nor a population count instruction, so whitespace is found
// with compares and digits are counted in byte counters.
#if defined(__x86_64__)

#include <emmintrin.h>

#include "kernels/kernels.h"
#include "kernels/block_walk.h"
#include "kernels/run_tally.h"

namespace {

// 0xFF in each byte that is whitespace: a blank, or 0x09-0x0D (found as
// v - 9 <= 4 unsigned).
inline __m128i space_lanes(__m128i v) {
    __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(9));
    __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t);
    return _mm_or_si128(control, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
}

inline std::uint32_t lane_bits(__m128i lanes) { return static_cast<std::uint32_t>(_mm_movemask_epi8(lanes)); }

inline __m128i load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline __m128i digit_byte(int d) { return _mm_set1_epi8(static_cast<char>('0' + d)); }

inline std::int64_t bit_count(std::uint32_t x) {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return (x * 0x01010101u) >> 24;
}

// The run tally's exact step: counts the run's bytes in the 16 at p, up
// to whitespace or `left`, and returns how many (fewer than 16: the run
// ended). Bytes that are neither digits nor whitespace are counted at the
// end, as the run's bytes less its digits.
inline unsigned count_vector(std::int64_t (&counts)[10], const unsigned char* p, std::size_t left) {
    __m128i v = load(p);
    std::uint32_t stop = lane_bits(space_lanes(v)) | 1u << 16;
    if (left < 16) stop |= ~0u << left;  // the bytes past the end
    const unsigned len = static_cast<unsigned>(__builtin_ctz(stop));
    const std::uint32_t take = (1u << len) - 1;
    #pragma GCC unroll 10
    for (int d = 0; d < 10; ++d) counts[d] += bit_count(lane_bits(_mm_cmpeq_epi8(v, digit_byte(d))) & take);
    return len;
}

// The long run in strides of two vectors (32 bytes): byte counters of the
// digits 0-7 in their lanes, and the sum of the bytes; the eights and
// nines follow from those (add_with_high_digits). SSE2 has no byte shuffle
// to make one-hot bytes, so each of the eight digits costs a copy, a
// compare and a subtract a vector: about 2.3 instructions a byte in all.
// The counters take at most two a stride and are summed into 64-bit lanes
// every 127 strides. Unlike the shuffle tiers' tally there is no low gear:
// the strides' set-up and sums cost less than two vectors' exact steps.
constexpr int counted_digits = 8;
constexpr unsigned strides_per_sum = 127;

struct stride_sums {
    __m128i digits[counted_digits];  // the digits 0-7, in 64-bit lanes
    __m128i bytes;                   // the bytes' values, '0' for 0, in 64-bit lanes
    std::size_t size;                // bytes counted
};

// Zeroed vector by vector: zeroing the record whole compiles to a string
// store, whose start-up costs as much as a short run.
inline void clear_sums(stride_sums& sums) {
    #pragma GCC unroll 8
    for (int d = 0; d < counted_digits; ++d) sums.digits[d] = _mm_setzero_si128();
    sums.bytes = _mm_setzero_si128();
    sums.size = 0;
}

inline std::int64_t lane_sum(__m128i sums) {
    return _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
}

// Counts strides from data + i while both vectors are all digits and 32
// bytes are left, up to strides_per_sum; returns how many.
inline unsigned count_strides(stride_sums& sums, const unsigned char* data, std::size_t size, std::size_t i) {
    __m128i counters[counted_digits];
    #pragma GCC unroll 8
    for (int d = 0; d < counted_digits; ++d) counters[d] = _mm_setzero_si128();
    __m128i bytes = _mm_setzero_si128();
    unsigned strides = 0;
    for (; strides < strides_per_sum && size - i >= 32; ++strides, i += 32) {
        const __m128i v0 = load(data + i);
        const __m128i v1 = load(data + i + 16);
        // Over 9 after the unsigned subtraction of '0': not a digit.
        const __m128i nine = _mm_set1_epi8(9);
        const __m128i over = _mm_or_si128(_mm_subs_epu8(_mm_sub_epi8(v0, digit_byte(0)), nine),
                                          _mm_subs_epu8(_mm_sub_epi8(v1, digit_byte(0)), nine));
        if (lane_bits(_mm_cmpeq_epi8(over, _mm_setzero_si128())) != 0xFFFF) break;
        #pragma GCC unroll 8
        for (int d = 0; d < counted_digits; ++d) {
            counters[d] = _mm_sub_epi8(counters[d], _mm_cmpeq_epi8(v0, digit_byte(d)));
            counters[d] = _mm_sub_epi8(counters[d], _mm_cmpeq_epi8(v1, digit_byte(d)));
        }
        bytes = _mm_add_epi64(bytes, _mm_sad_epu8(_mm_add_epi8(v0, v1), _mm_setzero_si128()));
    }
    if (strides == 0) return 0;
    #pragma GCC unroll 8
    for (int d = 0; d < counted_digits; ++d)
        sums.digits[d] = _mm_add_epi64(sums.digits[d], _mm_sad_epu8(counters[d], _mm_setzero_si128()));
    sums.bytes = _mm_add_epi64(sums.bytes, bytes);
    sums.size += 32 * strides;
    return strides;
}

// The digits 0-7 of the strides, each summed over its two 64-bit lanes.
inline void take_low_digits(std::int64_t (&low)[counted_digits], const stride_sums& sums) {
    #pragma GCC unroll 4
    for (int d = 0; d < counted_digits; d += 2) {
        const __m128i a = sums.digits[d], b = sums.digits[d + 1];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(low + d),
                         _mm_add_epi64(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b)));
    }
}

__attribute__((noinline)) std::size_t tally_run_sse2(digit_profile& p, const unsigned char* data, std::size_t size) {
    std::int64_t counts[10] = {};
    stride_sums sums;
    clear_sums(sums);
    std::size_t i = 0;
    for (;;) {
        const unsigned strides = count_strides(sums, data, size, i);
        i += 32 * strides;
        if (strides == strides_per_sum) continue;
        // Near the end of the data, or a stride that is not all digits.
        const unsigned len = count_vector(counts, data + i, size - i);
        i += len;
        if (len < 16) break;
    }
    if (sums.size != 0) {
        std::int64_t low[counted_digits];
        take_low_digits(low, sums);
        const auto bytes = static_cast<std::int64_t>(sums.size);
        add_with_high_digits(counts, low, bytes, lane_sum(sums.bytes) - '0' * bytes);
    }
    add_run_counts(p, counts, i);
    return i;
}

// Whitespace of a 64-byte block, 16 bytes at a time; the digits are
// counted a byte at a time (SSE2 has no population count).
std::uint64_t space_mask_sse2(const unsigned char* p) {
    std::uint64_t space = 0;
    for (int q = 0; q < 4; ++q) space |= std::uint64_t{lane_bits(space_lanes(load(p + 16 * q)))} << (16 * q);
    return space;
}

__attribute__((flatten)) chunk_progress classify_chunk_sse2(const unsigned char* data, std::size_t size,
                                                            std::int64_t k, std::uint64_t limit, output_writer& w,
                                                            digit_profile& open) {
    return walk_blocks<space_mask_sse2, tally_run_sse2>(data, size, k, limit, w, open);
}

}  // namespace

// The table the tier list in kernels.cpp names; SSE2 is part of every
// x86-64 CPU.
extern const token_kernels sse2_kernels = {"sse2", every_cpu, tally_run_sse2, classify_chunk_sse2};

#endif
