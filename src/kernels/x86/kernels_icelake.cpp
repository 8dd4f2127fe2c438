// The Ice Lake tier: AVX-512 with the byte permutes and compresses of VBMI
// and VBMI2, the vector population counts of VPOPCNTDQ and BITALG and the
// bit-matrix step of GFNI, which Intel CPUs from Ice Lake on and AMD ones
// from Zen 4 on have (they came together: no CPU has VBMI2 without the
// others).
//
// Tokens are counted a stretch at a time in the x86 round
// (stretch_round.h), with what these CPUs have its own way:
//   - the planes are bit tests into masks, and token ends listed by a byte
//     compress (list_ends);
//   - the tables count in 32-byte halves of the blocks (half_tables), each
//     class's masks apart, population counts of 32-bit lanes in one
//     instruction;
//   - the sixteen lanes are one 512-bit vector, whose window of 32
//     half-blocks two loads and one permute read, the window starting on a
//     64-byte line where it can (fit_round);
//   - the lines are packed by byte compresses: short lines
//     (put_short_lines), else lines built in 16-byte slots by byte permutes
//     (put_lines).
// A token that reaches long_token_bytes goes to the run tally of the
// AVX-512BW tier (avx512_tally.h) with the planes of its adder tree counted
// by GFNI and BITALG (transposed_planes).
#if defined(__x86_64__)

#define ICELAKE_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512vpopcntdq,avx512bitalg,gfni,bmi,bmi2,popcnt")))

#define AVX512_TIER_TARGET ICELAKE_TARGET
#define ROUND_TARGET ICELAKE_TARGET

#include <cstdint>
#include <cstring>
#include <utility>

#include "kernels/kernels.h"
#include "kernels/x86/avx512_tally.h"
#include "kernels/x86/stretch_round.h"

