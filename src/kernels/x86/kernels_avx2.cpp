// The AVX2 tier: 32 bytes at a time.
//
// Tokens are counted without a loop over each token's bytes, a stretch at a
// time (running_counts.h: a token's counts are differences of running
// counts at token ends), in the Ice Lake tier's four steps with what AVX2
// has:
//   1. the scan (scan_stretch), per 64-byte block: four bit planes of each
//      byte less '0' and a digit mask, each moved out of the bytes' top bits
//      by a byte-mask move, the stray bytes' mask, and the list of token
//      ends as 16-bit positions (list_ends);
//   2. the masks and running counts (masks_and_counts), in 16-byte
//      quarters of the blocks (quarter_tables): each pair of classes' masks
//      made from the planes, both in one 32-bit word a quarter, and the
//      running counts at the end of every quarter, two classes to a
//      32-bit lane, by population counts in nibble tables and a scan in
//      lanes, eight quarters at a time;
//   3. rounds of up to fourteen tokens in two vectors of eight 32-bit lanes
//      (take_rounds): each vector reads its masks and counts out of a
//      window of eight quarters with one permute, or of 16 or 32 with two
//      or four where tokens are longer (fit_round, count_round), a pair's
//      counts at an end one population count of one word; a token longer
//      than alone_token_bytes is counted alone;
//   4. and their lines built sixteen at a time in byte lanes (lane_lines.h).
// A token that reaches long_token_bytes is handed over to the run tally.
//
// Only the functions marked with the target attribute use AVX2, so nothing
// else in this file or in the inline helpers it shares with the rest of the
// program can reach a CPU without it.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "kernels/kernels.h"
#include "kernels/x86/lane_ops_x86.h"
#include "kernels/run_tally.h"
#include "kernels/x86/far_token_x86.h"
#include "kernels/running_counts.h"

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

