// The AVX-512BW tier: AVX-512 without the byte permutes, byte compresses
// and vector population count of the Ice Lake tier (Skylake-SP and Cascade
// Lake servers). Its run tally (avx512_tally.h) is also the base of the Ice
// Lake tier's, which counts the adder tree's planes by GFNI.
//
// Short tokens go a stretch at a time in the steps the AVX-512 tiers share
// (avx512_stretch.h), with what AVX-512BW has: token ends listed by 32-bit
// compresses, population counts by nibble tables, and a round's lines built
// in byte lanes (lane_lines.h).
//
// Only the functions marked with the target attribute use AVX-512, so
// nothing else in this file can reach a CPU without it.
#if defined(__x86_64__)

#define AVX512_TARGET __attribute__((target("avx512f,avx512bw,bmi,bmi2,popcnt")))
#define AVX512_TIER_TARGET AVX512_TARGET

#include <array>

#include "kernels/x86/avx512_stretch.h"
#include "kernels/x86/avx512_tally.h"
#include "kernels/kernels.h"
#include "kernels/lane_lines.h"
#include "kernels/x86/lane_ops_x86.h"
#include "kernels/running_counts.h"

namespace {

// The high gear, kept out of line, and the whole run (run_tally.h).
AVX512_TARGET __attribute__((noinline, flatten)) std::size_t
tally_long_avx512(std::int64_t (&counts)[10], const unsigned char* data, std::size_t size, std::size_t i) {
    return tally_long<avx512_tally>(counts, data, size, i);
}

AVX512_TARGET __attribute__((flatten)) std::size_t
tally_run_avx512(digit_profile& p, const unsigned char* data, std::size_t size) {
    return tally_run_in_gears<avx512_tally, tally_long_avx512>(p, data, size);
}

// The short lines of a round (running_counts.h), each stored from its
// vector at where the lines before it end, from a length of 4 bits a
// token.
AVX512_TARGET inline void put_short_round(output_writer& w, const token_round& r, const round_figures& f) {
    const short_lines made = short_lines_of(f);
    constexpr std::uint64_t nibbles = 0x1111111111111111;
    const std::uint64_t length = _pdep_u64(r.present, nibbles) * 3 + _pdep_u64(f.accepted, nibbles) * 5;
    char* out = w.buffer.data() + w.used;
    const auto put = [&](__m128i two, int i) AVX512_TARGET {
        if (i % 2 == 0)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), two);
        else
            _mm_storeh_pi(reinterpret_cast<__m64*>(out), _mm_castsi128_ps(two));
        out += length >> 4 * i & 15;
    };
    const __m512i(&line)[2] = made.line;
    const __m128i two[8] = {_mm512_castsi512_si128(line[0]),     _mm512_extracti32x4_epi32(line[0], 1),
                            _mm512_extracti32x4_epi32(line[0], 2), _mm512_extracti32x4_epi32(line[0], 3),
                            _mm512_castsi512_si128(line[1]),     _mm512_extracti32x4_epi32(line[1], 1),
                            _mm512_extracti32x4_epi32(line[1], 2), _mm512_extracti32x4_epi32(line[1], 3)};
    // Lane 0 holds no token.
#pragma GCC unroll 15
    for (int i = 1; i < 16; ++i) put(two[i / 2], i);
    w.used = static_cast<std::size_t>(out - w.buffer.data());
}

// The tier's own steps, for avx512_stretch.h.
struct avx512bw_steps {
    // A block's ends sixteen positions at a time: each sixteen's positions
    // in 32-bit lanes, compressed, narrowed to 16 bits and stored whole.
    AVX512_TARGET static void list_ends(std::uint16_t* to, std::uint64_t closed, std::size_t first) {
        const __m512i lane = table_512(opaque(constants).lane);
        __m512i at = _mm512_add_epi32(lane, _mm512_set1_epi32(static_cast<int>(first + 1)));
        const __m512i sixteen = _mm512_set1_epi32(16);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const auto these = static_cast<__mmask16>(closed >> 16 * j);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm512_cvtepi32_epi16(_mm512_maskz_compress_epi32(these, at)));
            to += _mm_popcnt_u32(these);
            at = _mm512_add_epi32(at, sixteen);
        }
    }
    // The population counts of the bytes of v (at most 8 each), by a
    // nibble table lookup of each half.
    AVX512_TARGET static __m512i byte_counts(__m512i v) {
        const __m512i table = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4));
        const __m512i low = _mm512_set1_epi8(0x0F);
        return _mm512_add_epi8(_mm512_shuffle_epi8(table, _mm512_and_si512(v, low)),
                               _mm512_shuffle_epi8(table, _mm512_and_si512(_mm512_srli_epi16(v, 4), low)));
    }
    AVX512_TARGET static __m512i lane_counts(__m512i v) {
        return _mm512_madd_epi16(_mm512_maddubs_epi16(byte_counts(v), _mm512_set1_epi8(1)), _mm512_set1_epi16(1));
    }
    // Each lane's four byte counts of first folded into its bytes 0-1 and
    // those of second into its bytes 2-3, then each pair of bytes summed.
    AVX512_TARGET static __m512i pair_counts(__m512i first, __m512i second) {
        const __m512i a = byte_counts(first), b = byte_counts(second);
        const __m512i folded = _mm512_mask_blend_epi16(0xAAAAAAAA, _mm512_add_epi8(a, _mm512_srli_epi32(a, 16)),
                                                       _mm512_add_epi8(b, _mm512_slli_epi32(b, 16)));
        return _mm512_maddubs_epi16(folded, _mm512_set1_epi8(1));
    }
    // The round's figures as bytes in lanes 0 on, for lane_lines.h. Counts
    // above 255 are cut to 255: a round whose accepted tokens have such
    // counts takes the slow way.
    AVX512_TARGET static lane_figures byte_figures(const round_figures& f) {
        const auto bytes = [](__m512i v) AVX512_TARGET {
            return lane16(_mm_srli_si128(_mm512_cvtusepi32_epi8(v), 1));
        };
        return {bytes(_mm512_maskz_set1_epi32(f.accepted, 0xFF)), bytes(f.distinct), bytes(f.high), bytes(f.low)};
    }
    // Short lines when every accepted token's counts have one digit, else
    // lines in lanes, which show counts up to 255.
    AVX512_TARGET static bool put_lines(output_writer& w, const token_round& r, const round_figures& f) {
        if (short_lines_fit(f)) {
            put_short_round(w, r, f);
            return true;
        }
        if (_mm512_mask_cmpgt_epu32_mask(f.accepted, f.high, _mm512_set1_epi32(255)) != 0) return false;
        char* const out = w.buffer.data() + w.used;
        w.used += static_cast<std::size_t>(put_part<x86_lanes, false>(out, byte_figures(f), r.tokens) - out);
        return true;
    }
    AVX512_TARGET static std::size_t tally_run(digit_profile& p, const unsigned char* data, std::size_t size) {
        return tally_run_avx512(p, data, size);
    }
};

// The stretch loop, compiled whole for this tier.
AVX512_TARGET __attribute__((flatten)) chunk_progress classify_chunk_avx512(const unsigned char* data, std::size_t size,
                                                                  std::int64_t k, std::uint64_t limit,
                                                                  output_writer& w, digit_profile& open) {
    return classify_by_counts<avx512_counts<avx512bw_steps>>(data, size, k, limit, w, open);
}

bool cpu_has_avx512bw() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

}  // namespace

// The table the tier list in kernels.cpp names.
extern const token_kernels avx512_kernels = {"avx512bw", cpu_has_avx512bw, tally_run_avx512, classify_chunk_avx512};

#endif