namespace {

// 0, 1, ..., 63: the positions of a block's bytes (and, widened, of lanes).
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
ICELAKE_TARGET inline char* put_slot_lines(char* out, __mmask16 present, __mmask16 accepted, __m512i distinct,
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

// Sixteen 32-bit lanes as one vector, one group (stretch_round.h), and a
// mask register of a bit a lane.
struct icelake_lanes {
    using lanes = __m512i;
    using mask = __mmask16;
    ICELAKE_TARGET static lanes splat(std::uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
    ICELAKE_TARGET static lanes add32(lanes a, lanes b) { return _mm512_add_epi32(a, b); }
    ICELAKE_TARGET static lanes sub32(lanes a, lanes b) { return _mm512_sub_epi32(a, b); }
    ICELAKE_TARGET static lanes and32(lanes a, lanes b) { return _mm512_and_si512(a, b); }
    ICELAKE_TARGET static lanes max32(lanes a, lanes b) { return _mm512_max_epu32(a, b); }
    ICELAKE_TARGET static lanes min32(lanes a, lanes b) { return _mm512_min_epu32(a, b); }
    ICELAKE_TARGET static lanes high16(lanes a) { return _mm512_srli_epi32(a, 16); }
    ICELAKE_TARGET static lanes add16(lanes a, lanes b) { return _mm512_add_epi16(a, b); }
    ICELAKE_TARGET static lanes sub16(lanes a, lanes b) { return _mm512_sub_epi16(a, b); }
    ICELAKE_TARGET static lanes max16(lanes a, lanes b) { return _mm512_max_epu16(a, b); }
    ICELAKE_TARGET static lanes min16(lanes a, lanes b) { return _mm512_min_epu16(a, b); }
    ICELAKE_TARGET static lanes top_bit16(lanes a) { return _mm512_srli_epi16(a, 15); }
    // Each lane moved up by one (lane 0 takes lane 15, and is not used).
    ICELAKE_TARGET static lanes before(lanes a) { return _mm512_alignr_epi32(a, a, 15); }
    ICELAKE_TARGET static void store(std::uint32_t* to, lanes a) { _mm512_store_si512(to, a); }
    static mask no_lanes() { return 0; }
    static mask token_places() { return 0xFFFE; }
    static mask both(mask a, mask b) { return static_cast<mask>(a & b); }
    ICELAKE_TARGET static mask zeros(lanes a) { return _mm512_testn_epi32_mask(a, a); }
    ICELAKE_TARGET static mask at_most(lanes x, lanes y) { return _mm512_cmple_epu32_mask(x, y); }
    ICELAKE_TARGET static mask over(lanes x, std::uint32_t n) { return _mm512_cmpgt_epu32_mask(x, splat(n)); }
    static bool any(mask m) { return m != 0; }
    static unsigned bits(mask m) { return m; }
};

// The tables count in 32-byte halves of the blocks.
constexpr std::size_t stretch_halves = stretch_bytes / 32;

// How far past a stretch's last half-block the tables stay readable, with
// zero masks: as far as a window and a group of counting reach.
constexpr std::size_t table_slack_halves = 48;

// A round's window: its ends lie in 32 half-blocks from the first one's.
constexpr unsigned window_halves = 32;
static_assert(window_halves + 16 <= table_slack_halves, "a window and a group of sixteen half-blocks stay in the tables");

// A stretch's masks, running counts and token ends.
struct half_tables {
    // mask[d][b], stray[b]: bit i set when byte 64b + i of the stretch is
    // digit d, or a stray byte; read as two 32-bit halves (half_masks).
    // Zero from the last end's half-block on as far as a window reaches
    // (masks_and_counts), so that a window reads only counts.
    alignas(64) std::uint64_t mask[10][(stretch_halves + table_slack_halves) / 2];
    alignas(64) std::uint64_t stray[(stretch_halves + table_slack_halves) / 2];
    // The bits of what each byte less '0' is, bits 0-3 (planes 0-3), and
    // which bytes are digits (plane 4): the scan's masks, from which the
    // digits' are made a group of half-blocks at a time.
    alignas(64) std::uint64_t plane[5][(stretch_halves + table_slack_halves) / 2];
    // base[q][h]: the bytes of classes 2q and 2q + 1 before half-block h,
    // in the low and the high 16 bits.
    alignas(64) std::uint32_t base[count_pairs][stretch_halves + table_slack_halves];
    // Just past each token end, from end[1] on; end[0] is 0. A round's
    // worth of slack.
    alignas(64) std::uint16_t end[stretch_bytes / 2 + 64];
};
static_assert((stretch_halves + table_slack_halves) * sizeof(std::uint32_t) % 64 == 0,
              "every row of the tables starts on a 64-byte line");

// The masks of a class as 32-bit halves, for vector loads and stores only.
inline std::uint32_t* half_masks(half_tables& t, int c) {
    return reinterpret_cast<std::uint32_t*>(c == stray_class ? t.stray : t.mask[c]);
}
inline const std::uint32_t* half_masks(const half_tables& t, int c) {
    return reinterpret_cast<const std::uint32_t*>(c == stray_class ? t.stray : t.mask[c]);
}

// The permutes that put lanes 0-7 and 8-15 of two vectors side by side.
struct line_orders {
    alignas(64) std::uint32_t low[16];
    alignas(64) std::uint32_t high[16];
};
constexpr line_orders make_line_orders() {
    line_orders o{};
    for (int i = 0; i < 16; ++i) {
        o.low[i] = static_cast<std::uint32_t>(i / 2 + 16 * (i % 2));
        o.high[i] = static_cast<std::uint32_t>(8 + i / 2 + 16 * (i % 2));
    }
    return o;
}
alignas(64) constexpr line_orders orders = make_line_orders();

// A digit's masks, of sixteen half-blocks, from the planes: the digit
// bytes whose bits 0-3 are the digit's, two three-way ANDs (VPTERNLOGD,
// whose table picks the one input combination).
template <int d>
ICELAKE_TARGET inline __m512i digit_halves(const __m512i (&bits)[5]) {
    const __m512i low = _mm512_ternarylogic_epi32(bits[4], bits[0], bits[1], 1 << (4 | (d & 1) << 1 | (d >> 1 & 1)));
    return _mm512_ternarylogic_epi32(low, bits[2], bits[3], 1 << (4 | (d >> 2 & 1) << 1 | (d >> 3 & 1)));
}

template <int... d>
ICELAKE_TARGET inline void store_digit_halves(half_tables& t, unsigned h, const __m512i (&bits)[5],
                                              std::integer_sequence<int, d...>) {
    (_mm512_store_si512(half_masks(t, d) + h, digit_halves<d>(bits)), ...);
}

// The population counts of the masks of classes 2q and 2q + 1 (alone when
// there is none), of the sixteen half-blocks a load of `row(c)` reads, in
// the low and the high 16 bits of each lane.
template <int q, class rows>
ICELAKE_TARGET inline __m512i counts_of_pair(const rows& row) {
    if constexpr (2 * q + 1 < count_classes)
        return _mm512_add_epi32(_mm512_popcnt_epi32(row(2 * q)), _mm512_slli_epi32(_mm512_popcnt_epi32(row(2 * q + 1)), 16));
    else
        return _mm512_popcnt_epi32(row(2 * q));
}

// The steps of the x86 round (stretch_round.h) that Ice Lake takes its own
// way.
struct icelake_steps {
    using vec = icelake_lanes;
    using tables = half_tables;
    using figures = round_figures<vec>;
    using block = __m512i;
    static constexpr bool whole_blocks = false;

    ICELAKE_TARGET static block load_block(const unsigned char* p) { return _mm512_loadu_si512(p); }
    ICELAKE_TARGET static std::uint64_t space_bits(block v) { return space_bits_512(space_nibbles<64>, v); }
    ICELAKE_TARGET static std::uint64_t store_planes(tables& t, std::size_t b, block v) {
        const __m512i x = _mm512_sub_epi8(v, _mm512_set1_epi8('0'));
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) t.plane[i][b] = _mm512_test_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(1 << i)));
        const std::uint64_t digit = _mm512_cmple_epu8_mask(x, _mm512_set1_epi8(9));
        t.plane[4][b] = digit;
        return digit;
    }
    // The positions, compressed, widened to 16 bits and stored whole.
    ICELAKE_TARGET static unsigned list_ends(std::uint16_t* to, std::uint64_t closed, std::size_t first) {
        const __m256i at8 = _mm512_castsi512_si256(_mm512_maskz_compress_epi8(closed, table_512(opaque(positions).at)));
        _mm512_storeu_si512(to, _mm512_add_epi16(_mm512_cvtepu8_epi16(at8), _mm512_set1_epi16(static_cast<short>(first))));
        return static_cast<unsigned>(_mm_popcnt_u64(closed));
    }