// The top bits of the bytes of a block's two halves, as one mask.
AVX2_TARGET inline std::uint64_t block_bits(__m256i low, __m256i high) {
    return lane_bits(low) | std::uint64_t{lane_bits(high)} << 32;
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

// This tier's tables count in 16-byte quarters of the blocks, two classes'
// masks of a quarter to a 32-bit word, so that a token end's counts of a
// pair of classes take one population count of one word (a round's 32-bit
// lanes, running_counts.h, hold a pair's counts in their 16-bit halves).
constexpr std::size_t stretch_quarters = stretch_bytes / 16;
// How far past a stretch's last quarter the tables stay readable: as far
// as the widest window reads from there, and the counting's last group
// and the zeros stored past the planes reach.
constexpr std::size_t table_slack_quarters = 48;

// A stretch's planes, masks, running counts and token ends.
struct quarter_tables {
    // plane[i][b]: the bits of what each byte of block b less '0' is, bits
    // 0-3 (planes 0-3), and which bytes are digits (plane 4); stray[b]:
    // which are neither digit nor whitespace. Read as 16-bit quarters.
    alignas(64) std::uint64_t plane[5][(stretch_quarters + table_slack_quarters) / 4];
    alignas(64) std::uint64_t stray[(stretch_quarters + table_slack_quarters) / 4];
    // pair[q][u]: the masks of classes 2q and 2q + 1 over quarter u, in the
    // low and the high 16 bits (stray bytes alone in the last pair).
    alignas(64) std::uint32_t pair[count_pairs][stretch_quarters + table_slack_quarters];
    // upto[q][u]: the bytes of classes 2q and 2q + 1 up to the end of
    // quarter u, in the low and the high 16 bits.
    alignas(64) std::uint32_t upto[count_pairs][stretch_quarters + table_slack_quarters];
    // Just past each token end, from end[1] on; end[0] is 0. A round's worth
    // of slack.
    alignas(64) std::uint16_t end[stretch_bytes / 2 + 64];
};

// A round's window: the ends of each of its two vectors lie in eight
// quarters from the vector's first, which one permute reads, or, where
// tokens are longer, in 16 or 32, read by two or four.
constexpr unsigned window_quarters = 8;
constexpr unsigned widest_window_quarters = 32;
static_assert(8 + widest_window_quarters <= table_slack_quarters,
              "a window, a group of quarters and the zeros past them stay in the tables");

// Writes at `to` the positions just past the set bits of a block's
// `closed`, the block's first position being `first`. Six are written
// whatever their number (the list has the slack), so that a block of a few
// ends takes no branch on how many; a block of more goes on one by one.
// Six hold all the ends of nine blocks in ten of short-mixed tokens (5.1
// a block on average).
AVX2_TARGET inline void list_ends(std::uint16_t* to, std::uint64_t closed, std::size_t first) {
    constexpr int batch = 6;
    const unsigned count = static_cast<unsigned>(_mm_popcnt_u64(closed));
    const auto base = static_cast<std::uint16_t>(first);
#pragma GCC unroll 6
    for (int j = 0; j < batch; ++j) {
        // Each position stored from its register by a store of its own:
        // left to itself, the compiler gathers them into a vector, a word
        // at a time, and stores that.
        asm("movw %w1, %0" : "=m"(to[j]) : "r"(base + static_cast<unsigned>(_tzcnt_u64(closed))));
        closed = _blsr_u64(closed);
    }
    if (count > batch) {
        to += batch;
        do {
            *to++ = static_cast<std::uint16_t>(base + _tzcnt_u64(closed));
            closed = _blsr_u64(closed);
        } while (closed != 0);
    }
}

// A block's mask of one plane, as the two 32-bit halves it is read as.
inline void put_halves(std::uint64_t& to, std::uint32_t low, std::uint32_t high) {
    std::memcpy(&to, &low, sizeof low);
    std::memcpy(reinterpret_cast<unsigned char*>(&to) + sizeof low, &high, sizeof high);
}

// Step 1 over data[0, size), size at most stretch_bytes, which starts
// between tokens and ends just past a whitespace byte.
AVX2_TARGET inline stretch_scan scan_stretch(const unsigned char* data, std::size_t size, quarter_tables& t) {
    stretch_scan s;
    end_finder f;
    std::uint16_t* next = t.end + 1;  // where the next end is listed
    std::uint64_t strays = 0;
    t.end[0] = 0;
    // Each byte plus 80 has the low four bits of the byte less '0', and
    // the digits, alone, at -128 to -119 as signed bytes.
    const __m256i to_planes = _mm256_set1_epi8(80);
    const __m256i past_digits = _mm256_set1_epi8(-118);
    // The block at 64 * b, of which the bits in_stretch lie in the
    // stretch; false when the stretch stops before a long token there.
    const auto scan_block = [&](std::size_t b, std::uint64_t in_stretch) AVX2_TARGET {
        const std::size_t at = 64 * b;
        const __m256i low = load(data + at), high = load(data + at + 32);
        const std::uint64_t space = block_bits(space_lanes(low), space_lanes(high));
        if (f.long_token_at(at, space, in_stretch)) {
            s.long_start = true;
            s.long_from = f.last_space;
            return false;
        }
        // Plane i: bit i of each byte less '0', shifted to the byte's top
        // (in 16-bit lanes: the bits a low byte passes up land below the
        // high byte's top bit).
        const __m256i x = _mm256_add_epi8(low, to_planes), y = _mm256_add_epi8(high, to_planes);
        put_halves(t.plane[0][b], lane_bits(_mm256_slli_epi16(x, 7)), lane_bits(_mm256_slli_epi16(y, 7)));
        put_halves(t.plane[1][b], lane_bits(_mm256_slli_epi16(x, 6)), lane_bits(_mm256_slli_epi16(y, 6)));
        put_halves(t.plane[2][b], lane_bits(_mm256_slli_epi16(x, 5)), lane_bits(_mm256_slli_epi16(y, 5)));
        put_halves(t.plane[3][b], lane_bits(_mm256_slli_epi16(x, 4)), lane_bits(_mm256_slli_epi16(y, 4)));
        const std::uint64_t digit = block_bits(_mm256_cmpgt_epi8(past_digits, x), _mm256_cmpgt_epi8(past_digits, y));
        t.plane[4][b] = digit;
        t.stray[b] = ~(space | digit);
        strays |= ~(space | digit) & in_stretch;
        const std::uint64_t closed = f.ends(at, space, in_stretch);
        if (closed != 0) {
            list_ends(next, closed, at + 1);
            next += _mm_popcnt_u64(closed);
        }
        return true;
    };
    // The whole blocks, with nothing to mask off, then the last one's part.
    const std::size_t whole = size / 64;
    std::size_t b = 0;
    while (b < whole && scan_block(b, ~std::uint64_t{0})) ++b;
    if (b == whole && size % 64 != 0) scan_block(b, low_bits(static_cast<unsigned>(size % 64)));
    s.ends = static_cast<unsigned>(next - (t.end + 1));
    // A round reads sixteen ends from its first, past the last listed:
    // they are set to it, as the lanes past a round's last token are.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(next), _mm256_set1_epi16(static_cast<short>(next[-1])));
    s.strays = strays != 0;
    return s;
}

// The population counts of the bytes of v (at most 8 each), by a nibble
// table lookup of each half.
AVX2_TARGET inline __m256i byte_counts(__m256i v) {
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2,
                                           2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0F);
    return _mm256_add_epi8(_mm256_shuffle_epi8(table, _mm256_and_si256(v, low)),
                           _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low)));
}

