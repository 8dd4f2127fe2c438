// Short tokens a stretch at a time with AVX2, in the x86 round
// (stretch_round.h): the AVX2 tier's, and the AVX-512BW tier's, on whose
// CPUs these beat rounds in 512-bit vectors. The including file defines
// ROUND_TARGET (stretch_round.h) as its tier's target attribute, which may
// name AVX2_TARGET, defined here.
//
// What AVX2 does its own way:
//   - the planes are moved out of the bytes' top bits by byte-mask moves,
//     and token ends listed one by one (list_ends);
//   - the tables count in 16-byte quarters of the blocks (quarter_tables),
//     two classes' masks of a quarter in one 32-bit word, so that a pair's
//     counts at an end take one population count of one word, by nibble
//     tables (pair_counts);
//   - the sixteen lanes are two vectors of eight, each with a window of its
//     own of eight quarters that one permute reads, or 16 or 32 read by two
//     or four where tokens are longer (fit_round, count_round); a token
//     longer than alone_token_bytes is taken alone;
//   - the lines are built sixteen at a time in byte lanes (lane_lines.h).
//
// Only the functions marked with a target attribute use AVX2, so nothing
// else in the including file or in the inline helpers it shares with the
// rest of the program can reach a CPU without it.
#pragma once

#if defined(__x86_64__)

#define AVX2_TARGET __attribute__((target("avx2,bmi,popcnt")))

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/kernels.h"
#include "kernels/lane_lines.h"
#include "kernels/x86/lane_ops_x86.h"
#include "kernels/x86/stretch_round.h"

namespace {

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

AVX2_TARGET inline __m256i load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Sixteen 32-bit lanes as two vectors of eight, each a group of its own
// (stretch_round.h); a mask is -1 or 0 in each lane.
struct avx2_lanes {
    struct lanes {
        __m256i v[2];
    };
    using mask = lanes;

    AVX2_TARGET static lanes splat(std::uint32_t x) {
        const __m256i v = _mm256_set1_epi32(static_cast<int>(x));
        return {{v, v}};
    }
    // The operations of two lanes' values, as one instruction on each
    // vector.
#define AVX2_BOTH(name, op) \
    AVX2_TARGET static lanes name(const lanes& a, const lanes& b) { return {{op(a.v[0], b.v[0]), op(a.v[1], b.v[1])}}; }
    AVX2_BOTH(add32, _mm256_add_epi32)
    AVX2_BOTH(sub32, _mm256_sub_epi32)
    AVX2_BOTH(and32, _mm256_and_si256)
    AVX2_BOTH(max32, _mm256_max_epu32)
    AVX2_BOTH(min32, _mm256_min_epu32)
    AVX2_BOTH(add16, _mm256_add_epi16)
    AVX2_BOTH(sub16, _mm256_sub_epi16)
    AVX2_BOTH(max16, _mm256_max_epu16)
    AVX2_BOTH(min16, _mm256_min_epu16)
#undef AVX2_BOTH
    AVX2_TARGET static lanes high16(const lanes& a) { return {{_mm256_srli_epi32(a.v[0], 16), _mm256_srli_epi32(a.v[1], 16)}}; }
    AVX2_TARGET static lanes top_bit16(const lanes& a) { return {{_mm256_srli_epi16(a.v[0], 15), _mm256_srli_epi16(a.v[1], 15)}}; }
    // Each lane moved up by one in its vector (lane 0 takes lane 7, and is
    // not used).
    AVX2_TARGET static __m256i up_one(__m256i v) {
        return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6));
    }
    AVX2_TARGET static lanes before(const lanes& a) { return {{up_one(a.v[0]), up_one(a.v[1])}}; }
    AVX2_TARGET static void store(std::uint32_t* to, const lanes& a) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(to), a.v[0]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(to + 8), a.v[1]);
    }

    AVX2_TARGET static mask no_lanes() { return splat(0); }
    // Lanes 1-7 of each vector.
    AVX2_TARGET static mask token_places() {
        const __m256i v = _mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, -1);
        return {{v, v}};
    }
    AVX2_TARGET static mask both(const mask& a, const mask& b) { return and32(a, b); }
    AVX2_TARGET static mask zeros(const lanes& a) {
        return {{_mm256_cmpeq_epi32(a.v[0], _mm256_setzero_si256()), _mm256_cmpeq_epi32(a.v[1], _mm256_setzero_si256())}};
    }
    // x <= y, unsigned.
    AVX2_TARGET static mask at_most(const lanes& x, const lanes& y) {
        return {{_mm256_cmpeq_epi32(_mm256_min_epu32(x.v[0], y.v[0]), x.v[0]),
                 _mm256_cmpeq_epi32(_mm256_min_epu32(x.v[1], y.v[1]), x.v[1])}};
    }
    // x > n, for x and n below 2^31.
    AVX2_TARGET static mask over(const lanes& x, std::uint32_t n) {
        const __m256i limit = _mm256_set1_epi32(static_cast<int>(n));
        return {{_mm256_cmpgt_epi32(x.v[0], limit), _mm256_cmpgt_epi32(x.v[1], limit)}};
    }
    AVX2_TARGET static bool any(const mask& m) {
        const __m256i v = _mm256_or_si256(m.v[0], m.v[1]);
        return _mm256_testz_si256(v, v) == 0;
    }
    AVX2_TARGET static unsigned vector_bits(__m256i v) {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(v)));
    }
    AVX2_TARGET static unsigned bits(const mask& m) { return vector_bits(m.v[0]) | vector_bits(m.v[1]) << 8; }
};

