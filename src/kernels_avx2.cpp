// The AVX2 tier: 32 bytes at a time. Only the functions marked with the
// target attribute use AVX2, so nothing else in this file or in the inline
// helpers it shares with the rest of the program can reach a CPU without it.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>

#include "block_walk.h"
#include "kernels.h"
#include "lane_ops_x86.h"

namespace {

#define AVX2_TARGET __attribute__((target("avx2,bmi,popcnt")))

// 0xFF in each byte that is whitespace (space_nibbles in kernels.h).
AVX2_TARGET inline __m256i space_lanes(__m256i v) {
    const __m256i table = _mm256_load_si256(reinterpret_cast<const __m256i*>(space_nibbles<32>.lanes));
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v);
}

AVX2_TARGET inline std::uint32_t lane_bits(__m256i lanes) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(lanes));
}

AVX2_TARGET inline __m256i digit_byte(int d) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(digit_lanes<32>.lanes[d]));
}

// Adds the digits among the bytes of v that are set in take to counts.
AVX2_TARGET inline void count_masked(std::int64_t* counts, __m256i v, std::uint32_t take) {
#pragma GCC unroll 10
    for (int d = 0; d < 10; ++d)
        counts[d] += _mm_popcnt_u32(lane_bits(_mm256_cmpeq_epi8(v, digit_byte(d))) & take);
}

AVX2_TARGET inline __m256i load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The 64-byte block of the per-token loop (block_walk.h), in two halves:
// a bit mask of the whitespace, of each digit and of the other bytes. Its
// group writes its lines sixteen at a time in lanes (lane_lines.h).
struct avx2_block {
    using group = token_group;
    static constexpr bool counts_short_tokens = false;
    static constexpr bool starts_at_tokens = false;
    std::uint64_t space;
    std::uint64_t digit[10];
    std::uint64_t other;
    AVX2_TARGET explicit avx2_block(const unsigned char* p) {
        __m256i lo = load(p);
        __m256i hi = load(p + 32);
        space = lane_bits(space_lanes(lo)) | std::uint64_t{lane_bits(space_lanes(hi))} << 32;
        std::uint64_t any = 0;
#pragma GCC unroll 10
        for (int d = 0; d < 10; ++d) {
            digit[d] = lane_bits(_mm256_cmpeq_epi8(lo, digit_byte(d))) |
                       std::uint64_t{lane_bits(_mm256_cmpeq_epi8(hi, digit_byte(d)))} << 32;
            any |= digit[d];
        }
        other = ~(space | any);
    }
    AVX2_TARGET void start_counts(unsigned char* slot, std::uint64_t range, unsigned from, unsigned to) const {
        add_counts(slot, range, from, to);
    }
    AVX2_TARGET void add_counts(unsigned char* slot, std::uint64_t range, unsigned, unsigned) const {
#pragma GCC unroll 10
        for (int d = 0; d < 10; ++d) slot[64 * d] += static_cast<unsigned char>(_mm_popcnt_u64(digit[d] & range));
        if (other != 0) slot[640] += static_cast<unsigned char>(_mm_popcnt_u64(other & range));  // seldom
    }
    AVX2_TARGET static unsigned put_group(token_group& g, unsigned size, std::int64_t k, output_writer& w) {
        return put_group_in_lanes<32, x86_lanes>(g, size, k, w);
    }
};

// Counting a long run. Each byte becomes x = byte - '0', clamped to 15, so
// that digits are 0-9 and every other byte 10-15. Five 16-entry tables map
// x to 1 (digit 2g) or 16 (digit 2g + 1) or 0, and one shuffle and one add
// per table count two digits at once in the two nibbles of each byte. The
// nibbles are moved into byte counters every 15 vectors, before they can
// pass 15, and the bytes into 64-bit sums every 255 vectors.
constexpr int nibble_rounds = 15;
constexpr int byte_rounds = 255 / nibble_rounds;

// The five tables, each repeated in both 16-byte lanes.
constexpr std::array<std::array<unsigned char, 32>, 5> make_pair_tables() {
    std::array<std::array<unsigned char, 32>, 5> t{};
    for (int g = 0; g < 5; ++g)
        for (int lane = 0; lane < 2; ++lane) {
            t[g][16 * lane + 2 * g] = 1;
            t[g][16 * lane + 2 * g + 1] = 16;
        }
    return t;
}
alignas(32) constexpr std::array<std::array<unsigned char, 32>, 5> pair_tables = make_pair_tables();

AVX2_TARGET inline __m256i pair_table(int g) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(pair_tables[g].data()));
}

