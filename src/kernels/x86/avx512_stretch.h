// Short tokens a stretch at a time with AVX-512, for the two tiers that
// have it (Ice Lake, and AVX-512BW without the byte permutes, compresses and
// vector population count), in the stretch loop of running_counts.h. Each
// stretch in four steps:
//   1. the scan (scan_stretch), per 64-byte block: four bit planes of each
//      byte less '0' and a digit mask, the stray bytes' mask, and the list
//      of token ends as 16-bit positions just past each end (listed by the
//      tier);
//   2. the masks and running counts (masks_and_counts): each digit's
//      masks made from the planes sixteen half-blocks at a time, and the
//      running count at the start of every half-block, two classes to a
//      32-bit lane, by a population count of sixteen half-blocks at a time
//      (the tier's) and a scan of them in lanes;
//   3. rounds of up to fifteen tokens in sixteen lanes (take_rounds): each
//      round fitted to a window of 32 half-blocks (fit_round), counted and
//      judged in lanes (count_round),
//   4. and its lines written (by the tier).
//
// The including file defines AVX512_TIER_TARGET, the target attribute
// of its tier, and a type with its steps:
//   static void list_ends(std::uint16_t* to, std::uint64_t closed, std::size_t first)
//                      at `to`, the positions just past the set bits of a
//                      block's `closed`, the block's first position being
//                      `first`; may write as far as 32 entries past them
//   static __m512i lane_counts(__m512i v)
//                      the population count of each 32-bit lane
//   static __m512i pair_counts(__m512i first, __m512i second)
//                      the same for two vectors, in the low and the high
//                      16 bits of each lane
//   static bool put_lines(output_writer&, const token_round&,
//                      const round_figures&)
//                      the lines of a round with a token accepted, into
//                      room for a round; false, with nothing written,
//                      when its counts are too large for the tier's lines
//   static std::size_t tally_run(...)
//                      the run tally
// What is defined here has internal linkage, a copy for each tier's file.
#pragma once

#if defined(__x86_64__)

#ifndef AVX512_TIER_TARGET
#error "define AVX512_TIER_TARGET, the including tier's target attribute"
#endif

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

#include "kernels/kernels.h"
#include "kernels/x86/far_token_x86.h"
#include "kernels/running_counts.h"

namespace {

// The classes' counts go in pairs (count_pairs in running_counts.h).
constexpr int classes = count_classes;
constexpr int stray = stray_class;
constexpr int pairs = count_pairs;

// A round's window: its ends lie in 32 half-blocks from the first one's.
constexpr unsigned window_halves = 32;
static_assert(window_halves + 16 <= table_slack_halves, "a window and a group of sixteen half-blocks stay in the tables");

struct stretch_constants {
    alignas(64) unsigned char nine[64];
    alignas(64) std::uint32_t lane[16];  // 0, 1, ..., 15
};
constexpr stretch_constants make_stretch_constants() {
    stretch_constants t{};
    for (int i = 0; i < 64; ++i) t.nine[i] = 9;
    for (int i = 0; i < 16; ++i) t.lane[i] = static_cast<std::uint32_t>(i);
    return t;
}
alignas(64) constexpr stretch_constants constants = make_stretch_constants();

AVX512_TIER_TARGET inline __m512i table_512(const void* t) { return _mm512_load_si512(t); }

// Bits of the whitespace bytes of v (space_nibbles in kernels.h).
AVX512_TIER_TARGET inline std::uint64_t space_bits(const lane_table<64>& spaces, __m512i v) {
    return _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(table_512(spaces.lanes), v), v);
}