// The tables count in 16-byte quarters of the blocks.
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
    // masks[q][u]: the masks of classes 2q and 2q + 1 over quarter u, in
    // the low and the high 16 bits (stray bytes alone in the last pair).
    alignas(64) std::uint32_t masks[count_pairs][stretch_quarters + table_slack_quarters];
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

// A token longer than this is taken alone: a round of such tokens holds
// too few of them to pay for itself. A shorter one always fits its round's
// window.
constexpr unsigned alone_token_bytes = 160;
static_assert((15 + alone_token_bytes) / 16 < widest_window_quarters, "a token taken in a round fits a window");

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

// The figures of a round's tokens as bytes in lanes 0 on, for
// lane_lines.h: lanes 1 to `split` of the first vector, then those of the
// second. gather.row[split]: which byte of the sixteen lanes goes in each.
struct gather_table {
    alignas(16) unsigned char row[8][16];
};
constexpr gather_table make_gather_table() {
    gather_table g{};
    for (int a = 0; a < 8; ++a)
        for (int j = 0; j < 16; ++j)
            g.row[a][j] = static_cast<unsigned char>(j < a ? j + 1 : j - a + 9 < 16 ? j - a + 9 : 0x80);
    return g;
}
alignas(16) constexpr gather_table gather = make_gather_table();

// The steps of the x86 round (stretch_round.h) that AVX2 takes its own way.
struct avx2_steps {
    using vec = avx2_lanes;
    using tables = quarter_tables;
    using figures = round_figures<vec>;

    static constexpr bool whole_blocks = true;
    struct block {
        __m256i low, high;
    };
    AVX2_TARGET static block load_block(const unsigned char* p) { return {load(p), load(p + 32)}; }
    AVX2_TARGET static std::uint64_t space_bits(const block& v) {
        return block_bits(space_lanes(v.low), space_lanes(v.high));
    }

    // A block's mask of one plane, from its two 32-bit halves.
    static void store_halves(std::uint64_t& to, std::uint32_t low, std::uint32_t high) {
        std::memcpy(&to, &low, sizeof low);
        std::memcpy(reinterpret_cast<unsigned char*>(&to) + sizeof low, &high, sizeof high);
    }
    // Each byte plus 80 has the low four bits of the byte less '0', and the
    // digits, alone, at -128 to -119 as signed bytes. Plane i: bit i of each
    // byte less '0', shifted to the byte's top (in 16-bit lanes: the bits a
    // low byte passes up land below the high byte's top bit).
    AVX2_TARGET static std::uint64_t store_planes(tables& t, std::size_t b, const block& v) {
        const __m256i to_planes = _mm256_set1_epi8(80);
        const __m256i past_digits = _mm256_set1_epi8(-118);
        const __m256i x = _mm256_add_epi8(v.low, to_planes), y = _mm256_add_epi8(v.high, to_planes);
        store_halves(t.plane[0][b], lane_bits(_mm256_slli_epi16(x, 7)), lane_bits(_mm256_slli_epi16(y, 7)));
        store_halves(t.plane[1][b], lane_bits(_mm256_slli_epi16(x, 6)), lane_bits(_mm256_slli_epi16(y, 6)));
        store_halves(t.plane[2][b], lane_bits(_mm256_slli_epi16(x, 5)), lane_bits(_mm256_slli_epi16(y, 5)));
        store_halves(t.plane[3][b], lane_bits(_mm256_slli_epi16(x, 4)), lane_bits(_mm256_slli_epi16(y, 4)));
        const std::uint64_t digit = block_bits(_mm256_cmpgt_epi8(past_digits, x), _mm256_cmpgt_epi8(past_digits, y));
        t.plane[4][b] = digit;
        return digit;
    }