    // Step 2: the digits' masks from the planes (zero past the last
    // half-block, so that a window reads only counts), and the running
    // count at every half-block a window can reach. The pairs go side by
    // side, group by group, so that their carries, each a chain of its
    // own, overlap.
    template <bool strays>
    ICELAKE_TARGET static void masks_and_counts(tables& t, unsigned last_end) {
        constexpr int counted = strays ? count_pairs : count_pairs - 1;
        const unsigned halves = (last_end + 31) / 32;
        const unsigned groups = (halves + window_halves + 15) / 16;
        const __m512i zero = _mm512_setzero_si512();
        const __m512i lane15 = _mm512_set1_epi32(15);
        for (auto& row : t.plane)
            for (unsigned h = halves; h < 16 * groups; h += 16)
                _mm512_storeu_si512(reinterpret_cast<std::uint32_t*>(row) + h, zero);
        if (strays)
            for (unsigned h = halves; h < 16 * groups; h += 16) _mm512_storeu_si512(half_masks(t, stray_class) + h, zero);
        __m512i carry[count_pairs];
        for (auto& v : carry) v = zero;
        for (unsigned g = 0; g < groups; ++g) {
            __m512i bits[5];
            for (int i = 0; i < 5; ++i) bits[i] = _mm512_load_si512(reinterpret_cast<const std::uint32_t*>(t.plane[i]) + 16 * g);
            store_digit_halves(t, 16 * g, bits, std::make_integer_sequence<int, 10>{});
            const auto row = [&](int c) ICELAKE_TARGET { return _mm512_load_si512(half_masks(t, c) + 16 * g); };
            const auto add_pair = [&](auto pair) ICELAKE_TARGET {
                constexpr int q = decltype(pair)::value;
                const __m512i n = counts_of_pair<q>(row);
                __m512i sum = _mm512_add_epi32(n, _mm512_alignr_epi32(n, zero, 15));
                sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 14));
                sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 12));
                sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 8));
                sum = _mm512_add_epi32(sum, carry[q]);
                _mm512_store_si512(&t.base[q][16 * g], _mm512_sub_epi32(sum, n));
                carry[q] = _mm512_permutexvar_epi32(lane15, sum);
            };
            [&]<int... q>(std::integer_sequence<int, q...>) ICELAKE_TARGET {
                (add_pair(std::integral_constant<int, q>{}), ...);
            }(std::make_integer_sequence<int, counted>{});
        }
    }

    // The running counts at position x, in pairs: classes 2q and 2q + 1 in
    // the low and the high 16 bits of pairs[q]. Stray bytes are counted
    // only in a stretch that has one, else taken as none.
    template <bool strays>
    ICELAKE_TARGET static void pairs_at(const tables& t, unsigned x, std::uint32_t (&pairs)[count_pairs]) {
        const unsigned h = x / 32;
        const std::uint32_t below = (std::uint32_t{1} << (x % 32)) - 1;
        const auto count_below = [&](int c) ICELAKE_TARGET {
            std::uint32_t mask;
            std::memcpy(&mask, half_masks(t, c) + h, sizeof mask);
            return static_cast<std::uint32_t>(_mm_popcnt_u32(mask & below));
        };
        for (int q = 0; q < count_pairs - 1; ++q)
            pairs[q] = t.base[q][h] + count_below(2 * q) + (count_below(2 * q + 1) << 16);
        pairs[count_pairs - 1] = strays ? t.base[count_pairs - 1][h] + count_below(stray_class) : 0;
    }

    // A round: up to fifteen tokens whose ends lie within a window of 32
    // half-blocks from the end before the first.
    struct round {
        __m512i at;        // the ends, 32-bit; lanes past the last token repeat its end
        unsigned first;    // the window's first half-block: at or before that of the end before
        unsigned tokens;   // 0: the first token ends too far from the end before for a window
        __mmask16 present; // lanes 1 to tokens
    };
    static unsigned token_lanes(const round& r) { return r.present; }

    // A whole round whose ends lie in the window from the 64-byte line of
    // the end before has its window start there, so that the window's
    // loads do not straddle two lines (short tokens: about 10% faster on
    // Ice Lake); otherwise the window starts at that end's half-block, to
    // hold as many longer tokens as it can.
    ICELAKE_TARGET static round fit_round(const tables& t, unsigned i, unsigned last) {
        constexpr unsigned most = 15;
        round r;
        const unsigned from = t.end[i - 1] >> 5;
        const unsigned line = from & ~15u;
        r.tokens = last + 1 - i < most ? last + 1 - i : most;
        r.at = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.end + i - 1)));
        const bool whole = r.tokens == most;
        const unsigned reach = whole ? t.end[i + most - 1] >> 5 : ~0u;  // the last end's half-block
        r.first = reach < line + window_halves ? line : from;
        if (reach >= r.first + window_halves) {
            // Fewer tokens: the lanes from the first that is missing or out
            // of the window repeat the last one in it.
            const __mmask16 in_window = _mm512_cmplt_epu32_mask(
                _mm512_srli_epi32(r.at, 5), _mm512_set1_epi32(static_cast<int>(r.first + window_halves)));
            const unsigned fit = static_cast<unsigned>(_tzcnt_u32(~static_cast<unsigned>(in_window))) - 1;
            r.tokens = fit < r.tokens ? fit : r.tokens;
            const __m512i repeat =
                _mm512_min_epu32(_mm512_cvtepu8_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(positions.at))),
                                 _mm512_set1_epi32(static_cast<int>(r.tokens)));
            r.at = _mm512_permutexvar_epi32(repeat, r.at);
        }
        r.present = static_cast<__mmask16>(_bzhi_u32(0xFFFF, r.tokens + 1) & ~1u);
        return r;
    }

    // Each half-block's masks and running counts are picked out of the
    // round's window by a permute, and C at an end is that count plus the
    // population count of the mask below the end.
    template <bool strays>
    ICELAKE_TARGET static figures count_round(const tables& t, const round& r, const spread_rule<vec>& rule) {
        const __m512i one = _mm512_set1_epi32(1);
        const __m512i index =
            _mm512_sub_epi32(_mm512_srli_epi32(r.at, 5), _mm512_set1_epi32(static_cast<int>(r.first)));
        const __m512i below = _mm512_sub_epi32(_mm512_sllv_epi32(one, _mm512_and_si512(r.at, _mm512_set1_epi32(31))), one);
        const auto window = [&](const std::uint32_t* row) ICELAKE_TARGET {
            return _mm512_permutex2var_epi32(_mm512_loadu_si512(row + r.first), index, _mm512_loadu_si512(row + r.first + 16));
        };
        const auto below_end = [&](int c) ICELAKE_TARGET { return _mm512_and_si512(window(half_masks(t, c)), below); };
        const auto counts_at = [&](auto pair) ICELAKE_TARGET {
            constexpr int q = decltype(pair)::value;
            return _mm512_add_epi32(window(t.base[q]), counts_of_pair<q>(below_end));
        };
        return judge_round<vec, strays>(counts_at, rule);
    }

    // Short lines, packed by a byte compress of each of two vectors: all 8
    // bytes of an accepted token's line, the first 3 of a rejected one's.
    // Each token's 8 bytes are made in two 32-bit lanes, and the two put
    // side by side in 64-bit lanes in the tokens' order by permutes, lanes
    // 0-7 in the first vector and 8-15 in the second. Stores 64 bytes for
    // each eight tokens.
    ICELAKE_TARGET static void put_short_lines(output_writer& w, const round& r, const figures& f) {
        const __m512i start = _mm512_mask_blend_epi32(
            f.accepted, _mm512_set1_epi32(static_cast<int>(rejected_line)),
            _mm512_add_epi32(_mm512_add_epi32(f.distinct, _mm512_slli_epi32(f.high, 16)),
                             _mm512_set1_epi32(static_cast<int>(accepted_line_start))));
        const __m512i end = _mm512_add_epi32(f.low, _mm512_set1_epi32(static_cast<int>(accepted_line_end)));
        const line_orders& o = opaque(orders);
        const __m512i line[2] = {_mm512_permutex2var_epi32(start, table_512(o.low), end),
                                 _mm512_permutex2var_epi32(start, table_512(o.high), end)};
        constexpr std::uint64_t bytes = 0x0101010101010101;
        const unsigned accepted = f.accepted & r.present;
        const unsigned rejected = r.present & ~f.accepted;
        char* out = w.buffer.data() + w.used;
#pragma GCC unroll 2
        for (int z = 0; z < 2; ++z) {
            const std::uint64_t keep =
                _pdep_u64(rejected >> 8 * z & 0xFF, bytes) * 0x07 | _pdep_u64(accepted >> 8 * z & 0xFF, bytes) * 0xFF;
            _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, line[z]));
            out += _mm_popcnt_u64(keep);
        }
        w.used = static_cast<std::size_t>(out - w.buffer.data());
    }

    // Lines in slots show counts up to three digits.
    static constexpr std::uint32_t line_count_limit = 999;
    ICELAKE_TARGET static void put_lines(output_writer& w, const round& r, const figures& f) {
        char* const out = w.buffer.data() + w.used;
        w.used += static_cast<std::size_t>(put_slot_lines(out, r.present, f.accepted, f.distinct, f.high, f.low) - out);
    }
};

ICELAKE_TARGET __attribute__((flatten)) chunk_progress classify_chunk_icelake(const unsigned char* data, std::size_t size,
                                                                        std::int64_t k, std::uint64_t limit,
                                                                        output_writer& w, digit_profile& open) {
    return classify_by_counts<stretch_steps<icelake_steps, tally_run_icelake>>(data, size, k, limit, w, open);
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