// The population counts of a pair's masks of a quarter (a 32-bit lane),
// in the lane's low and high 16 bits.
AVX2_TARGET inline __m256i pair_counts(__m256i pair) { return _mm256_maddubs_epi16(byte_counts(pair), _mm256_set1_epi8(1)); }

// The digits' masks of eight quarters, in the low 16 bits of 32-bit lanes,
// from the planes' pieces: the digit bytes whose bits 0 and 1 are the
// digit's (low2[d % 4]) and whose bits 2 and 3 are (high2[d / 4], with the
// digit mask in it); and a pair's two in one lane.
AVX2_TARGET inline void store_digit_pairs(quarter_tables& t, unsigned u, const __m256i (&bits)[5]) {
    const __m256i none0 = _mm256_andnot_si256(bits[0], _mm256_set1_epi32(-1));
    const __m256i low2[4] = {_mm256_andnot_si256(bits[1], none0), _mm256_andnot_si256(bits[1], bits[0]),
                             _mm256_and_si256(bits[1], none0), _mm256_and_si256(bits[1], bits[0])};
    const __m256i high2[3] = {_mm256_andnot_si256(_mm256_or_si256(bits[2], bits[3]), bits[4]),
                              _mm256_andnot_si256(bits[3], _mm256_and_si256(bits[2], bits[4])),
                              _mm256_andnot_si256(bits[2], _mm256_and_si256(bits[3], bits[4]))};
    const auto digit = [&](int d) AVX2_TARGET { return _mm256_and_si256(low2[d % 4], high2[d / 4]); };
#pragma GCC unroll 5
    for (int q = 0; q < 5; ++q)
        _mm256_store_si256(reinterpret_cast<__m256i*>(t.pair[q] + u),
                           _mm256_or_si256(digit(2 * q), _mm256_slli_epi32(digit(2 * q + 1), 16)));
}

// Eight quarters of a row of block masks, each in the low 16 bits of a
// 32-bit lane.
AVX2_TARGET inline __m256i quarters_of(const std::uint64_t* row, unsigned u) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(reinterpret_cast<const std::uint16_t*>(row) + u)));
}

// Step 2: the pairs' masks from the planes, and the running counts at the
// end of every quarter up to and including quarter `quarters`, where a
// stretch's last end may lie, eight quarters at a time (with zero planes
// past it).
// A window may read as far as the widest reaches from there, where its
// lanes pick nothing; zeros are stored there, so that it reads no value
// left unset. Stray bytes are counted only in a stretch that has one.
template <bool strays>
AVX2_TARGET inline void masks_and_counts(quarter_tables& t, unsigned quarters) {
    constexpr int counted = strays ? count_pairs : count_pairs - 1;
    const unsigned groups = quarters / 8 + 1;
    const __m256i zero = _mm256_setzero_si256();
    const auto clear = [&](std::uint64_t* row) AVX2_TARGET {
        for (unsigned u = quarters; u < 8 * groups; u += 16)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(reinterpret_cast<std::uint16_t*>(row) + u), zero);
    };
    for (auto& row : t.plane) clear(row);
    if (strays) clear(t.stray);
    __m256i carry[count_pairs];
    for (auto& v : carry) v = zero;
    for (unsigned g = 0; g < groups; ++g) {
        __m256i bits[5];
        for (int i = 0; i < 5; ++i) bits[i] = quarters_of(t.plane[i], 8 * g);
        store_digit_pairs(t, 8 * g, bits);
        if (strays) _mm256_store_si256(reinterpret_cast<__m256i*>(t.pair[stray_class / 2] + 8 * g), quarters_of(t.stray, 8 * g));
#pragma GCC unroll 6
        for (int q = 0; q < counted; ++q) {
            const __m256i n = pair_counts(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.pair[q] + 8 * g)));
            // The sum of the lanes up to each, in each 16-byte half, then
            // the low half's total added to the high half.
            __m256i sum = _mm256_add_epi32(n, _mm256_slli_si256(n, 4));
            sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 8));
            sum = _mm256_add_epi32(sum, _mm256_permute2x128_si256(_mm256_shuffle_epi32(sum, 0xFF), sum, 0x08));
            sum = _mm256_add_epi32(sum, carry[q]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(&t.upto[q][8 * g]), sum);
            // The last lane read back from the store, which takes no
            // permute (on the busy shuffle port).
            carry[q] = _mm256_broadcastd_epi32(_mm_loadu_si32(&t.upto[q][8 * g + 7]));
        }
    }
    for (int q = 0; q < counted; ++q)
        for (unsigned u = 8 * groups; u < 8 * groups + widest_window_quarters; u += 8) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(t.pair[q] + u), zero);
            _mm256_store_si256(reinterpret_cast<__m256i*>(t.upto[q] + u), zero);
        }
}

