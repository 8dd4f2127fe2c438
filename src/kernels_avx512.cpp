// The AVX-512BW tier: 64 bytes at a time. Only the functions marked with
// the target attribute use AVX-512, so nothing else in this file can reach a
// CPU without it.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>

#include "block_walk.h"
#include "kernels.h"
#include "lane_ops_x86.h"

#define AVX512_TARGET __attribute__((target("avx512f,avx512bw,bmi,popcnt")))

namespace {

// Bits of the whitespace bytes of v (space_nibbles in kernels.h).
AVX512_TARGET inline std::uint64_t space_bits(__m512i v) {
    const __m512i table = _mm512_load_si512(space_nibbles<64>.lanes);
    return _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(table, v), v);
}

// The sum of the eight 64-bit lanes.
AVX512_TARGET inline std::int64_t lane_sum(__m512i v) {
    alignas(64) std::int64_t lanes[8];
    _mm512_store_si512(lanes, v);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + lanes[4] + lanes[5] + lanes[6] + lanes[7];
}

AVX512_TARGET inline __m512i digit_bytes_512(int d) { return _mm512_load_si512(digit_lanes<64>.lanes[d]); }

AVX512_TARGET inline __m512i load_512(const unsigned char* p) { return _mm512_loadu_si512(p); }

// Counting a long run: two digits per table lookup in the nibbles of byte
// counters, as in the AVX2 tier.
constexpr int nibble_rounds = 15;
constexpr int byte_rounds = 255 / nibble_rounds;

// The five tables, each repeated in all four 16-byte lanes.
constexpr std::array<std::array<unsigned char, 64>, 5> make_pair_tables() {
    std::array<std::array<unsigned char, 64>, 5> t{};
    for (int g = 0; g < 5; ++g)
        for (int lane = 0; lane < 4; ++lane) {
            t[g][16 * lane + 2 * g] = 1;
            t[g][16 * lane + 2 * g + 1] = 16;
        }
    return t;
}
alignas(64) constexpr std::array<std::array<unsigned char, 64>, 5> pair_tables = make_pair_tables();

AVX512_TARGET inline __m512i pair_table(int g) { return _mm512_load_si512(pair_tables[g].data()); }

// The high gear: from data[i] on, counts the run in nibble counters as
// above, adding into counts; returns where the run ends. Its set-up and
// final sums cost as much as a few hundred bytes of counting, so it is
// kept out of line and reached only by runs that are long already.
AVX512_TARGET __attribute__((noinline)) std::size_t tally_long_avx512(std::int64_t (&counts)[10], const unsigned char* data,
                                                                      std::size_t size, std::size_t i) {
    __m512i table[5];
    __m512i nibbles[5];
    __m512i bytes[10];
    __m512i wide[10];
    for (int g = 0; g < 5; ++g) {
        table[g] = pair_table(g);
        nibbles[g] = _mm512_setzero_si512();
    }
    for (int d = 0; d < 10; ++d) bytes[d] = wide[d] = _mm512_setzero_si512();
    const __m512i low_nibble = _mm512_set1_epi8(0x0F);
    int nibble_round = 0;
    int byte_round = 0;
    for (;;) {
        __m512i v = load_512(data + i);
        std::uint64_t stop = space_bits(v);
        std::size_t left = size - i;
        if (left < 64) stop |= ~std::uint64_t{0} << left;  // the bytes past the end
        if (stop != 0) {
            unsigned len = static_cast<unsigned>(__builtin_ctzll(stop));
            std::uint64_t take = (std::uint64_t{1} << len) - 1;
#pragma GCC unroll 10
            for (int d = 0; d < 10; ++d)
                counts[d] += static_cast<std::int64_t>(_mm_popcnt_u64(_mm512_mask_cmpeq_epi8_mask(take, v, digit_bytes_512(d))));
            i += len;
            break;
        }
        __m512i x = _mm512_min_epu8(_mm512_sub_epi8(v, digit_bytes_512(0)), low_nibble);
#pragma GCC unroll 5
        for (int g = 0; g < 5; ++g) nibbles[g] = _mm512_add_epi8(nibbles[g], _mm512_shuffle_epi8(table[g], x));
        i += 64;
        if (++nibble_round == nibble_rounds) {
            nibble_round = 0;
#pragma GCC unroll 5
            for (int g = 0; g < 5; ++g) {
                bytes[2 * g] = _mm512_add_epi8(bytes[2 * g], _mm512_and_si512(nibbles[g], low_nibble));
                bytes[2 * g + 1] = _mm512_add_epi8(bytes[2 * g + 1],
                                                   _mm512_and_si512(_mm512_srli_epi16(nibbles[g], 4), low_nibble));
                nibbles[g] = _mm512_setzero_si512();
            }
            if (++byte_round == byte_rounds) {
                byte_round = 0;
#pragma GCC unroll 10
                for (int d = 0; d < 10; ++d) {
                    wide[d] = _mm512_add_epi64(wide[d], _mm512_sad_epu8(bytes[d], _mm512_setzero_si512()));
                    bytes[d] = _mm512_setzero_si512();
                }
            }
        }
    }
#pragma GCC unroll 10
    for (int d = 0; d < 10; ++d) {
        int g = d / 2;
        __m512i rest = d % 2 == 0 ? _mm512_and_si512(nibbles[g], low_nibble)
                                  : _mm512_and_si512(_mm512_srli_epi16(nibbles[g], 4), low_nibble);
        __m512i sum = _mm512_add_epi64(_mm512_sad_epu8(rest, _mm512_setzero_si512()),
                                       _mm512_add_epi64(wide[d], _mm512_sad_epu8(bytes[d], _mm512_setzero_si512())));
        counts[d] += lane_sum(sum);
    }
    return i;
}

// The low gear, for the first low_gear_blocks vectors of a run: a mask per
// digit and a population count, with nothing to set up or sum at the end.
constexpr int low_gear_blocks = 16;

AVX512_TARGET std::size_t tally_run_avx512(digit_profile& p, const unsigned char* data, std::size_t size) {
    std::int64_t counts[10] = {};
    std::size_t i = 0;
    for (int block = 0;; ++block) {
        if (block == low_gear_blocks) {
            i = tally_long_avx512(counts, data, size, i);
            break;
        }
        __m512i v = load_512(data + i);
        std::uint64_t stop = space_bits(v);
        std::size_t left = size - i;
        if (left < 64) stop |= ~std::uint64_t{0} << left;  // the bytes past the end
        const unsigned len = stop != 0 ? static_cast<unsigned>(__builtin_ctzll(stop)) : 64;
        const std::uint64_t take = low_bits(len);
#pragma GCC unroll 10
        for (int d = 0; d < 10; ++d)
            counts[d] += static_cast<std::int64_t>(_mm_popcnt_u64(_mm512_mask_cmpeq_epi8_mask(take, v, digit_bytes_512(d))));
        i += len;
        if (stop != 0) break;
    }
    std::int64_t digits = 0;
    for (int d = 0; d < 10; ++d) {
        p.digit_count[d] += counts[d];
        digits += counts[d];
    }
    p.other_count += static_cast<std::int64_t>(i) - digits;
    return i;
}

// The 64-byte block of the per-token loop (block_walk.h): one load, a bit
// mask of the whitespace, of each digit and of the other bytes.
struct avx512_block {
    using group = token_group;
    static constexpr bool counts_short_tokens = false;
    static constexpr bool starts_at_tokens = false;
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
