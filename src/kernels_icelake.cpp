// The Ice Lake tier: AVX-512 with the byte permutes and compresses of VBMI
// and VBMI2 and the vector population count of VPOPCNTDQ, which Intel CPUs
// from Ice Lake on and AMD ones from Zen 4 on have.
//
// Tokens are counted without a loop over each token's bytes, a stretch at a
// time (running_counts.h: a token's counts are differences of running
// counts at token ends). Each stretch in four steps:
//   1. the scan (scan_stretch), per 64-byte block: four bit planes of each
//      byte less '0' and a digit mask, the stray bytes' mask, and the list
//      of token ends as 16-bit positions just past each end;
//   2. the masks and running counts (masks_and_counts): each digit's
//      masks made from the planes sixteen half-blocks at a time, and the
//      running count at the start of every half-block, two classes to a
//      32-bit lane, by a population count of sixteen half-blocks at a time
//      and a scan of them in lanes;
//   3. rounds of up to fifteen tokens in sixteen lanes (take_rounds): each
//      round fitted to a window of 32 half-blocks (fit_round), counted and
//      judged in lanes (count_round),
//   4. and its lines written (write_round): built in 16-byte slots by byte
//      permutes and packed by byte compresses.
// A token that reaches long_token_bytes is handed over to the AVX-512BW
// tier's run tally, which every CPU of this tier runs: it counts long runs
// at the speed of the memory.
#if defined(__x86_64__)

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

#include <cstdint>
#include <cstring>
#include <utility>

#include "block_walk.h"
#include "kernels.h"
#include "running_counts.h"

#define ICELAKE_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512vpopcntdq,bmi,bmi2,popcnt")))

extern const token_kernels avx512_kernels;

namespace {

// The classes' counts go in pairs (count_pairs in running_counts.h).
constexpr int classes = count_classes;
constexpr int stray = stray_class;
constexpr int pairs = count_pairs;

// A round's window: its ends lie in 32 half-blocks from the first one's.
constexpr unsigned window_halves = 32;
static_assert(window_halves + 16 <= table_slack_halves, "a window and a group of sixteen half-blocks stay in the tables");

struct icelake_tables {
    alignas(64) unsigned char position[64];  // 0, 1, ..., 63
    alignas(64) unsigned char nine[64];
    alignas(64) std::uint32_t lane[16];      // 0, 1, ..., 15
};
constexpr icelake_tables make_tables() {
    icelake_tables t{};
    for (int i = 0; i < 64; ++i) {
        t.position[i] = static_cast<unsigned char>(i);
        t.nine[i] = 9;
    }
    for (int i = 0; i < 16; ++i) t.lane[i] = static_cast<std::uint32_t>(i);
    return t;
}
alignas(64) constexpr icelake_tables tables = make_tables();

// A table through a pointer the compiler cannot see through: it then uses
// its rows as memory operands, where it would otherwise rebuild every
// constant in registers inside the loop, on the busy shuffle port.
template <class table>
inline const table& opaque(const table& x) {
    const table* t = &x;
    asm("" : "+r"(t));
    return *t;
}

ICELAKE_TARGET inline __m512i table_512(const void* t) { return _mm512_load_si512(t); }

// Bits of the whitespace bytes of v (space_nibbles in kernels.h).
ICELAKE_TARGET inline std::uint64_t space_bits(const lane_table<64>& spaces, __m512i v) {
    return _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(table_512(spaces.lanes), v), v);
}

// Step 1 over data[0, size), size at most stretch_bytes, which starts
// between tokens and ends just past a whitespace byte.
ICELAKE_TARGET inline stretch_scan scan_stretch(const unsigned char* data, std::size_t size, stretch_tables& t) {
    const icelake_tables& c = opaque(tables);
    const auto& digits = opaque(digit_lanes<64>).lanes;
    const auto& spaces = opaque(space_nibbles<64>);
    stretch_scan s;
    end_finder f;
    unsigned ends = 0;
    std::uint64_t strays = 0;
    t.end[0] = 0;
    const std::size_t blocks = (size + 63) / 64;
    std::size_t b = 0;
    for (; b < blocks; ++b) {
        const std::size_t at = 64 * b;
        const __m512i v = _mm512_loadu_si512(data + at);
        const std::uint64_t in_stretch = low_bits(size - at < 64 ? static_cast<unsigned>(size - at) : 64);
        const std::uint64_t space = space_bits(spaces, v);
        if (f.long_token_at(at, space, in_stretch)) {
            s.long_start = true;
            s.long_from = f.last_space;
            break;
        }
        const __m512i x = _mm512_sub_epi8(v, table_512(digits[0]));
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) t.plane[i][b] = _mm512_test_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(1 << i)));
        const std::uint64_t digit = _mm512_cmple_epu8_mask(x, table_512(c.nine));
        t.plane[4][b] = digit;
        t.mask[stray][b] = ~(space | digit);
        strays |= ~(space | digit) & in_stretch;
        const std::uint64_t closed = f.ends(at, space, in_stretch);
        if (closed != 0) {
            // Their positions, compressed, widened to 16 bits and stored
            // whole: the list has the slack.
            const __m256i at8 = _mm512_castsi512_si256(_mm512_maskz_compress_epi8(closed, table_512(c.position)));
            const __m512i at16 = _mm512_add_epi16(_mm512_cvtepu8_epi16(at8), _mm512_set1_epi16(static_cast<short>(at + 1)));
            _mm512_storeu_si512(t.end + 1 + ends, at16);
            ends += static_cast<unsigned>(_mm_popcnt_u64(closed));
        }
    }
    s.ends = ends;
    s.strays = strays != 0;
    return s;
}