// A round: the tokens of up to fourteen ends in a row, in two vectors of
// eight 32-bit lanes. In each, lane 0 holds the end before its first token
// and lanes 1 to 7 the tokens' ends, so that each token's counts are its
// lane's running counts less the lane's before, and no round waits on the
// one before; the second vector starts at the first one's last token. Each
// vector's ends lie in a window of `span` quarters from its lane 0's.
struct token_round {
    __m256i at[2];       // the ends; lanes past a vector's last token repeat its end
    unsigned first[2];   // each vector's window: the quarter of its lane 0
    unsigned tokens[2];  // each vector's; the first's at least 1
    unsigned span;       // the windows' quarters: 8, 16 or 32
};

// Each lane moved up by one (lane 0 takes lane 7, and is not used).
AVX2_TARGET inline __m256i lanes_up_one(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6));
}

// The ends from end j on, in eight lanes.
AVX2_TARGET inline __m256i ends_from(const quarter_tables& t, unsigned j) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.end + j)));
}

// How many of lanes 1-7 of `at`, from lane 1 on, lie within `quarters`
// quarters from `first`.
AVX2_TARGET inline unsigned fitting(__m256i at, unsigned first, unsigned quarters) {
    const __m256i limit = _mm256_set1_epi32(static_cast<int>(first + quarters));
    const unsigned in = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(limit, _mm256_srli_epi32(at, 4)))));
    return static_cast<unsigned>(_tzcnt_u32(~in >> 1 | 0x80u));
}

// `at` with the lanes past lane `tokens` repeating it.
AVX2_TARGET inline __m256i repeat_last(__m256i at, unsigned tokens) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_permutevar8x32_epi32(at, _mm256_min_epu32(lane, _mm256_set1_epi32(static_cast<int>(tokens))));
}

// Fits the round that starts with the token of end i, taking no token past
// end `last`: in the narrowest window that takes as many tokens as the
// first vector can hold.
AVX2_TARGET inline token_round fit_round(const quarter_tables& t, unsigned i, unsigned last) {
    token_round r;
    const unsigned most = last + 1 - i < 14 ? last + 1 - i : 14;
    r.at[0] = ends_from(t, i - 1);
    r.first[0] = t.end[i - 1] >> 4;
    const unsigned few = most < 7 ? most : 7;
    r.span = window_quarters;
    unsigned a = fitting(r.at[0], r.first[0], r.span);
    while (a < few && r.span < widest_window_quarters) {
        r.span *= 2;
        a = fitting(r.at[0], r.first[0], r.span);
    }
    a = a < few ? a : few;
    const unsigned j = i - 1 + a;  // the first vector's last end
    r.at[1] = ends_from(t, j);
    r.first[1] = t.end[j] >> 4;
    unsigned b = fitting(r.at[1], r.first[1], r.span);
    b = b < most - a ? b : most - a;
    if (a < 7) r.at[0] = repeat_last(r.at[0], a);
    if (b < 7) r.at[1] = repeat_last(r.at[1], b);
    r.tokens[0] = a;
    r.tokens[1] = b;
    return r;
}

// Whether the round holds only tokens of one or two bytes, which use two
// digits at most and are rejected: an end at most three bytes after the
// one before closes such a token.
AVX2_TARGET inline bool only_short_tokens(const token_round& r) {
    const __m256i three = _mm256_set1_epi32(3);
    // Lane 0 is taken as its own end before.
    const __m256i before0 = _mm256_blend_epi32(lanes_up_one(r.at[0]), r.at[0], 1);
    const __m256i before1 = _mm256_blend_epi32(lanes_up_one(r.at[1]), r.at[1], 1);
    const __m256i long0 = _mm256_cmpgt_epi32(_mm256_sub_epi32(r.at[0], before0), three);
    const __m256i long1 = _mm256_cmpgt_epi32(_mm256_sub_epi32(r.at[1], before1), three);
    const __m256i any = _mm256_or_si256(long0, long1);
    return _mm256_testz_si256(any, any) != 0;
}

// The acceptance rule's spread limit k, in lanes: clamped to 31 bits (a
// stretch's counts are below 2^16), and no lane allowed when k is negative.
struct spread_rule {
    __m256i limit;
    __m256i allow;
};
AVX2_TARGET inline spread_rule spread_rule_of(std::int64_t k) {
    return {_mm256_set1_epi32(static_cast<int>(k > 0x7FFFFFFF ? 0x7FFFFFFF : k < 0 ? 0 : k)),
            _mm256_set1_epi32(k < 0 ? 0 : -1)};
}

// A round's figures, in the tokens' lanes of two vectors; accepted is -1
// or 0.
struct round_figures {
    __m256i distinct[2], high[2], low[2], accepted[2];
};

