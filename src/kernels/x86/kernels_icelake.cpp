// The Ice Lake tier: AVX-512 with the byte permutes and compresses of VBMI
// and VBMI2, the vector population counts of VPOPCNTDQ and BITALG and the
// bit-matrix step of GFNI, which Intel CPUs from Ice Lake on and AMD ones
// from Zen 4 on have (they came together: no CPU has VBMI2 without the
// others).
//
// Tokens are counted without a loop over each token's bytes, a stretch at a
// time, in the steps the AVX-512 tiers share (avx512_stretch.h), with what
// these CPUs have beyond AVX-512BW: token ends listed by a byte compress,
// population counts of 32-bit lanes in one instruction, and a round's lines
// packed by byte compresses: short lines (put_short_round), else lines
// built in 16-byte slots by byte permutes (put_round).
// A token that reaches long_token_bytes goes to the run tally of the
// AVX-512BW tier (avx512_tally.h) with the planes of its adder tree counted
// by GFNI and BITALG (transposed_planes).
#if defined(__x86_64__)

#define ICELAKE_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512vpopcntdq,avx512bitalg,gfni,bmi,bmi2,popcnt")))

#define AVX512_TIER_TARGET ICELAKE_TARGET

#include <cstdint>
#include <cstring>

#include "kernels/x86/avx512_stretch.h"
#include "kernels/x86/avx512_tally.h"
#include "kernels/kernels.h"
#include "kernels/running_counts.h"