// A digit's masks, of sixteen half-blocks, from the planes: the digit
// bytes whose bits 0-3 are the digit's, two three-way ANDs (VPTERNLOGD,
// whose table picks the one input combination).
template <int d>
ICELAKE_TARGET inline __m512i digit_halves(const __m512i (&bits)[5]) {
    const __m512i low = _mm512_ternarylogic_epi32(bits[4], bits[0], bits[1], 1 << (4 | (d & 1) << 1 | (d >> 1 & 1)));
    return _mm512_ternarylogic_epi32(low, bits[2], bits[3], 1 << (4 | (d >> 2 & 1) << 1 | (d >> 3 & 1)));
}

template <int... d>
ICELAKE_TARGET inline void store_digit_halves(stretch_tables& t, unsigned h, const __m512i (&bits)[5],
                                              std::integer_sequence<int, d...>) {
    (_mm512_store_si512(half_masks(t, d) + h, digit_halves<d>(bits)), ...);
}

// Step 2: the digits' masks from the planes (zero past the last
// half-block, so that a window reads only counts), and the running count
// at every half-block a window can reach. The pairs go side by side, group
// by group, so that their carries, each a chain of its own, overlap. Stray
// bytes are counted only in a stretch that has one.
template <bool strays>
ICELAKE_TARGET inline void masks_and_counts(stretch_tables& t, unsigned halves) {
    constexpr int counted = strays ? pairs : pairs - 1;
    const unsigned groups = (halves + window_halves + 15) / 16;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i last = _mm512_set1_epi32(15);
    for (auto& row : t.plane)
        for (unsigned h = halves; h < 16 * groups; h += 16) _mm512_storeu_si512(reinterpret_cast<std::uint32_t*>(row) + h, zero);
    if (strays)
        for (unsigned h = halves; h < 16 * groups; h += 16) _mm512_storeu_si512(half_masks(t, stray) + h, zero);
    __m512i carry[pairs];
    for (auto& v : carry) v = zero;
    for (unsigned g = 0; g < groups; ++g) {
        __m512i bits[5];
        for (int i = 0; i < 5; ++i) bits[i] = _mm512_load_si512(reinterpret_cast<const std::uint32_t*>(t.plane[i]) + 16 * g);
        store_digit_halves(t, 16 * g, bits, std::make_integer_sequence<int, 10>{});
#pragma GCC unroll 6
        for (int q = 0; q < counted; ++q) {
            __m512i n = _mm512_popcnt_epi32(_mm512_load_si512(half_masks(t, 2 * q) + 16 * g));
            if (2 * q + 1 < classes)
                n = _mm512_add_epi32(n, _mm512_slli_epi32(_mm512_popcnt_epi32(_mm512_load_si512(half_masks(t, 2 * q + 1) + 16 * g)), 16));
            __m512i sum = _mm512_add_epi32(n, _mm512_alignr_epi32(n, zero, 15));
            sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 14));
            sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 12));
            sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 8));
            sum = _mm512_add_epi32(sum, carry[q]);
            _mm512_store_si512(&t.base[q][16 * g], _mm512_sub_epi32(sum, n));
            carry[q] = _mm512_permutexvar_epi32(last, sum);
        }
    }
}