// x <= y, unsigned, in every 32-bit lane (-1 or 0).
AVX2_TARGET inline __m256i at_most(__m256i x, __m256i y) { return _mm256_cmpeq_epi32(_mm256_min_epu32(x, y), x); }

// Where a vector's window starts: the tables' address moved on by its first
// quarter, from which each row is read at a constant offset (pair_row,
// upto_row), held in the load instruction. Kept apart from those offsets,
// else the compiler makes each row's address before the round and keeps
// them on the stack.
AVX2_TARGET inline const unsigned char* window_at(const quarter_tables& t, unsigned first) {
    std::uintptr_t a = reinterpret_cast<std::uintptr_t>(&t) + sizeof(std::uint32_t) * std::uintptr_t{first};
    asm("" : "+r"(a));
    return reinterpret_cast<const unsigned char*>(a);
}
constexpr std::size_t pair_row(int q) { return offsetof(quarter_tables, pair) + q * sizeof(quarter_tables::pair[0]); }
constexpr std::size_t upto_row(int q) { return offsetof(quarter_tables, upto) + q * sizeof(quarter_tables::upto[0]); }

// Counts and judges the round's tokens. Each quarter's masks and running
// counts are picked out of its vector's window by permutes, a pair's
// count at an end is that count less the population counts of the masks
// from the end on, and a token's counts are its lane's less the lane's
// before.
template <bool strays, unsigned span>
AVX2_TARGET inline round_figures count_round(const quarter_tables& t, const token_round& r, const spread_rule& rule) {
    constexpr int counted = strays ? count_pairs : count_pairs - 1;
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i both = _mm256_set1_epi32(0x10001);
    __m256i index[2], from_end[2];
    for (int v = 0; v < 2; ++v) {
        index[v] = _mm256_sub_epi32(_mm256_srli_epi32(r.at[v], 4), _mm256_set1_epi32(static_cast<int>(r.first[v])));
        // The bits from the end on in both halves: 0x10000 - (1 << x) in
        // each.
        from_end[v] = _mm256_sub_epi32(_mm256_set1_epi32(0x10000),
                                       _mm256_sllv_epi32(both, _mm256_and_si256(r.at[v], _mm256_set1_epi32(15))));
    }
    // Each pair's counts for every lane's token, and the figures as they
    // go, in 16-bit halves: the largest count, one less than the smallest
    // that is not zero (a zero count wraps to the top), the digits not used.
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i high[2], low_less[2], absent[2], other[2];
    for (int v = 0; v < 2; ++v) {
        high[v] = absent[v] = other[v] = _mm256_setzero_si256();
        low_less[v] = _mm256_set1_epi32(-1);
    }
    // The permute reads bits 0-2 of a lane's index; bits 3 and 4, moved to
    // the top, pick among the window's eights.
    __m256i by_bit3[2], by_bit4[2];
    for (int v = 0; v < 2; ++v) {
        by_bit3[v] = _mm256_slli_epi32(index[v], 28);
        by_bit4[v] = _mm256_slli_epi32(index[v], 27);
    }
    const unsigned char* const at[2] = {window_at(t, r.first[0]), window_at(t, r.first[1])};
    const auto window = [&](std::size_t row, int v) AVX2_TARGET {
        const auto eight = [&](std::size_t e) AVX2_TARGET {
            return _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at[v] + row + 32 * e)), index[v]));
        };
        const auto pick = [&](__m256 a, __m256 b, __m256i by) AVX2_TARGET {
            return _mm256_blendv_ps(a, b, _mm256_castsi256_ps(by));
        };
        __m256 w = eight(0);
        if constexpr (span >= 16) w = pick(w, eight(1), by_bit3[v]);
        if constexpr (span == 32) w = pick(w, pick(eight(2), eight(3), by_bit3[v]), by_bit4[v]);
        return _mm256_castps_si256(w);
    };
