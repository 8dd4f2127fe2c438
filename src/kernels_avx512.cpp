// The AVX-512BW tier: 64 bytes at a time. Only the functions marked with
// the target attribute use AVX-512, so nothing else in this file can reach a
// CPU without it.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>

#include "block_walk.h"
#include "kernels.h"
#include "lane_ops_x86.h"
#include "run_tally.h"

#define AVX512_TARGET __attribute__((target("avx512f,avx512bw,bmi,popcnt")))

namespace {

// Bits of the whitespace bytes of v (space_nibbles in kernels.h).
AVX512_TARGET inline std::uint64_t space_bits(__m512i v) {
    const __m512i table = _mm512_load_si512(space_nibbles<64>.lanes);
    return _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(table, v), v);
}

AVX512_TARGET inline __m512i digit_bytes_512(int d) { return _mm512_load_si512(digit_lanes<64>.lanes[d]); }

AVX512_TARGET inline __m512i load_512(const unsigned char* p) { return _mm512_loadu_si512(p); }

// The vector steps of run_tally.h.
struct avx512_tally {
    using vec = __m512i;
    static constexpr std::size_t width = 64;
    AVX512_TARGET static void load_values(vec (&x)[4], const unsigned char* p) {
        for (int j = 0; j < 4; ++j) x[j] = _mm512_sub_epi8(load_512(p + 64 * j), digit_bytes_512(0));
    }
    AVX512_TARGET static bool all_digits(const vec (&x)[4]) {
        const vec max = _mm512_max_epu8(_mm512_max_epu8(x[0], x[1]), _mm512_max_epu8(x[2], x[3]));
        return _mm512_cmpgt_epu8_mask(max, _mm512_set1_epi8(9)) == 0;
    }
    AVX512_TARGET static void add_values(vec& values, const vec (&x)[4]) {
        values = _mm512_add_epi8(values, _mm512_add_epi8(_mm512_add_epi8(x[0], x[1]), _mm512_add_epi8(x[2], x[3])));
    }
    AVX512_TARGET static void one_hot(vec (&x)[4]) {
        const vec table = _mm512_load_si512(one_hot_bytes<64>.lanes);
        for (vec& v : x) v = _mm512_shuffle_epi8(table, v);
    }
    AVX512_TARGET static void add3(vec& carry, vec& sum, const vec& a, const vec& b, const vec& c) {
        const vec odd = _mm512_ternarylogic_epi32(a, b, c, 0x96);       // a ^ b ^ c
        const vec majority = _mm512_ternarylogic_epi32(a, b, c, 0xE8);  // at least two of a, b, c
        sum = odd;
        carry = majority;
    }
    AVX512_TARGET static void count_bits(std::int64_t (&bits)[8], const vec& plane, int weight) {
#pragma GCC unroll 8
        for (int b = 0; b < 8; ++b) {
            const __m512i bit = _mm512_set1_epi8(static_cast<char>(1 << b));
            bits[b] += weight * static_cast<std::int64_t>(_mm_popcnt_u64(_mm512_test_epi8_mask(plane, bit)));
        }
    }
    AVX512_TARGET static void add_byte_sums(vec& sums, const vec& v) {
        sums = _mm512_add_epi64(sums, _mm512_sad_epu8(v, _mm512_setzero_si512()));
    }
    AVX512_TARGET static std::int64_t lane_sum(const vec& sums) {
        alignas(64) std::int64_t lanes[8];
        _mm512_store_si512(lanes, sums);
        return lanes[0] + lanes[1] + lanes[2] + lanes[3] + lanes[4] + lanes[5] + lanes[6] + lanes[7];
    }
    // The exact step: a mask per digit, up to the first whitespace or the
    // end of the data.
    AVX512_TARGET static unsigned count_vector(std::int64_t (&counts)[10], const unsigned char* p, std::size_t left) {
        const __m512i v = load_512(p);
        std::uint64_t stop = space_bits(v);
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

// The high gear, kept out of line, and the whole run (run_tally.h).
AVX512_TARGET __attribute__((noinline, flatten)) std::size_t
tally_long_avx512(std::int64_t (&counts)[10], const unsigned char* data, std::size_t size, std::size_t i) {
    return tally_long<avx512_tally>(counts, data, size, i);
}

AVX512_TARGET __attribute__((flatten)) std::size_t
tally_run_avx512(digit_profile& p, const unsigned char* data, std::size_t size) {
    return tally_run_in_gears<avx512_tally, tally_long_avx512>(p, data, size);
}

// The 64-byte block of the per-token loop (block_walk.h): one load, a bit
// mask of the whitespace, of each digit and of the other bytes.
struct avx512_block {
    using group = token_group;
    std::uint64_t space;
    std::uint64_t digit[10];
    std::uint64_t other;
    AVX512_TARGET explicit avx512_block(const unsigned char* p) {
        __m512i v = load_512(p);
        space = space_bits(v);
#pragma GCC unroll 10
        for (int d = 0; d < 10; ++d) digit[d] = _mm512_cmpeq_epi8_mask(v, digit_bytes_512(d));
        std::uint64_t any = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, digit_bytes_512(0)), _mm512_set1_epi8(9));
        other = ~(space | any);
    }
    AVX512_TARGET void start_counts(unsigned char* slot, std::uint64_t range, unsigned from, unsigned to) const {
        add_counts(slot, range, from, to);
    }
    AVX512_TARGET void add_counts(unsigned char* slot, std::uint64_t range, unsigned, unsigned) const {
#pragma GCC unroll 10
        for (int d = 0; d < 10; ++d) slot[64 * d] += static_cast<unsigned char>(_mm_popcnt_u64(digit[d] & range));
        if (other != 0) slot[640] += static_cast<unsigned char>(_mm_popcnt_u64(other & range));  // seldom
    }
    AVX512_TARGET static unsigned put_group(token_group& g, unsigned size, std::int64_t k, output_writer& w) {
        return put_group_in_lanes<32, x86_lanes>(g, size, k, w);
    }
};

// The per-token loop, compiled whole for this tier.
AVX512_TARGET __attribute__((flatten)) chunk_progress classify_chunk_avx512(const unsigned char* data, std::size_t size,
                                                                  std::int64_t k, std::uint64_t limit,
                                                                  output_writer& w, digit_profile& open) {
    return walk_blocks<avx512_block, tally_run_avx512>(data, size, k, limit, w, open);
}

bool cpu_has_avx512bw() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("popcnt");
}

}  // namespace

// The table the tier list in kernels.cpp names.
extern const token_kernels avx512_kernels = {"avx512bw", cpu_has_avx512bw, tally_run_avx512, classify_chunk_avx512};

#endif