// The lines of the round's m tokens (lanes 1 to m) from their figures, one
// by one through the writer: for a writer with less room than a round, or
// counts above line_count_limit. False when the output failed, with the
// tokens written counted.
ICELAKE_TARGET bool put_round_slowly(__mmask16 accepted, __m512i distinct, __m512i high, __m512i low, unsigned m,
                                     output_writer& w, unsigned& written) {
    alignas(64) std::uint32_t d[16], hi[16], lo[16];
    _mm512_store_si512(d, distinct);
    _mm512_store_si512(hi, high);
    _mm512_store_si512(lo, low);
    for (unsigned i = 1; i <= m; ++i) {
        if (!make_room(w)) return false;
        put_block(w, (accepted >> i) & 1, d[i], hi[i], lo[i]);
        ++written;
    }
    return true;
}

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

// Writes the lines of the tokens in `present` at out, counts below 1000;
// returns the end. Stores 64 bytes for every four tokens.
ICELAKE_TARGET inline char* put_round(char* out, __mmask16 present, __mmask16 accepted, __m512i distinct,
                                      __m512i high, __m512i low) {
    const line_tables& t = opaque(lines);
    // Lane 0 holds no token, and its figures could spill into the frame.
    high = _mm512_maskz_mov_epi32(present, high);
    low = _mm512_maskz_mov_epi32(present, low);
    const __m512i hundred = _mm512_set1_epi32(100), ten = _mm512_set1_epi32(10);
    __m512i chars, more, keep;
    if (_mm512_mask_cmpge_epu32_mask(accepted, high, ten) == 0) {
        // Every count of one digit (short tokens, the common case): only
        // the ones places, and the same bytes kept in every accepted line.
        chars = _mm512_add_epi32(_mm512_or_si512(distinct, _mm512_slli_epi32(high, 24)), _mm512_set1_epi32(0x30303030));
        // (A rejected token's count may be large: kept out of byte 3,
        // which holds the frame.)
        more = _mm512_add_epi32(_mm512_maskz_slli_epi32(accepted, low, 16), table_512(t.frame));
        keep = _mm512_mask_blend_epi32(accepted, _mm512_set1_epi32(slot::keep_rejected),
                                       _mm512_set1_epi32(slot::keep_accepted & ~(slot::high_hundreds | slot::high_tens |
                                                                                 slot::low_hundreds | slot::low_tens)));
    } else {
        chars = _mm512_add_epi32(_mm512_or_si512(distinct, _mm512_slli_epi32(digits_of(high), 8)),
                                 _mm512_set1_epi32(0x30303030));
        more = _mm512_add_epi32(digits_of(low), table_512(t.frame));
        keep = _mm512_mask_blend_epi32(accepted, _mm512_set1_epi32(slot::keep_rejected),
                                       _mm512_set1_epi32(slot::keep_accepted));
        const auto drop = [&](__mmask16 lanes, unsigned bytes) ICELAKE_TARGET {
            return _mm512_mask_xor_epi32(keep, lanes, keep, _mm512_set1_epi32(static_cast<int>(bytes)));
        };
        keep = drop(_mm512_mask_cmplt_epu32_mask(accepted, high, hundred), slot::high_hundreds);
        keep = drop(_mm512_mask_cmplt_epu32_mask(accepted, high, ten), slot::high_tens);
        keep = drop(_mm512_mask_cmplt_epu32_mask(accepted, low, hundred), slot::low_hundreds);
        keep = drop(_mm512_mask_cmplt_epu32_mask(accepted, low, ten), slot::low_tens);
    }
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

// A round: the tokens of up to fifteen ends in a row whose ends lie within
// a window of 32 half-blocks from the end before the first. Lane 0 holds
// the end before the first token, lanes 1 to `tokens` the tokens' ends, so
// that each token's counts are its lane's running counts less the lane's
// before, and no round waits on the one before.
struct token_round {
    __m512i at;          // the ends, 32-bit; lanes past the last token repeat its end
    unsigned first;      // the window's first half-block: that of the end before
    unsigned tokens;     // 0: the first token ends too far from the end before for a window
    __mmask16 present;   // lanes 1 to tokens
};

// Fits the round that starts with the token of end i, taking no token past
// end `last`.
ICELAKE_TARGET inline token_round fit_round(const stretch_tables& t, unsigned i, unsigned last) {
    const icelake_tables& c = opaque(tables);
    token_round r;
    r.first = t.end[i - 1] >> 5;
    r.tokens = last + 1 - i < round_tokens ? last + 1 - i : round_tokens;
    r.at = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.end + i - 1)));
    if (r.tokens < round_tokens || (t.end[i + round_tokens - 1] >> 5) >= r.first + window_halves) {
        // Fewer tokens: the lanes from the first that is missing or out of
        // the window repeat the last one in it.
        const __mmask16 in_window = _mm512_cmplt_epu32_mask(_mm512_srli_epi32(r.at, 5),
                                                            _mm512_set1_epi32(static_cast<int>(r.first + window_halves)));
        const unsigned fit = static_cast<unsigned>(_tzcnt_u32(~static_cast<unsigned>(in_window))) - 1;
        r.tokens = fit < r.tokens ? fit : r.tokens;
        const __m512i repeat = _mm512_min_epu32(table_512(c.lane), _mm512_set1_epi32(static_cast<int>(r.tokens)));
        r.at = _mm512_permutexvar_epi32(repeat, r.at);
    }
    r.present = static_cast<__mmask16>(_bzhi_u32(0xFFFF, r.tokens + 1) & ~1u);
    return r;
}