    // Six ends are written whatever their number (the list has the slack),
    // so that a block of a few takes no branch on how many; a block of more
    // goes on one by one. Six hold all the ends of nine blocks in ten of
    // short-mixed tokens (5.1 a block on average).
    AVX2_TARGET static unsigned list_ends(std::uint16_t* to, std::uint64_t closed, std::size_t first) {
        constexpr int batch = 6;
        const unsigned count = static_cast<unsigned>(_mm_popcnt_u64(closed));
        const auto base = static_cast<std::uint16_t>(first);
#pragma GCC unroll 6
        for (int j = 0; j < batch; ++j) {
            // Each position stored from its register by a store of its own:
            // left to itself, the compiler gathers them into a vector, a
            // word at a time, and stores that.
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
        return count;
    }

    // The population counts of the bytes of v (at most 8 each), by a
    // nibble table lookup of each half.
    AVX2_TARGET static __m256i byte_counts(__m256i v) {
        const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3,
                                               1, 2, 2, 3, 2, 3, 3, 4);
        const __m256i low = _mm256_set1_epi8(0x0F);
        return _mm256_add_epi8(_mm256_shuffle_epi8(table, _mm256_and_si256(v, low)),
                               _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low)));
    }
    // The population counts of a pair's masks of a quarter (a 32-bit
    // lane), in the lane's low and high 16 bits.
    AVX2_TARGET static __m256i pair_counts(__m256i pair) {
        return _mm256_maddubs_epi16(byte_counts(pair), _mm256_set1_epi8(1));
    }

    // The digits' masks of eight quarters, in the low 16 bits of 32-bit
    // lanes, from the planes' pieces: the digit bytes whose bits 0 and 1
    // are the digit's (low2[d % 4]) and whose bits 2 and 3 are (high2[d /
    // 4], with the digit mask in it); and a pair's two in one lane.
    AVX2_TARGET static void store_digit_masks(tables& t, unsigned u, const __m256i (&bits)[5]) {
        const __m256i none0 = _mm256_andnot_si256(bits[0], _mm256_set1_epi32(-1));
        const __m256i low2[4] = {_mm256_andnot_si256(bits[1], none0), _mm256_andnot_si256(bits[1], bits[0]),
                                 _mm256_and_si256(bits[1], none0), _mm256_and_si256(bits[1], bits[0])};
        const __m256i high2[3] = {_mm256_andnot_si256(_mm256_or_si256(bits[2], bits[3]), bits[4]),
                                  _mm256_andnot_si256(bits[3], _mm256_and_si256(bits[2], bits[4])),
                                  _mm256_andnot_si256(bits[2], _mm256_and_si256(bits[3], bits[4]))};
        const auto digit = [&](int d) AVX2_TARGET { return _mm256_and_si256(low2[d % 4], high2[d / 4]); };
#pragma GCC unroll 5
        for (int q = 0; q < 5; ++q)
            _mm256_store_si256(reinterpret_cast<__m256i*>(t.masks[q] + u),
                               _mm256_or_si256(digit(2 * q), _mm256_slli_epi32(digit(2 * q + 1), 16)));
    }

    // Eight quarters of a row of block masks, each in the low 16 bits of a
    // 32-bit lane.
    AVX2_TARGET static __m256i quarters_of(const std::uint64_t* row, unsigned u) {
        return _mm256_cvtepu16_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(reinterpret_cast<const std::uint16_t*>(row) + u)));
    }

    // Step 2: the pairs' masks from the planes, and the running counts at
    // the end of every quarter up to the last end's, eight quarters at a
    // time (with zero planes past it). A window may read as far as the
    // widest reaches from there, where its lanes pick nothing; zeros are
    // stored there, so that it reads no value left unset.
    template <bool strays>
    AVX2_TARGET static void masks_and_counts(tables& t, unsigned last_end) {
        constexpr int counted = strays ? count_pairs : count_pairs - 1;
        const unsigned reach = 2 * ((last_end + 31) / 32);  // quarters up to the last end's, and past
        const unsigned groups = reach / 8 + 1;
        const __m256i zero = _mm256_setzero_si256();
        const auto clear = [&](std::uint64_t* row) AVX2_TARGET {
            for (unsigned u = reach; u < 8 * groups; u += 16)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(reinterpret_cast<std::uint16_t*>(row) + u), zero);
        };
        for (auto& row : t.plane) clear(row);
        if (strays) clear(t.stray);
        __m256i carry[count_pairs];
        for (auto& v : carry) v = zero;
        for (unsigned g = 0; g < groups; ++g) {
            __m256i bits[5];
            for (int i = 0; i < 5; ++i) bits[i] = quarters_of(t.plane[i], 8 * g);
            store_digit_masks(t, 8 * g, bits);
            if (strays)
                _mm256_store_si256(reinterpret_cast<__m256i*>(t.masks[stray_class / 2] + 8 * g), quarters_of(t.stray, 8 * g));
#pragma GCC unroll 6
            for (int q = 0; q < counted; ++q) {
                const __m256i n = pair_counts(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.masks[q] + 8 * g)));
                // The sum of the lanes up to each, in each 16-byte half,
                // then the low half's total added to the high half.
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
                _mm256_store_si256(reinterpret_cast<__m256i*>(t.masks[q] + u), zero);
                _mm256_store_si256(reinterpret_cast<__m256i*>(t.upto[q] + u), zero);
            }
    }

    // The running counts at position x, in pairs: classes 2q and 2q + 1 in
    // the low and the high 16 bits of pairs[q]. Stray bytes are counted
    // only in a stretch that has one, else taken as none.
    template <bool strays>
    AVX2_TARGET static void pairs_at(const tables& t, unsigned x, std::uint32_t (&pairs)[count_pairs]) {
        const unsigned u = x / 16;
        const std::uint32_t below = ((std::uint32_t{1} << (x % 16)) - 1) * 0x10001;
        const auto counts_below = [&](int q) AVX2_TARGET {
            const std::uint32_t masks = t.masks[q][u] & ~below;
            return t.upto[q][u] - static_cast<std::uint32_t>(_mm_popcnt_u32(masks & 0xFFFF)) -
                   (static_cast<std::uint32_t>(_mm_popcnt_u32(masks >> 16)) << 16);
        };
        for (int q = 0; q < count_pairs - 1; ++q) pairs[q] = counts_below(q);
        pairs[count_pairs - 1] = strays ? counts_below(count_pairs - 1) : 0;
    }

    // A round: up to fourteen tokens, seven a vector; the second vector's
    // lane 0 holds the first one's last end. Each vector's ends lie in a
    // window of `quarters` quarters from its lane 0's.
    struct round {
        vec::lanes at;      // the ends; lanes past a vector's last token repeat its end
        unsigned tokens;    // in all; 0 when the first is taken alone
        unsigned split;     // the first vector's, at least 1
        unsigned first[2];  // each vector's window: the quarter of its lane 0
        unsigned quarters;  // each window's: 8, 16 or 32
    };

    // The ends from end j on, in eight lanes.
    AVX2_TARGET static __m256i ends_from(const tables& t, unsigned j) {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.end + j)));
    }
    // How many of lanes 1-7 of `at`, from lane 1 on, lie within `quarters`
    // quarters from `first`.
    AVX2_TARGET static unsigned fitting(__m256i at, unsigned first, unsigned quarters) {
        const __m256i limit = _mm256_set1_epi32(static_cast<int>(first + quarters));
        const unsigned in = vec::vector_bits(_mm256_cmpgt_epi32(limit, _mm256_srli_epi32(at, 4)));
        return static_cast<unsigned>(_tzcnt_u32(~in >> 1 | 0x80u));
    }
    // `at` with the lanes past lane `tokens` repeating it.
    AVX2_TARGET static __m256i repeat_last(__m256i at, unsigned tokens) {
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        return _mm256_permutevar8x32_epi32(at, _mm256_min_epu32(lane, _mm256_set1_epi32(static_cast<int>(tokens))));
    }

    // In the narrowest window that takes as many tokens as the first
    // vector can hold.
    AVX2_TARGET static round fit_round(const tables& t, unsigned i, unsigned last) {
        round r;
        r.tokens = 0;
        if (static_cast<unsigned>(t.end[i] - t.end[i - 1]) > alone_token_bytes) return r;
        const unsigned most = last + 1 - i < 14 ? last + 1 - i : 14;
        __m256i at0 = ends_from(t, i - 1);
        r.first[0] = t.end[i - 1] >> 4;
        const unsigned few = most < 7 ? most : 7;
        r.quarters = window_quarters;
        unsigned a = fitting(at0, r.first[0], r.quarters);
        while (a < few && r.quarters < widest_window_quarters) {
            r.quarters *= 2;
            a = fitting(at0, r.first[0], r.quarters);
        }
        a = a < few ? a : few;
        const unsigned j = i - 1 + a;  // the first vector's last end
        __m256i at1 = ends_from(t, j);
        r.first[1] = t.end[j] >> 4;
        unsigned b = fitting(at1, r.first[1], r.quarters);
        b = b < most - a ? b : most - a;
        if (a < 7) at0 = repeat_last(at0, a);
        if (b < 7) at1 = repeat_last(at1, b);
        r.at = {{at0, at1}};
        r.split = a;
        r.tokens = a + b;
        return r;
    }

    // Lanes 1 to `tokens` of a vector, as bits.
    static unsigned vector_token_lanes(unsigned tokens) { return (2u << tokens) - 2; }
    static unsigned token_lanes(const round& r) {
        return vector_token_lanes(r.split) | vector_token_lanes(r.tokens - r.split) << 8;
    }

    // Where a vector's window starts: the tables' address moved on by its
    // first quarter, from which each row is read at a constant offset
    // (masks_row, upto_row), held in the load instruction. Kept apart from
    // those offsets, else the compiler makes each row's address before the
    // round and keeps them on the stack.
    AVX2_TARGET static const unsigned char* window_at(const tables& t, unsigned first) {
        std::uintptr_t a = reinterpret_cast<std::uintptr_t>(&t) + sizeof(std::uint32_t) * std::uintptr_t{first};
        asm("" : "+r"(a));
        return reinterpret_cast<const unsigned char*>(a);
    }
    static constexpr std::size_t masks_row(int q) { return offsetof(tables, masks) + q * sizeof(tables::masks[0]); }
    static constexpr std::size_t upto_row(int q) { return offsetof(tables, upto) + q * sizeof(tables::upto[0]); }

    // Each quarter's masks and running counts are picked out of its
    // vector's window by permutes, and a pair's count at an end is that
    // count less the population counts of the masks from the end on.
    template <bool strays, unsigned quarters>
    AVX2_TARGET static figures count_in_window(const tables& t, const round& r, const spread_rule<vec>& rule) {
        __m256i index[2], from_end[2], by_bit3[2], by_bit4[2];
        const __m256i both = _mm256_set1_epi32(0x10001);
        for (int v = 0; v < 2; ++v) {
            index[v] = _mm256_sub_epi32(_mm256_srli_epi32(r.at.v[v], 4), _mm256_set1_epi32(static_cast<int>(r.first[v])));
            // The bits from the end on in both halves: 0x10000 - (1 << x)
            // in each.
            from_end[v] = _mm256_sub_epi32(_mm256_set1_epi32(0x10000),
                                           _mm256_sllv_epi32(both, _mm256_and_si256(r.at.v[v], _mm256_set1_epi32(15))));
            // The permute reads bits 0-2 of a lane's index; bits 3 and 4,
            // moved to the top, pick among the window's eights.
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
            if constexpr (quarters >= 16) w = pick(w, eight(1), by_bit3[v]);
            if constexpr (quarters == 32) w = pick(w, pick(eight(2), eight(3), by_bit3[v]), by_bit4[v]);
            return _mm256_castps_si256(w);
        };
        const auto counts_at = [&](auto pair) AVX2_TARGET {
            constexpr int q = decltype(pair)::value;
            const auto now = [&](int v) AVX2_TARGET {
                return _mm256_sub_epi32(window(upto_row(q), v),
                                        pair_counts(_mm256_and_si256(window(masks_row(q), v), from_end[v])));
            };
            return vec::lanes{{now(0), now(1)}};
        };
        return judge_round<vec, strays>(counts_at, rule);
    }
    template <bool strays>
    AVX2_TARGET static figures count_round(const tables& t, const round& r, const spread_rule<vec>& rule) {
        if (r.quarters == window_quarters) return count_in_window<strays, window_quarters>(t, r, rule);
        if (r.quarters == 2 * window_quarters) return count_in_window<strays, 2 * window_quarters>(t, r, rule);
        return count_in_window<strays, widest_window_quarters>(t, r, rule);
    }

    // Short lines: each token's 8 bytes made in two 32-bit lanes, put side
    // by side in 64-bit lanes by unpacking, and each stored from its vector
    // at where the lines before it end.
    AVX2_TARGET static void put_short_lines(output_writer& w, const round& r, const figures& f) {
        char* out = w.buffer.data() + w.used;
        const unsigned tokens[2] = {r.split, r.tokens - r.split};
        for (int v = 0; v < 2; ++v) {
            const __m256i start = _mm256_blendv_epi8(
                _mm256_set1_epi32(static_cast<int>(rejected_line)),
                _mm256_add_epi32(_mm256_add_epi32(f.distinct.v[v], _mm256_slli_epi32(f.high.v[v], 16)),
                                 _mm256_set1_epi32(static_cast<int>(accepted_line_start))),
                f.accepted.v[v]);
            const __m256i end = _mm256_add_epi32(f.low.v[v], _mm256_set1_epi32(static_cast<int>(accepted_line_end)));
            const __m256i low = _mm256_unpacklo_epi32(start, end);   // lanes 0, 1 and 4, 5
            const __m256i high = _mm256_unpackhi_epi32(start, end);  // lanes 2, 3 and 6, 7
            const __m128i two[4] = {_mm256_castsi256_si128(low), _mm256_castsi256_si128(high),
                                    _mm256_extracti128_si256(low, 1), _mm256_extracti128_si256(high, 1)};
            const unsigned char* const offset = line_offsets.offset[vec::vector_bits(f.accepted.v[v]) >> 1];
            // Lane 0 holds no token.
#pragma GCC unroll 7
            for (int i = 1; i < 8; ++i) {
                char* const to = i == 1 ? out : out + offset[i - 1];
                if (i % 2 == 0)
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), two[i / 2]);
                else
                    _mm_storeh_pi(reinterpret_cast<__m64*>(to), _mm_castsi128_ps(two[i / 2]));
            }
            out += offset[tokens[v]];
        }
        w.used = static_cast<std::size_t>(out - w.buffer.data());
    }

    // Lines in byte lanes show counts up to 255.
    static constexpr std::uint32_t line_count_limit = 255;
    AVX2_TARGET static lane_figures byte_figures(const round& r, const figures& f) {
        // Packs go within 16-byte halves: the permute puts each figure's
        // four groups of four lanes back in order. Counts above 255 are cut
        // to 255.
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        const __m256i distinct_high = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(_mm256_packus_epi32(f.distinct.v[0], f.distinct.v[1]),
                                _mm256_packus_epi32(f.high.v[0], f.high.v[1])),
            order);
        const __m256i accepted = _mm256_srli_epi16(_mm256_packs_epi32(f.accepted.v[0], f.accepted.v[1]), 8);  // 0 or 0xFF
        const __m256i low_accepted = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(_mm256_packus_epi32(f.low.v[0], f.low.v[1]), accepted), order);
        const __m128i take = _mm_load_si128(reinterpret_cast<const __m128i*>(gather.row[r.split]));
        const auto gathered = [&](__m128i v) AVX2_TARGET { return lane16(_mm_shuffle_epi8(v, take)); };
        return {gathered(_mm256_extracti128_si256(low_accepted, 1)), gathered(_mm256_castsi256_si128(distinct_high)),
                gathered(_mm256_extracti128_si256(distinct_high, 1)), gathered(_mm256_castsi256_si128(low_accepted))};
    }
    AVX2_TARGET static void put_lines(output_writer& w, const round& r, const figures& f) {
        char* const out = w.buffer.data() + w.used;
        w.used += static_cast<std::size_t>(put_part<x86_lanes, false>(out, byte_figures(r, f), r.tokens) - out);
    }
};

}  // namespace

#endif