namespace {

// 0, 1, ..., 63: the positions of a block's bytes.
struct position_table {
    alignas(64) unsigned char at[64];
};
constexpr position_table make_positions() {
    position_table t{};
    for (int i = 0; i < 64; ++i) t.at[i] = static_cast<unsigned char>(i);
    return t;
}
alignas(64) constexpr position_table positions = make_positions();

// The lines of a round, built in 16-byte slots, four tokens to a vector:
// each slot takes its bytes by a byte permute from two vectors, chars (per
// token lane: distinct, the largest count's hundreds, tens and ones) and
// more (the smallest count's hundreds, tens and ones; in byte 3 of lanes
// 0-3 the frame: ' ', '\n', '1', '-'), and a byte compress keeps the bytes
// of the token's line: the reject line of a rejected token, the profile
// line and "1" of an accepted one but for the leading zeros of its counts.
namespace slot {
// Where each byte of a line goes in its slot.
constexpr int reject = 0;     // "-1\n"
constexpr int distinct = 3;   // then ' '
constexpr int high = 5;       // the largest count's hundreds, tens, ones; then ' '
constexpr int low = 9;        // the smallest count's hundreds, tens, ones
constexpr int accept = 12;    // "\n1\n"
constexpr int size = 16;      // the last byte is never kept

// The bytes each line keeps, as a compress mask of the slot.
constexpr unsigned bytes(int from, int count) { return ((1u << count) - 1) << from; }
constexpr unsigned keep_rejected = bytes(reject, 3);
constexpr unsigned keep_accepted = bytes(distinct, accept + 3 - distinct);
// The leading places a count below 100, or below 10, leaves out.
constexpr unsigned high_hundreds = bytes(high, 1), high_tens = bytes(high + 1, 1);
constexpr unsigned low_hundreds = bytes(low, 1), low_tens = bytes(low + 1, 1);
}  // namespace slot

// Where the frame's bytes lie in more (byte 3 of lanes 0-3), as permute
// indexes into chars and more.
constexpr int frame_space = 64 + 3, frame_newline = 64 + 7, frame_one = 64 + 11, frame_minus = 64 + 15;

struct line_tables {
    alignas(64) unsigned char slot[4][64];  // where each byte of four slots comes from
    alignas(64) std::uint32_t frame[16];    // '0' in bytes 0-2, the frame in byte 3 of lanes 0-3
};
constexpr line_tables make_line_tables() {
    line_tables t{};
    for (int z = 0; z < 4; ++z)
        for (int s = 0; s < 4; ++s) {
            const int lane = 4 * (4 * z + s);  // the token's byte 0 in chars and more
            int from[slot::size] = {};
            for (int i = 0; i < slot::size; ++i) from[i] = frame_space;
            const int reject[3] = {frame_minus, frame_one, frame_newline};
            const int accept[3] = {frame_newline, frame_one, frame_newline};
            for (int i = 0; i < 3; ++i) {
                from[slot::reject + i] = reject[i];
                from[slot::high + i] = lane + 1 + i;
                from[slot::low + i] = 64 + lane + i;
                from[slot::accept + i] = accept[i];
            }
            from[slot::distinct] = lane;
            for (int i = 0; i < slot::size; ++i) t.slot[z][slot::size * s + i] = static_cast<unsigned char>(from[i]);
        }
    const unsigned char frame[4] = {' ', '\n', '1', '-'};
    for (int i = 0; i < 16; ++i)
        t.frame[i] = 0x303030u | (i < 4 ? std::uint32_t{frame[i]} << 24 : 0u);
    return t;
}
alignas(64) constexpr line_tables lines = make_line_tables();

// The most a count on the round's own lines can be: three digits.
constexpr unsigned line_count_limit = 999;

// v / 10 in every 16-bit lane.
ICELAKE_TARGET inline __m512i tenths(__m512i v) {
    return _mm512_srli_epi16(_mm512_mulhi_epu16(v, _mm512_set1_epi16(static_cast<short>(0xCCCD))), 3);
}

// The decimal digits of v (below 1000) in bytes 0-2 of each 32-bit lane,
// hundreds first.
ICELAKE_TARGET inline __m512i digits_of(__m512i v) {
    const __m512i ten = _mm512_set1_epi16(10);
    const __m512i q = tenths(v);
    const __m512i hundreds = tenths(q);
    const __m512i ones = _mm512_sub_epi16(v, _mm512_mullo_epi16(q, ten));
    const __m512i tens = _mm512_sub_epi16(q, _mm512_mullo_epi16(hundreds, ten));
    return _mm512_or_si512(_mm512_or_si512(hundreds, _mm512_slli_epi32(tens, 8)), _mm512_slli_epi32(ones, 16));
}

// Writes the lines of the tokens in `present` at out, counts below 1000,
// for a round whose lines are not short lines; returns the end. Stores 64
// bytes for every four tokens.
ICELAKE_TARGET inline char* put_round(char* out, __mmask16 present, __mmask16 accepted, __m512i distinct,
                                      __m512i high, __m512i low) {
    const line_tables& t = opaque(lines);
    // Lane 0 holds no token, and its figures could spill into the frame.
    high = _mm512_maskz_mov_epi32(present, high);
    low = _mm512_maskz_mov_epi32(present, low);
    const __m512i hundred = _mm512_set1_epi32(100), ten = _mm512_set1_epi32(10);
    const __m512i chars = _mm512_add_epi32(_mm512_or_si512(distinct, _mm512_slli_epi32(digits_of(high), 8)),
                                           _mm512_set1_epi32(0x30303030));
    const __m512i more = _mm512_add_epi32(digits_of(low), table_512(t.frame));
    __m512i keep = _mm512_mask_blend_epi32(accepted, _mm512_set1_epi32(slot::keep_rejected),
                                           _mm512_set1_epi32(slot::keep_accepted));
    const auto drop = [&](__mmask16 lanes, unsigned bytes) ICELAKE_TARGET {
        return _mm512_mask_xor_epi32(keep, lanes, keep, _mm512_set1_epi32(static_cast<int>(bytes)));
    };
    keep = drop(_mm512_mask_cmplt_epu32_mask(accepted, high, hundred), slot::high_hundreds);
    keep = drop(_mm512_mask_cmplt_epu32_mask(accepted, high, ten), slot::high_tens);
    keep = drop(_mm512_mask_cmplt_epu32_mask(accepted, low, hundred), slot::low_hundreds);
    keep = drop(_mm512_mask_cmplt_epu32_mask(accepted, low, ten), slot::low_tens);
    const __m256i keep_bits = _mm512_maskz_cvtepi32_epi16(present, keep);
    const __m128i keep_low = _mm256_castsi256_si128(keep_bits);
    const __m128i keep_high = _mm256_extracti128_si256(keep_bits, 1);
    const std::uint64_t keeps[4] = {static_cast<std::uint64_t>(_mm_cvtsi128_si64(keep_low)),
                                    static_cast<std::uint64_t>(_mm_extract_epi64(keep_low, 1)),
                                    static_cast<std::uint64_t>(_mm_cvtsi128_si64(keep_high)),
                                    static_cast<std::uint64_t>(_mm_extract_epi64(keep_high, 1))};
#pragma GCC unroll 4
    for (int z = 0; z < 4; ++z) {
        const __m512i slots = _mm512_permutex2var_epi8(chars, table_512(t.slot[z]), more);
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keeps[z], slots));
        out += _mm_popcnt_u64(keeps[z]);
    }
    return out;
}

// The short lines of a round (running_counts.h), packed by a byte
// compress of each vector: all 8 bytes of an accepted token's line, the
// first 3 of a rejected one's. Two compresses a round, where lines in
// slots take four; stores 64 bytes for each eight tokens.
ICELAKE_TARGET inline char* put_short_round(char* out, __mmask16 present, const round_figures& f) {
    const short_lines made = short_lines_of(f);
    constexpr std::uint64_t bytes = 0x0101010101010101;
    const unsigned rejected = present & ~f.accepted;
#pragma GCC unroll 2
    for (int z = 0; z < 2; ++z) {
        const std::uint64_t keep =
            _pdep_u64(rejected >> 8 * z & 0xFF, bytes) * 0x07 | _pdep_u64(f.accepted >> 8 * z & 0xFF, bytes) * 0xFF;
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, made.line[z]));
        out += _mm_popcnt_u64(keep);
    }
    return out;
}