// Whether the round holds only tokens of one or two bytes, which use two
// digits at most and are rejected: an end at most three bytes after the
// one before closes such a token.
ICELAKE_TARGET inline bool only_short_tokens(const token_round& r) {
    const __m512i apart = _mm512_sub_epi32(r.at, _mm512_alignr_epi32(r.at, r.at, 15));
    return _mm512_mask_cmpgt_epu32_mask(r.present, apart, _mm512_set1_epi32(3)) == 0;
}

// The acceptance rule's spread limit k, in lanes: clamped to 32 bits (a
// stretch's counts are below 2^16), and no lane allowed when k is negative.
struct spread_rule {
    __m512i limit;
    __mmask16 allow;
};
ICELAKE_TARGET inline spread_rule spread_rule_of(std::int64_t k) {
    return {_mm512_set1_epi32(static_cast<int>(k > 0x7FFFFFFF ? 0x7FFFFFFF : k < 0 ? 0 : k)),
            static_cast<__mmask16>(k < 0 ? 0 : 0xFFFF)};
}

// A round's figures, in the tokens' lanes.
struct round_figures {
    __m512i distinct, high, low;
    __mmask16 accepted;
};

// Counts and judges the round's tokens. Each half-block's masks and
// running counts are picked out of the round's window by a permute, C at
// an end is that count plus the population count of the mask below the
// end, and a token's counts are its lane's less the lane's before.
template <bool strays>
ICELAKE_TARGET inline round_figures count_round(const stretch_tables& t, const token_round& r, const spread_rule& rule) {
    constexpr int counted = strays ? pairs : pairs - 1;
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i three = _mm512_set1_epi32(3);
    const __m512i index = _mm512_sub_epi32(_mm512_srli_epi32(r.at, 5), _mm512_set1_epi32(static_cast<int>(r.first)));
    const __m512i below = _mm512_sub_epi32(_mm512_sllv_epi32(one, _mm512_and_si512(r.at, _mm512_set1_epi32(31))), one);
    // Each pair's counts for every lane's token, and the figures as they
    // go, in 16-bit halves: the largest count, one less than the smallest
    // that is not zero (a zero count wraps to the top), the digits not used.
    const __m512i ones = _mm512_set1_epi16(1);
    __m512i high = _mm512_setzero_si512();
    __m512i low_less = _mm512_set1_epi32(-1);
    __m512i absent = _mm512_setzero_si512();
    __m512i other = _mm512_setzero_si512();
    auto window = [&](const std::uint32_t* row) ICELAKE_TARGET {
        return _mm512_permutex2var_epi32(_mm512_loadu_si512(row + r.first), index, _mm512_loadu_si512(row + r.first + 16));
    };
#pragma GCC unroll 6
    for (int q = 0; q < counted; ++q) {
        __m512i now = _mm512_add_epi32(window(t.base[q]),
                                       _mm512_popcnt_epi32(_mm512_and_si512(window(half_masks(t, 2 * q)), below)));
        if (2 * q + 1 < classes)
            now = _mm512_add_epi32(
                now, _mm512_slli_epi32(_mm512_popcnt_epi32(_mm512_and_si512(window(half_masks(t, 2 * q + 1)), below)), 16));
        const __m512i count = _mm512_sub_epi32(now, _mm512_alignr_epi32(now, now, 15));
        if (2 * q == stray) {
            other = count;
        } else {
            high = _mm512_max_epu16(high, count);
            const __m512i less = _mm512_sub_epi16(count, ones);
            low_less = _mm512_min_epu16(low_less, less);
            absent = _mm512_add_epi16(absent, _mm512_srli_epi16(less, 15));
        }
    }
    const __m512i low16 = _mm512_set1_epi32(0xFFFF);
    round_figures f;
    f.high = _mm512_max_epu32(_mm512_and_si512(high, low16), _mm512_srli_epi32(high, 16));
    f.low = _mm512_add_epi32(_mm512_min_epu32(_mm512_and_si512(low_less, low16), _mm512_srli_epi32(low_less, 16)), one);
    f.distinct = _mm512_sub_epi32(_mm512_set1_epi32(10),
                                  _mm512_add_epi32(_mm512_and_si512(absent, low16), _mm512_srli_epi32(absent, 16)));
    __mmask16 accepted = _mm512_mask_testn_epi32_mask(rule.allow & r.present, other, other);
    accepted = _mm512_mask_cmple_epu32_mask(accepted, _mm512_sub_epi32(f.distinct, three), three);
    f.accepted = _mm512_mask_cmple_epu32_mask(accepted, _mm512_sub_epi32(f.high, f.low), rule.limit);
    return f;
}