// Step 1 over data[0, size), size at most stretch_bytes, which starts
// between tokens and ends just past a whitespace byte.
template <class tier>
AVX512_TIER_TARGET inline stretch_scan scan_stretch(const unsigned char* data, std::size_t size, stretch_tables& t) {
    const stretch_constants& c = opaque(constants);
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
            tier::list_ends(t.end + 1 + ends, closed, at);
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
AVX512_TIER_TARGET inline __m512i digit_halves(const __m512i (&bits)[5]) {
    const __m512i low = _mm512_ternarylogic_epi32(bits[4], bits[0], bits[1], 1 << (4 | (d & 1) << 1 | (d >> 1 & 1)));
    return _mm512_ternarylogic_epi32(low, bits[2], bits[3], 1 << (4 | (d >> 2 & 1) << 1 | (d >> 3 & 1)));
}

template <int... d>
AVX512_TIER_TARGET inline void store_digit_halves(stretch_tables& t, unsigned h, const __m512i (&bits)[5],
                                                     std::integer_sequence<int, d...>) {
    (_mm512_store_si512(half_masks(t, d) + h, digit_halves<d>(bits)), ...);
}

// The population counts of the masks of classes 2q and 2q + 1 (alone when
// there is none), of the sixteen half-blocks a load of `row(c)` reads.
template <class tier, int q, class rows>
AVX512_TIER_TARGET inline __m512i counts_of_pair(const rows& row) {
    if constexpr (2 * q + 1 < classes)
        return tier::pair_counts(row(2 * q), row(2 * q + 1));
    else
        return tier::lane_counts(row(2 * q));
}

// Step 2: the digits' masks from the planes (zero past the last
// half-block, so that a window reads only counts), and the running count
// at every half-block a window can reach. The pairs go side by side, group
// by group, so that their carries, each a chain of its own, overlap. Stray
// bytes are counted only in a stretch that has one.
template <class tier, bool strays>
AVX512_TIER_TARGET inline void masks_and_counts(stretch_tables& t, unsigned halves) {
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
        const auto row = [&](int c) AVX512_TIER_TARGET { return _mm512_load_si512(half_masks(t, c) + 16 * g); };
        const auto add_pair = [&](auto pair) AVX512_TIER_TARGET {
            constexpr int q = decltype(pair)::value;
            const __m512i n = counts_of_pair<tier, q>(row);
            __m512i sum = _mm512_add_epi32(n, _mm512_alignr_epi32(n, zero, 15));
            sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 14));
            sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 12));
            sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 8));
            sum = _mm512_add_epi32(sum, carry[q]);
            _mm512_store_si512(&t.base[q][16 * g], _mm512_sub_epi32(sum, n));
            carry[q] = _mm512_permutexvar_epi32(last, sum);
        };
        [&]<int... q>(std::integer_sequence<int, q...>) AVX512_TIER_TARGET {
            (add_pair(std::integral_constant<int, q>{}), ...);
        }(std::make_integer_sequence<int, counted>{});
    }
}

// A round: the tokens of up to fifteen ends in a row whose ends lie within
// a window of 32 half-blocks from the end before the first. Lane 0 holds
// the end before the first token, lanes 1 to `tokens` the tokens' ends, so
// that each token's counts are its lane's running counts less the lane's
// before, and no round waits on the one before.
struct token_round {
    __m512i at;          // the ends, 32-bit; lanes past the last token repeat its end
    unsigned first;      // the window's first half-block: at or before that of the end before
    unsigned tokens;     // 0: the first token ends too far from the end before for a window
    __mmask16 present;   // lanes 1 to tokens
};

// Fits the round that starts with the token of end i, taking no token past
// end `last`. A whole round whose ends lie in the window from the 64-byte
// line of the end before has its window start there, so that the window's
// loads do not straddle two lines (short tokens: about 10% faster on Ice
// Lake); otherwise the window starts at that end's half-block, to hold as
// many longer tokens as it can.
static_assert((stretch_halves + table_slack_halves) * sizeof(std::uint32_t) % 64 == 0,
              "every row of the tables starts on a 64-byte line");