// The run tally of the AVX-512BW tier but for the planes of weight 16,
// counted by GFNI and BITALG: an affine step transposes each 8-byte lane's
// bits (its byte b then holds bit b of the lane's eight bytes), the
// population counts of its bytes are added up in bytes, and those are
// taken out every 31 planes (a plane adds at most 8 to a byte): three
// instructions a plane.
struct transposed_planes {
    static constexpr int most_planes = 31;
    __m512i counts{};  // bytes of the lane with the byte's bit, over the planes since the last take
    __m512i sums{};    // in 64-bit lane b: bytes with bit b, over the planes before
    int planes = 0;
    ICELAKE_TARGET void add(const __m512i& plane) {
        const __m512i rows = _mm512_gf2p8affine_epi64_epi8(_mm512_set1_epi64(0x8040201008040201), plane, 0);
        counts = _mm512_add_epi8(counts, _mm512_popcnt_epi8(rows));
        if (++planes == most_planes) take_counts();
    }
    // The eight lanes' bytes of each bit summed in 16 bits, then widened.
    ICELAKE_TARGET void take_counts() {
        const __m512i words = _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(counts)),
                                               _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(counts, 1)));
        const __m256i four = _mm256_add_epi16(_mm512_castsi512_si256(words), _mm512_extracti64x4_epi64(words, 1));
        const __m128i one = _mm_add_epi16(_mm256_castsi256_si128(four), _mm256_extracti128_si256(four, 1));
        sums = _mm512_add_epi64(sums, _mm512_cvtepu16_epi64(one));
        counts = _mm512_setzero_si512();
        planes = 0;
    }
    ICELAKE_TARGET void take(std::int64_t (&to)[8]) {
        take_counts();
        alignas(64) std::int64_t bits[8];
        _mm512_store_si512(bits, sums);
        for (int b = 0; b < 8; ++b) to[b] += 16 * bits[b];
    }
};

struct icelake_tally : avx512_tally {
    using plane_sums = transposed_planes;
};

ICELAKE_TARGET __attribute__((noinline, flatten)) std::size_t
tally_long_icelake(std::int64_t (&counts)[10], const unsigned char* data, std::size_t size, std::size_t i) {
    return tally_long<icelake_tally>(counts, data, size, i);
}

ICELAKE_TARGET __attribute__((flatten)) std::size_t
tally_run_icelake(digit_profile& p, const unsigned char* data, std::size_t size) {
    return tally_run_in_gears<icelake_tally, tally_long_icelake>(p, data, size);
}

// The tier's own steps, for avx512_stretch.h.
struct icelake_steps {
    // The positions, compressed, widened to 16 bits and stored whole.
    ICELAKE_TARGET static void list_ends(std::uint16_t* to, std::uint64_t closed, std::size_t first) {
        const __m256i at8 = _mm512_castsi512_si256(_mm512_maskz_compress_epi8(closed, table_512(opaque(positions).at)));
        _mm512_storeu_si512(to, _mm512_add_epi16(_mm512_cvtepu8_epi16(at8), _mm512_set1_epi16(static_cast<short>(first + 1))));
    }
    ICELAKE_TARGET static __m512i lane_counts(__m512i v) { return _mm512_popcnt_epi32(v); }
    ICELAKE_TARGET static __m512i pair_counts(__m512i first, __m512i second) {
        return _mm512_add_epi32(_mm512_popcnt_epi32(first), _mm512_slli_epi32(_mm512_popcnt_epi32(second), 16));
    }
    ICELAKE_TARGET static bool put_lines(output_writer& w, const token_round& r, const round_figures& f) {
        char* const out = w.buffer.data() + w.used;
        if (short_lines_fit(f)) {
            w.used += static_cast<std::size_t>(put_short_round(out, r.present, f) - out);
            return true;
        }
        if (_mm512_mask_cmpgt_epu32_mask(f.accepted, f.high, _mm512_set1_epi32(line_count_limit)) != 0) return false;
        w.used += static_cast<std::size_t>(put_round(out, r.present, f.accepted, f.distinct, f.high, f.low) - out);
        return true;
    }
    ICELAKE_TARGET static std::size_t tally_run(digit_profile& p, const unsigned char* data, std::size_t size) {
        return tally_run_icelake(p, data, size);
    }
};

ICELAKE_TARGET __attribute__((flatten)) chunk_progress classify_chunk_icelake(const unsigned char* data, std::size_t size,
                                                                        std::int64_t k, std::uint64_t limit,
                                                                        output_writer& w, digit_profile& open) {
    return classify_by_counts<avx512_counts<icelake_steps>>(data, size, k, limit, w, open);
}

bool cpu_has_icelake() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("avx512vpopcntdq") &&
           __builtin_cpu_supports("avx512bitalg") && __builtin_cpu_supports("gfni") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

}  // namespace

// The table the tier list in kernels.cpp names.
extern const token_kernels icelake_kernels = {"icelake", cpu_has_icelake, tally_run_icelake, classify_chunk_icelake};

#endif