// The high gear: from data[i] on, counts the run in nibble counters,
// adding into counts; returns where the run ends. Its set-up and final sums
// cost as much as a few hundred bytes of counting, so it is kept out of
// line and reached only by runs that are long already.
AVX2_TARGET __attribute__((noinline)) std::size_t tally_long_avx2(std::int64_t (&counts)[10], const unsigned char* data,
                                                                  std::size_t size, std::size_t i) {
    __m256i table[5];
    __m256i nibbles[5];
    __m256i bytes[10];
    __m256i wide[10];
    for (int g = 0; g < 5; ++g) {
        table[g] = pair_table(g);
        nibbles[g] = _mm256_setzero_si256();
    }
    for (int d = 0; d < 10; ++d) bytes[d] = wide[d] = _mm256_setzero_si256();
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    int nibble_round = 0;
    int byte_round = 0;
    for (;;) {
        __m256i v = load(data + i);
        std::uint32_t stop = lane_bits(space_lanes(v));
        std::size_t left = size - i;
        if (left < 32) stop |= ~0u << left;  // the bytes past the end
        if (stop != 0) {
            unsigned len = static_cast<unsigned>(__builtin_ctz(stop));
            count_masked(counts, v, (1u << len) - 1);
            i += len;
            break;
        }
        __m256i x = _mm256_min_epu8(_mm256_sub_epi8(v, digit_byte(0)), low_nibble);
#pragma GCC unroll 5
        for (int g = 0; g < 5; ++g) nibbles[g] = _mm256_add_epi8(nibbles[g], _mm256_shuffle_epi8(table[g], x));
        i += 32;
        if (++nibble_round == nibble_rounds) {
            nibble_round = 0;
#pragma GCC unroll 5
            for (int g = 0; g < 5; ++g) {
                bytes[2 * g] = _mm256_add_epi8(bytes[2 * g], _mm256_and_si256(nibbles[g], low_nibble));
                bytes[2 * g + 1] = _mm256_add_epi8(bytes[2 * g + 1],
                                                   _mm256_and_si256(_mm256_srli_epi16(nibbles[g], 4), low_nibble));
                nibbles[g] = _mm256_setzero_si256();
            }
            if (++byte_round == byte_rounds) {
                byte_round = 0;
#pragma GCC unroll 10
                for (int d = 0; d < 10; ++d) {
                    wide[d] = _mm256_add_epi64(wide[d], _mm256_sad_epu8(bytes[d], _mm256_setzero_si256()));
                    bytes[d] = _mm256_setzero_si256();
                }
            }
        }
    }
#pragma GCC unroll 10
    for (int d = 0; d < 10; ++d) {
        int g = d / 2;
        __m256i rest = d % 2 == 0 ? _mm256_and_si256(nibbles[g], low_nibble)
                                  : _mm256_and_si256(_mm256_srli_epi16(nibbles[g], 4), low_nibble);
        __m256i sum = _mm256_add_epi64(_mm256_sad_epu8(rest, _mm256_setzero_si256()),
                                       _mm256_add_epi64(wide[d], _mm256_sad_epu8(bytes[d], _mm256_setzero_si256())));
        __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        counts[d] += _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1);
    }
    return i;
}

// The low gear, for the first low_gear_vectors vectors of a run: a mask per
// digit and a population count, with nothing to set up or sum at the end.
constexpr int low_gear_vectors = 16;

AVX2_TARGET std::size_t tally_run_avx2(digit_profile& p, const unsigned char* data, std::size_t size) {
    std::int64_t counts[10] = {};
    std::size_t i = 0;
    for (int vector = 0;; ++vector) {
        if (vector == low_gear_vectors) {
            i = tally_long_avx2(counts, data, size, i);
            break;
        }
        __m256i v = load(data + i);
        std::uint32_t stop = lane_bits(space_lanes(v));
        std::size_t left = size - i;
        if (left < 32) stop |= ~0u << left;  // the bytes past the end
        const unsigned len = stop != 0 ? static_cast<unsigned>(__builtin_ctz(stop)) : 32;
        count_masked(counts, v, static_cast<std::uint32_t>(low_bits(len)));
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

// The per-token loop, compiled whole for this tier.
AVX2_TARGET __attribute__((flatten)) chunk_progress classify_chunk_avx2(const unsigned char* data, std::size_t size,
                                                                  std::int64_t k, std::uint64_t limit,
                                                                  output_writer& w, digit_profile& open) {
    return walk_blocks<avx2_block, tally_run_avx2>(data, size, k, limit, w, open);
}

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
}

}  // namespace

// The table the tier list in kernels.cpp names.
extern const token_kernels avx2_kernels = {"avx2", cpu_has_avx2, tally_run_avx2, classify_chunk_avx2};

#endif