AVX512_TIER_TARGET inline token_round fit_round(const stretch_tables& t, unsigned i, unsigned last) {
    const stretch_constants& c = opaque(constants);
    token_round r;
    const unsigned from = t.end[i - 1] >> 5;
    const unsigned line = from & ~15u;
    r.tokens = last + 1 - i < round_tokens ? last + 1 - i : round_tokens;
    r.at = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.end + i - 1)));
    const bool whole = r.tokens == round_tokens;
    const unsigned reach = whole ? t.end[i + round_tokens - 1] >> 5 : ~0u;  // the last end's half-block
    r.first = reach < line + window_halves ? line : from;
    if (reach >= r.first + window_halves) {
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
AVX512_TIER_TARGET inline bool only_short_tokens(const token_round& r) {
    const __m512i apart = _mm512_sub_epi32(r.at, _mm512_alignr_epi32(r.at, r.at, 15));
    return _mm512_mask_cmpgt_epu32_mask(r.present, apart, _mm512_set1_epi32(3)) == 0;
}

// The acceptance rule's spread limit k, in lanes: clamped to 32 bits (a
// stretch's counts are below 2^16), and no lane allowed when k is negative.
struct spread_rule {
    __m512i limit;
    __mmask16 allow;
};
AVX512_TIER_TARGET inline spread_rule spread_rule_of(std::int64_t k) {
    return {_mm512_set1_epi32(static_cast<int>(k > 0x7FFFFFFF ? 0x7FFFFFFF : k < 0 ? 0 : k)),
            static_cast<__mmask16>(k < 0 ? 0 : 0xFFFF)};
}

// A round's figures, in the tokens' lanes.
struct round_figures {
    __m512i distinct, high, low;
    __mmask16 accepted;
};

// Whether the round's lines are short lines (running_counts.h): every
// accepted token's counts have one digit.
AVX512_TIER_TARGET inline bool short_lines_fit(const round_figures& f) {
    return _mm512_mask_cmpgt_epu32_mask(f.accepted, f.high, _mm512_set1_epi32(9)) == 0;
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

// The short lines of a round's lanes: each token's 8 bytes made in two
// 32-bit lanes, and the two put side by side in 64-bit lanes in the
// tokens' order by permutes, lanes 0-7 in the first vector and 8-15 in
// the second. (Lane 0's is no token's.)
struct short_lines {
    __m512i line[2];
};
AVX512_TIER_TARGET inline short_lines short_lines_of(const round_figures& f) {
    const __m512i start = _mm512_mask_blend_epi32(
        f.accepted, _mm512_set1_epi32(static_cast<int>(rejected_line)),
        _mm512_add_epi32(_mm512_add_epi32(f.distinct, _mm512_slli_epi32(f.high, 16)),
                         _mm512_set1_epi32(static_cast<int>(accepted_line_start))));
    const __m512i end = _mm512_add_epi32(f.low, _mm512_set1_epi32(static_cast<int>(accepted_line_end)));
    const line_orders& o = opaque(orders);
    return {{_mm512_permutex2var_epi32(start, table_512(o.low), end),
             _mm512_permutex2var_epi32(start, table_512(o.high), end)}};
}

// Counts and judges the round's tokens. Each half-block's masks and
// running counts are picked out of the round's window by a permute, C at
// an end is that count plus the population count of the mask below the
// end, and a token's counts are its lane's less the lane's before.
template <class tier, bool strays>
AVX512_TIER_TARGET inline round_figures count_round(const stretch_tables& t, const token_round& r,
                                                       const spread_rule& rule) {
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
    auto window = [&](const std::uint32_t* row) AVX512_TIER_TARGET {
        return _mm512_permutex2var_epi32(_mm512_loadu_si512(row + r.first), index, _mm512_loadu_si512(row + r.first + 16));
    };
    const auto below_end = [&](int c) AVX512_TIER_TARGET { return _mm512_and_si512(window(half_masks(t, c)), below); };
    const auto add_pair = [&](auto pair) AVX512_TIER_TARGET {
        constexpr int q = decltype(pair)::value;
        const __m512i now = _mm512_add_epi32(window(t.base[q]), counts_of_pair<tier, q>(below_end));
        const __m512i count = _mm512_sub_epi32(now, _mm512_alignr_epi32(now, now, 15));
        if constexpr (2 * q == stray) {
            other = count;
        } else {
            high = _mm512_max_epu16(high, count);
            const __m512i less = _mm512_sub_epi16(count, ones);
            low_less = _mm512_min_epu16(low_less, less);
            absent = _mm512_add_epi16(absent, _mm512_srli_epi16(less, 15));
        }
    };
    [&]<int... q>(std::integer_sequence<int, q...>) AVX512_TIER_TARGET {
        (add_pair(std::integral_constant<int, q>{}), ...);
    }(std::make_integer_sequence<int, counted>{});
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

// The lines of the round's tokens (lanes 1 to r.tokens) from their figures,
// one by one through the writer: for a writer with less room than a round,
// or counts too large for the tier's own lines. False when the output
// failed, with the tokens written counted.
AVX512_TIER_TARGET inline bool put_round_slowly(const token_round& r, const round_figures& f, output_writer& w,
                                                   unsigned& written) {
    alignas(64) std::uint32_t d[16], hi[16], lo[16];
    _mm512_store_si512(d, f.distinct);
    _mm512_store_si512(hi, f.high);
    _mm512_store_si512(lo, f.low);
    for (unsigned i = 1; i <= r.tokens; ++i) {
        if (!make_room(w)) return false;
        put_block(w, (f.accepted >> i) & 1, d[i], hi[i], lo[i]);
        ++written;
    }
    return true;
}

// Writes the round's lines; `room`: room_for_round said yes. A round with
// no token accepted is one copy of reject lines; the others go through the
// tier's lines, or one by one when the writer has no room for a round or
// the tier's lines cannot show their counts. False when the output failed,
// with the tokens written counted.
template <class tier>
AVX512_TIER_TARGET inline bool write_round(output_writer& w, bool room, const token_round& r,
                                              const round_figures& f, unsigned& written) {
    if (room && f.accepted == 0)
        put_round_rejects(w, r.tokens);
    else if (!room || !tier::put_lines(w, r, f))
        return put_round_slowly(r, f, w, written);
    written += r.tokens;
    return true;
}

// Step 3 over ends 1 to last: judges their tokens and writes their lines,
// a round at a time.
template <class tier, bool strays>
AVX512_TIER_TARGET inline stretch_rounds take_rounds(const stretch_tables& t, unsigned last, std::int64_t k,
                                                        output_writer& w) {
    stretch_rounds done;
    const spread_rule rule = spread_rule_of(k);
    for (unsigned i = 1; i <= last;) {
        const token_round r = fit_round(t, i, last);
        if (r.tokens == 0) {
            // The token's end is too far from the one before for a window:
            // it is taken alone.
            if (!put_far_token<strays>(t, t.end[i - 1], t.end[i], k, w)) break;
            ++done.tokens;
            ++i;
            continue;
        }
        const bool room = room_for_round(w);
        if (w.error != 0) break;
        if (room && only_short_tokens(r)) {
            put_round_rejects(w, r.tokens);
            done.tokens += r.tokens;
        } else if (!write_round<tier>(w, room, r, count_round<tier, strays>(t, r, rule), done.tokens)) {
            break;
        }
        i += r.tokens;
    }
    done.stopped = w.error != 0;
    return done;
}

// The tier's steps, for the stretch loop of running_counts.h.
template <class tier>
struct avx512_counts {
    using tables = stretch_tables;
    AVX512_TIER_TARGET static std::uint64_t space_mask(const unsigned char* p) {
        return space_bits(opaque(space_nibbles<64>), _mm512_loadu_si512(p));
    }
    AVX512_TIER_TARGET static stretch_scan scan(const unsigned char* data, std::size_t size, stretch_tables& t) {
        return scan_stretch<tier>(data, size, t);
    }
    template <bool strays>
    AVX512_TIER_TARGET static stretch_rounds take_tokens(stretch_tables& t, unsigned halves, unsigned last,
                                                            std::int64_t k, output_writer& w) {
        masks_and_counts<tier, strays>(t, halves);
        return take_rounds<tier, strays>(t, last, k, w);
    }
    AVX512_TIER_TARGET static std::size_t tally_run(digit_profile& p, const unsigned char* data, std::size_t size) {
        return tier::tally_run(p, data, size);
    }
};

}  // namespace

#endif