#pragma GCC unroll 6
    for (int q = 0; q < counted; ++q) {
        __m256i now[2];
        for (int v = 0; v < 2; ++v)
            now[v] = _mm256_sub_epi32(window(upto_row(q), v),
                                      pair_counts(_mm256_and_si256(window(pair_row(q), v), from_end[v])));
        const __m256i count[2] = {_mm256_sub_epi32(now[0], lanes_up_one(now[0])),
                                  _mm256_sub_epi32(now[1], lanes_up_one(now[1]))};
        for (int v = 0; v < 2; ++v) {
            if (2 * q == stray_class) {
                other[v] = count[v];
            } else {
                high[v] = _mm256_max_epu16(high[v], count[v]);
                const __m256i less = _mm256_sub_epi16(count[v], ones);
                low_less[v] = _mm256_min_epu16(low_less[v], less);
                absent[v] = _mm256_add_epi16(absent[v], _mm256_srli_epi16(less, 15));
            }
        }
    }
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i three = _mm256_set1_epi32(3);
    round_figures f;
    for (int v = 0; v < 2; ++v) {
        f.high[v] = _mm256_max_epu32(_mm256_and_si256(high[v], low16), _mm256_srli_epi32(high[v], 16));
        f.low[v] = _mm256_add_epi32(
            _mm256_min_epu32(_mm256_and_si256(low_less[v], low16), _mm256_srli_epi32(low_less[v], 16)), one);
        f.distinct[v] = _mm256_sub_epi32(
            _mm256_set1_epi32(10), _mm256_add_epi32(_mm256_and_si256(absent[v], low16), _mm256_srli_epi32(absent[v], 16)));
        __m256i accepted = _mm256_and_si256(rule.allow, _mm256_cmpeq_epi32(other[v], _mm256_setzero_si256()));
        accepted = _mm256_and_si256(accepted, at_most(_mm256_sub_epi32(f.distinct[v], three), three));
        f.accepted[v] = _mm256_and_si256(accepted, at_most(_mm256_sub_epi32(f.high[v], f.low[v]), rule.limit));
    }
    return f;
}

// The figures of the round's tokens as bytes in lanes 0 on, for
// lane_lines.h: lanes 1 to tokens[0] of the first vector, then lanes 1 to
// tokens[1] of the second. Counts above 255 are cut to 255: a round whose
// accepted tokens have such counts takes the slow way.
struct gather_table {
    alignas(16) unsigned char row[8][16];  // by tokens[0]: which byte of the sixteen lanes goes in each
};
constexpr gather_table make_gather_table() {
    gather_table g{};
    for (int a = 0; a < 8; ++a)
        for (int j = 0; j < 16; ++j)
            g.row[a][j] = static_cast<unsigned char>(j < a ? j + 1 : j - a + 9 < 16 ? j - a + 9 : 0x80);
    return g;
}
alignas(16) constexpr gather_table gather = make_gather_table();

AVX2_TARGET inline lane_figures byte_figures(const token_round& r, const round_figures& f) {
    // Packs go within 16-byte halves: the permute puts each figure's four
    // groups of four lanes back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i distinct_high = _mm256_permutevar8x32_epi32(
        _mm256_packus_epi16(_mm256_packus_epi32(f.distinct[0], f.distinct[1]), _mm256_packus_epi32(f.high[0], f.high[1])),
        order);
    const __m256i accepted = _mm256_srli_epi16(_mm256_packs_epi32(f.accepted[0], f.accepted[1]), 8);  // 0 or 0xFF
    const __m256i low_accepted =
        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(_mm256_packus_epi32(f.low[0], f.low[1]), accepted), order);
    const __m128i take = _mm_load_si128(reinterpret_cast<const __m128i*>(gather.row[r.tokens[0]]));
    const auto gathered = [&](__m128i v) AVX2_TARGET { return lane16(_mm_shuffle_epi8(v, take)); };
    return {gathered(_mm256_extracti128_si256(low_accepted, 1)), gathered(_mm256_castsi256_si128(distinct_high)),
            gathered(_mm256_extracti128_si256(distinct_high, 1)), gathered(_mm256_castsi256_si128(low_accepted))};
}

// Whether an accepted token of the round has a count above 255, which
// byte lanes cannot show.
AVX2_TARGET inline bool counts_past_bytes(const round_figures& f) {
    const __m256i limit = _mm256_set1_epi32(255);
    const __m256i past = _mm256_or_si256(_mm256_and_si256(f.accepted[0], _mm256_cmpgt_epi32(f.high[0], limit)),
                                         _mm256_and_si256(f.accepted[1], _mm256_cmpgt_epi32(f.high[1], limit)));
    return _mm256_testz_si256(past, past) == 0;
}

// The lines of the round's m tokens (lanes 1 to m) from their figures, one
// by one through the writer: for a writer with less room than a round, or
// counts above 255. False when the output failed, with the tokens written
// counted.
AVX2_TARGET bool put_round_slowly(const token_round& r, const round_figures& f, output_writer& w, unsigned& written) {
    alignas(32) std::int32_t accepted[16], distinct[16], high[16], low[16];
    for (int v = 0; v < 2; ++v) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(accepted + 8 * v), f.accepted[v]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(distinct + 8 * v), f.distinct[v]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(high + 8 * v), f.high[v]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(low + 8 * v), f.low[v]);
    }
    for (unsigned v = 0; v < 2; ++v)
        for (unsigned i = 8 * v + 1; i <= 8 * v + r.tokens[v]; ++i) {
            if (!make_room(w)) return false;
            put_block(w, accepted[i] != 0, distinct[i], high[i], low[i]);
            ++written;
        }
    return true;
}