// Writes the round's lines; `room`: room_for_round said yes. False when the
// output failed, with the tokens written counted.
ICELAKE_TARGET inline bool write_round(output_writer& w, bool room, const token_round& r, const round_figures& f,
                                       unsigned& written) {
    if (room && f.accepted == 0) {
        put_round_rejects(w, r.tokens);
    } else if (room && _mm512_mask_cmpgt_epu32_mask(f.accepted, f.high, _mm512_set1_epi32(line_count_limit)) == 0) {
        char* const out = w.buffer.data() + w.used;
        w.used += static_cast<std::size_t>(put_round(out, r.present, f.accepted, f.distinct, f.high, f.low) - out);
    } else {
        return put_round_slowly(f.accepted, f.distinct, f.high, f.low, r.tokens, w, written);
    }
    written += r.tokens;
    return true;
}

// Step 3 over ends 1 to last: judges their tokens and writes their lines,
// a round at a time.
template <bool strays>
ICELAKE_TARGET inline stretch_rounds take_rounds(const stretch_tables& t, unsigned last, std::int64_t k, output_writer& w) {
    stretch_rounds done;
    const spread_rule rule = spread_rule_of(k);
    for (unsigned i = 1; i <= last;) {
        const token_round r = fit_round(t, i, last);
        if (r.tokens == 0) {
            // The token's end is too far from the one before for a window:
            // it is taken alone.
            if (!put_far_token(t, t.end[i - 1], t.end[i], strays, k, w)) break;
            ++done.tokens;
            ++i;
            continue;
        }
        const bool room = room_for_round(w);
        if (w.error != 0) break;
        if (room && only_short_tokens(r)) {
            put_round_rejects(w, r.tokens);
            done.tokens += r.tokens;
        } else if (!write_round(w, room, r, count_round<strays>(t, r, rule), done.tokens)) {
            break;
        }
        i += r.tokens;
    }
    done.stopped = w.error != 0;
    return done;
}

ICELAKE_TARGET std::size_t tally_run_icelake(digit_profile& p, const unsigned char* data, std::size_t size) {
    return avx512_kernels.tally_run(p, data, size);
}

// The tier's steps, for the stretch loop of running_counts.h.
struct icelake_counts {
    using tables = stretch_tables;
    ICELAKE_TARGET static std::uint64_t space_mask(const unsigned char* p) {
        return space_bits(opaque(space_nibbles<64>), _mm512_loadu_si512(p));
    }
    ICELAKE_TARGET static stretch_scan scan(const unsigned char* data, std::size_t size, stretch_tables& t) {
        return scan_stretch(data, size, t);
    }
    template <bool strays>
    ICELAKE_TARGET static stretch_rounds take_tokens(stretch_tables& t, unsigned halves, unsigned last, std::int64_t k,
                                              output_writer& w) {
        masks_and_counts<strays>(t, halves);
        return take_rounds<strays>(t, last, k, w);
    }
    ICELAKE_TARGET static std::size_t tally_run(digit_profile& p, const unsigned char* data, std::size_t size) {
        return tally_run_icelake(p, data, size);
    }
};

ICELAKE_TARGET __attribute__((flatten)) chunk_progress classify_chunk_icelake(const unsigned char* data, std::size_t size,
                                                                        std::int64_t k, std::uint64_t limit,
                                                                        output_writer& w, digit_profile& open) {
    return classify_by_counts<icelake_counts>(data, size, k, limit, w, open);
}

bool cpu_has_icelake() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("avx512vpopcntdq") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

}  // namespace

// The table the tier list in kernels.cpp names.
extern const token_kernels icelake_kernels = {"icelake", cpu_has_icelake, tally_run_icelake, classify_chunk_icelake};

#endif