// Where each of a vector's short lines goes, by which of its lanes 1 to 7
// hold accepted tokens (bit i - 1 for lane i): offset[m][i] is where lane
// i + 1's line starts, and offset[m][tokens] where the vector's lines end,
// the lines before being 3 bytes rejected and 8 accepted. Lanes past a
// vector's last token, rejected, are written past its lines, where the
// next lines go.
struct line_offset_table {
    unsigned char offset[128][8];
};
constexpr line_offset_table make_line_offset_table() {
    line_offset_table t{};
    for (unsigned m = 0; m < 128; ++m)
        for (unsigned i = 1; i < 8; ++i)
            t.offset[m][i] = static_cast<unsigned char>(t.offset[m][i - 1] + (m >> (i - 1) & 1 ? 8 : 3));
    return t;
}
constexpr line_offset_table line_offsets = make_line_offset_table();

// Lanes 1 to `tokens` of a vector, as bits.
inline unsigned token_lanes(unsigned tokens) { return (2u << tokens) - 2; }

// The short lines of a round (running_counts.h), `accepted` holding the
// accepted tokens' lanes of each vector as bits: each token's 8 bytes made
// in two 32-bit lanes, put side by side in 64-bit lanes by unpacking, and
// each stored from its vector at where the lines before it end.
AVX2_TARGET inline void put_short_round(output_writer& w, const token_round& r, const round_figures& f,
                                        const unsigned (&accepted)[2]) {
    char* out = w.buffer.data() + w.used;
    for (int v = 0; v < 2; ++v) {
        const __m256i start = _mm256_blendv_epi8(
            _mm256_set1_epi32(static_cast<int>(rejected_line)),
            _mm256_add_epi32(_mm256_add_epi32(f.distinct[v], _mm256_slli_epi32(f.high[v], 16)),
                             _mm256_set1_epi32(static_cast<int>(accepted_line_start))),
            f.accepted[v]);
        const __m256i end = _mm256_add_epi32(f.low[v], _mm256_set1_epi32(static_cast<int>(accepted_line_end)));
        const __m256i low = _mm256_unpacklo_epi32(start, end);   // lanes 0, 1 and 4, 5
        const __m256i high = _mm256_unpackhi_epi32(start, end);  // lanes 2, 3 and 6, 7
        const __m128i two[4] = {_mm256_castsi256_si128(low), _mm256_castsi256_si128(high),
                                _mm256_extracti128_si256(low, 1), _mm256_extracti128_si256(high, 1)};
        const unsigned char* const offset = line_offsets.offset[accepted[v] >> 1];
        // Lane 0 holds no token.
#pragma GCC unroll 7
        for (int i = 1; i < 8; ++i) {
            char* const to = i == 1 ? out : out + offset[i - 1];
            if (i % 2 == 0)
                _mm_storel_epi64(reinterpret_cast<__m128i*>(to), two[i / 2]);
            else
                _mm_storeh_pi(reinterpret_cast<__m64*>(to), _mm_castsi128_ps(two[i / 2]));
        }
        out += offset[r.tokens[v]];
    }
    w.used = static_cast<std::size_t>(out - w.buffer.data());
}

// The lanes of a vector that are set, as bits.
AVX2_TARGET inline unsigned lanes_set(__m256i v) {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(v)));
}

// Whether the accepted tokens of `accepted` (as bits, per vector) have
// counts of one digit, so that their lines are short.
AVX2_TARGET inline bool short_lines_fit(const round_figures& f, const unsigned (&accepted)[2]) {
    const __m256i nine = _mm256_set1_epi32(9);
    return ((lanes_set(_mm256_cmpgt_epi32(f.high[0], nine)) & accepted[0]) |
            (lanes_set(_mm256_cmpgt_epi32(f.high[1], nine)) & accepted[1])) == 0;
}

// Writes the round's lines; `room`: room_for_round said yes. False when the
// output failed, with the tokens written counted.
AVX2_TARGET inline bool write_round(output_writer& w, bool room, const token_round& r, const round_figures& f,
                                    unsigned& written) {
    if (!room) return put_round_slowly(r, f, w, written);
    const unsigned tokens = r.tokens[0] + r.tokens[1];
    const unsigned accepted[2] = {lanes_set(f.accepted[0]) & token_lanes(r.tokens[0]),
                                  lanes_set(f.accepted[1]) & token_lanes(r.tokens[1])};
    if ((accepted[0] | accepted[1]) == 0) {
        put_round_rejects(w, tokens);
    } else if (short_lines_fit(f, accepted)) {
        put_short_round(w, r, f, accepted);
    } else if (counts_past_bytes(f)) {
        return put_round_slowly(r, f, w, written);
    } else {
        char* const out = w.buffer.data() + w.used;
        w.used += static_cast<std::size_t>(put_part<x86_lanes, false>(out, byte_figures(r, f), tokens) - out);
    }
    written += tokens;
    return true;
}

// A token longer than this is taken alone: a round of such tokens holds
// too few of them to pay for itself. A shorter one always fits its round's
// window.
constexpr unsigned alone_token_bytes = 160;
static_assert((15 + alone_token_bytes) / 16 < widest_window_quarters, "a token taken in a round fits a window");

// The running counts at position x of a stretch, in pairs (far_token_x86.h):
// classes 2q and 2q + 1 in the low and the high 16 bits of pairs[q]. Stray
// bytes are counted only in a stretch that has one, else taken as none.
template <bool strays>
AVX2_TARGET inline void pairs_at(const quarter_tables& t, unsigned x, std::uint32_t (&pairs)[count_pairs]) {
    const unsigned u = x / 16;
    const std::uint32_t below = ((std::uint32_t{1} << (x % 16)) - 1) * 0x10001;
    const auto counts_below = [&](int q) AVX2_TARGET {
        const std::uint32_t masks = t.pair[q][u] & ~below;
        return t.upto[q][u] - static_cast<std::uint32_t>(_mm_popcnt_u32(masks & 0xFFFF)) -
               (static_cast<std::uint32_t>(_mm_popcnt_u32(masks >> 16)) << 16);
    };
    for (int q = 0; q < count_pairs - 1; ++q) pairs[q] = counts_below(q);
    pairs[count_pairs - 1] = strays ? counts_below(count_pairs - 1) : 0;
}

// The round counted in the window it was fitted to.
template <bool strays>
AVX2_TARGET inline round_figures counts_of_round(const quarter_tables& t, const token_round& r, const spread_rule& rule) {
    if (r.span == window_quarters) return count_round<strays, window_quarters>(t, r, rule);
    if (r.span == 2 * window_quarters) return count_round<strays, 2 * window_quarters>(t, r, rule);
    return count_round<strays, widest_window_quarters>(t, r, rule);
}

// Step 3 over ends 1 to last: judges their tokens and writes their lines,
// a round at a time.
template <bool strays>
AVX2_TARGET inline stretch_rounds take_rounds(const quarter_tables& t, unsigned last, std::int64_t k, output_writer& w) {
    stretch_rounds done;
    const spread_rule rule = spread_rule_of(k);
    for (unsigned i = 1; i <= last;) {
        if (static_cast<unsigned>(t.end[i] - t.end[i - 1]) > alone_token_bytes) {
            if (!put_far_token<strays>(t, t.end[i - 1], t.end[i], k, w)) break;
            ++done.tokens;
            ++i;
            continue;
        }
        const token_round r = fit_round(t, i, last);
        const unsigned tokens = r.tokens[0] + r.tokens[1];
        const bool room = room_for_round(w);
        if (w.error != 0) break;
        if (room && only_short_tokens(r)) {
            put_round_rejects(w, tokens);
            done.tokens += tokens;
        } else if (!write_round(w, room, r, counts_of_round<strays>(t, r, rule), done.tokens)) {
            break;
        }
        i += tokens;
    }
    done.stopped = w.error != 0;
    return done;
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

// The tier's steps, for the stretch loop of running_counts.h.
struct avx2_counts {
    using tables = quarter_tables;
    AVX2_TARGET static std::uint64_t space_mask(const unsigned char* p) {
        return block_bits(space_lanes(load(p)), space_lanes(load(p + 32)));
    }
    AVX2_TARGET static stretch_scan scan(const unsigned char* data, std::size_t size, quarter_tables& t) {
        return scan_stretch(data, size, t);
    }
    template <bool strays>
    AVX2_TARGET static stretch_rounds take_tokens(quarter_tables& t, unsigned halves, unsigned last, std::int64_t k,
                                              output_writer& w) {
        masks_and_counts<strays>(t, 2 * halves);
        return take_rounds<strays>(t, last, k, w);
    }
    AVX2_TARGET static std::size_t tally_run(digit_profile& p, const unsigned char* data, std::size_t size) {
        return tally_run_avx2(p, data, size);
    }
};

// The stretch loop, compiled whole for this tier.
AVX2_TARGET __attribute__((flatten)) chunk_progress classify_chunk_avx2(const unsigned char* data, std::size_t size,
                                                                  std::int64_t k, std::uint64_t limit,
                                                                  output_writer& w, digit_profile& open) {
    return classify_by_counts<avx2_counts>(data, size, k, limit, w, open);
}

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
}

}  // namespace

// The table the tier list in kernels.cpp names.
extern const token_kernels avx2_kernels = {"avx2", cpu_has_avx2, tally_run_avx2, classify_chunk_avx2};

#endif
