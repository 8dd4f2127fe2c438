// The stretch steps of the x86 tiers from AVX2 up, written once over a
// tier's own steps and vector layer, for the stretch loop (stretch_loop.h).
//
// Whitespace is no digit, so a token's count of digit d is C_d just past
// its end less C_d just past the end of the token before, where C_d(x) is
// how many bytes equal to d lie before x. The same holds for the bytes that
// are neither digit nor whitespace ("stray"): a token holds one when its
// stray count is not zero. Work per byte (a mask of each class per 64-byte
// block, and running counts through the blocks) and work per token (a
// lookup and a population count per class at each end) are apart, and
// neither grows with a token's length.
//
// Each stretch in four steps:
//   1. the scan (scan_stretch), per 64-byte block: four bit planes of each
//      byte less '0' and a digit mask (the tier's store_planes), the stray
//      bytes' mask, and the list of token ends as 16-bit positions, just
//      past each end (the tier's list_ends);
//   2. the masks and running counts (the tier's masks_and_counts, over its
//      own table layout): each digit's masks made from the planes, and the
//      running counts of the classes, two to a 32-bit lane (count_pairs);
//   3. rounds of tokens in sixteen 32-bit lanes (take_rounds), each fitted
//      to a window of the tables (the tier's fit_round), from which the
//      tier reads every lane's running counts (its count_round) and
//      judge_round works out and judges the figures,
//   4. and their lines written (put_round): reject lines in bulk, short
//      lines (stretch_loop.h) or lines of any length by the tier, else one
//      by one through the writer.
// A token whose end lies too far from the end before for a round's window,
// or (AVX2) that is too long for a round to pay, is taken alone
// (put_far_token).
//
// The sixteen lanes are one group of sixteen (Ice Lake: one 512-bit
// vector) or two groups of eight (AVX2: two 256-bit vectors). Lane 0 of a
// group holds the end before its first token and the others the tokens'
// ends, so that each token's counts are its lane's running counts less
// those of the lane before, and no round waits on the one before. Lanes
// past a group's last token repeat its end: their counts are zero, and
// they are rejected.
//
// The including file defines ROUND_TARGET, the target attribute of its
// tier. A tier gives, as static members of `tier`:
//   vec                   its vector layer: `lanes` (sixteen 32-bit lanes)
//                         and `mask` (one flag a lane), with the operations
//                         judge_round and the writing use
//   tables                its per-stretch tables: end[] as stretch_loop.h
//                         says, plane[5][b] and stray[b] per block
//   block load_block(p), std::uint64_t space_bits(const block&)
//                         a 64-byte block and its whitespace bits
//   whole_blocks          whether the scan takes the last block's bytes
//                         past the stretch too, sparing every block the
//                         mask of those in it (faster on AVX2, slower on
//                         Ice Lake as compiled)
//   std::uint64_t store_planes(tables&, b, const block&)
//                         planes 0-3 (bits 0-3 of each byte less '0') and
//                         4 (digits) of block b; returns the digit bits
//   unsigned list_ends(std::uint16_t* to, std::uint64_t closed, std::size_t first)
//                         at `to`, first + the place of each set bit of
//                         `closed`, and how many; may write as far as 32
//                         entries from `to`
//   template <bool strays> void masks_and_counts(tables&, unsigned last_end)
//                         step 2, up to the end at last_end
//   round fit_round(const tables&, unsigned i, unsigned last)
//                         the round from end i, no further than end last:
//                         a record with `at` (the ends, lanes) and
//                         `tokens` (0: the token of end i is taken alone)
//   unsigned token_lanes(const round&)
//                         the lanes of the round's tokens, as bits
//   template <bool strays> round_figures<vec> count_round(const tables&,
//                         const round&, const spread_rule<vec>&)
//                         the running counts at the round's ends, handed
//                         to judge_round
//   void pairs_at<strays>(const tables&, unsigned x, std::uint32_t (&)[count_pairs])
//                         the running counts at x, for a token alone
//   line_count_limit, put_short_lines(w, r, f), put_lines(w, r, f)
//                         the round's lines into room for a round: short
//                         lines; lines whose counts are at most the limit
// What is defined here has internal linkage, a copy for each tier's file.
#pragma once

#if defined(__x86_64__)

#ifndef ROUND_TARGET
#error "define ROUND_TARGET, the including tier's target attribute"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "digit_profile.h"
#include "output_writer.h"
#include "kernels/kernels.h"
#include "kernels/stretch_loop.h"

namespace {

// The classes counted: digits 0-9, and stray bytes.
constexpr int count_classes = 11;
constexpr int stray_class = 10;

// The classes' counts go in pairs, one in each 16-bit half of a 32-bit
// lane (a stretch's counts are below 2^16, and running counts never go
// down, so the halves never borrow from each other); stray bytes are alone
// in the last pair.
constexpr int count_pairs = (count_classes + 1) / 2;

// Short lines (stretch_loop.h) are built as 8 bytes a token in two 32-bit
// lanes: an accepted token's "d h l\n1\n", a rejected one's "-1\n" and
// five bytes that the next line writes over. Here the two halves in the
// order of the bytes in memory (little-endian), an accepted line's with
// each figure added to its '0' at bits 0, 16 and 32 (distinct, largest
// count, smallest).
constexpr std::uint32_t accepted_line_start = '0' | ' ' << 8 | '0' << 16 | ' ' << 24;  // "d h "
constexpr std::uint32_t accepted_line_end = '0' | '\n' << 8 | '1' << 16 | '\n' << 24;  // "l\n1\n"
constexpr std::uint32_t rejected_line = '-' | '1' << 8 | '\n' << 16;

// A round's figures, in the tokens' lanes.
template <class vec>
struct round_figures {
    typename vec::lanes distinct, high, low;
    typename vec::mask accepted;
};

// The acceptance rule's spread limit k, in lanes: clamped to 31 bits (a
// stretch's counts are below 2^16); `allow` holds the lanes that may hold
// a token, none when k is negative.
template <class vec>
struct spread_rule {
    typename vec::lanes limit;
    typename vec::mask allow;
};

template <class vec>
ROUND_TARGET inline spread_rule<vec> spread_rule_of(std::int64_t k) {
    return {vec::splat(static_cast<std::uint32_t>(k > 0x7FFFFFFF ? 0x7FFFFFFF : k < 0 ? 0 : k)),
            k < 0 ? vec::no_lanes() : vec::token_places()};
}

// Judges the round's tokens from the running counts at their ends:
// counts_at(q) gives those of pair q in every lane. Each token's counts
// are its lane's less the lane's before, and the figures are kept as they
// go in 16-bit halves: the largest count, one less than the smallest that
// is not zero (a zero count wraps to the top), the digits not used.
template <class vec, bool strays, class counts>
ROUND_TARGET inline round_figures<vec> judge_round(const counts& counts_at, const spread_rule<vec>& rule) {
    using lanes = typename vec::lanes;
    constexpr int counted = strays ? count_pairs : count_pairs - 1;
    const lanes ones = vec::splat(0x10001);
    lanes high = vec::splat(0), low_less = vec::splat(~0u), absent = vec::splat(0), other = vec::splat(0);
    const auto add_pair = [&](auto pair) ROUND_TARGET {
        constexpr int q = decltype(pair)::value;
        const lanes now = counts_at(pair);
        const lanes count = vec::sub32(now, vec::before(now));
        if constexpr (2 * q == stray_class) {
            other = count;
        } else {
            high = vec::max16(high, count);
            const lanes less = vec::sub16(count, ones);
            low_less = vec::min16(low_less, less);
            absent = vec::add16(absent, vec::top_bit16(less));
        }
    };
    [&]<int... q>(std::integer_sequence<int, q...>) ROUND_TARGET {
        (add_pair(std::integral_constant<int, q>{}), ...);
    }(std::make_integer_sequence<int, counted>{});
    // The halves of each figure brought together.
    const lanes low16 = vec::splat(0xFFFF);
    const lanes three = vec::splat(3);
    round_figures<vec> f;
    f.high = vec::max32(vec::and32(high, low16), vec::high16(high));
    f.low = vec::add32(vec::min32(vec::and32(low_less, low16), vec::high16(low_less)), vec::splat(1));
    f.distinct = vec::sub32(vec::splat(10), vec::add32(vec::and32(absent, low16), vec::high16(absent)));
    typename vec::mask accepted = vec::both(rule.allow, vec::zeros(other));
    accepted = vec::both(accepted, vec::at_most(vec::sub32(f.distinct, three), three));
    f.accepted = vec::both(accepted, vec::at_most(vec::sub32(f.high, f.low), rule.limit));
    return f;
}

// Whether the round holds only tokens of one or two bytes, which use two
// digits at most and are rejected: an end at most three bytes after the
// one before closes such a token.
template <class vec>
ROUND_TARGET inline bool only_tiny_tokens(const typename vec::lanes& at) {
    const typename vec::lanes apart = vec::sub32(at, vec::before(at));
    return !vec::any(vec::both(vec::token_places(), vec::over(apart, 3)));
}

// The lines of the round's tokens from their figures, one by one through
// the writer: for a writer with less room than a round, or counts too
// large for the tier's lines. False when the output failed, with the
// tokens written counted.
template <class tier>
ROUND_TARGET inline bool put_round_slowly(const typename tier::round& r, const round_figures<typename tier::vec>& f,
                                          output_writer& w, unsigned& written) {
    using vec = typename tier::vec;
    alignas(64) std::uint32_t distinct[16], high[16], low[16];
    vec::store(distinct, f.distinct);
    vec::store(high, f.high);
    vec::store(low, f.low);
    const unsigned accepted = vec::bits(f.accepted);
    for (unsigned lanes = tier::token_lanes(r); lanes != 0; lanes &= lanes - 1) {
        const auto i = static_cast<unsigned>(__builtin_ctz(lanes));
        if (!make_room(w)) return false;
        put_block(w, accepted >> i & 1, distinct[i], high[i], low[i]);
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
ROUND_TARGET inline bool put_round(output_writer& w, bool room, const typename tier::round& r,
                                     const round_figures<typename tier::vec>& f, unsigned& written) {
    using vec = typename tier::vec;
    if (!room) return put_round_slowly<tier>(r, f, w, written);
    if (!vec::any(f.accepted))
        put_round_rejects(w, r.tokens);
    else if (!vec::any(vec::both(f.accepted, vec::over(f.high, 9))))
        tier::put_short_lines(w, r, f);
    else if (vec::any(vec::both(f.accepted, vec::over(f.high, tier::line_count_limit))))
        return put_round_slowly<tier>(r, f, w, written);
    else
        tier::put_lines(w, r, f);
    written += r.tokens;
    return true;
}

// Inlined into each tier's code, which compiles it for its instructions.
#define FAR_TOKEN_TARGET __attribute__((target("sse4.1,popcnt")))

// The result block of the token ended at `to`, the end before it at
// `from`, from the running counts the tier's tables give there in pairs.
// Its figures are read off them in 16-bit lanes: no loop over the ten
// digits. False when the output failed.
template <class tier, bool strays>
FAR_TOKEN_TARGET inline bool put_far_token(const typename tier::tables& t, unsigned from, unsigned to, std::int64_t k,
                                           output_writer& w) {
    if (!make_room(w)) return false;
    std::uint32_t before[count_pairs], after[count_pairs], n[count_pairs];
    tier::template pairs_at<strays>(t, from, before);
    tier::template pairs_at<strays>(t, to, after);
    // Running counts never go down, so neither half borrows from the other.
    for (int q = 0; q < count_pairs; ++q) n[q] = after[q] - before[q];
    // The counts of digits 0-7, and of 8 and 9 with zeros after them.
    const __m128i low = _mm_setr_epi32(static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]),
                                       static_cast<int>(n[3]));
    const __m128i high = _mm_cvtsi32_si128(static_cast<int>(n[4]));
    const __m128i zero = _mm_setzero_si128();
    const __m128i all = _mm_set1_epi32(-1);
    const auto unused = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero))));
    const std::int64_t distinct = 10 - __builtin_popcount(unused & 0x3FF);
    // The largest count is the complement of the smallest complement. The
    // smallest count not zero is one more than the smallest count less one,
    // where zero wraps to 0xFFFF, as the zeros after digit 9 do.
    const auto smallest_lane = [](__m128i v) FAR_TOKEN_TARGET {
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(v))) & 0xFFFF;
    };
    const std::int64_t largest = 0xFFFF - smallest_lane(_mm_xor_si128(_mm_max_epu16(low, high), all));
    const std::int64_t smallest =
        smallest_lane(_mm_min_epu16(_mm_add_epi16(low, all), _mm_add_epi16(high, all))) + std::int64_t{1};
    put_block(w, accept_figures(n[count_pairs - 1], distinct, largest, smallest, k), distinct, largest, smallest);
    return true;
}

// Step 1 over data[0, size), size at most stretch_bytes, which starts
// between tokens and ends just past a whitespace byte.
template <class tier>
ROUND_TARGET inline stretch_scan scan_stretch(const unsigned char* data, std::size_t size, typename tier::tables& t) {
    stretch_scan s;
    end_finder f;
    std::uint16_t* next = t.end + 1;  // where the next end is listed
    std::uint64_t strays = 0;
    t.end[0] = 0;
    const std::size_t blocks = (size + 63) / 64;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t at = 64 * b;
        const typename tier::block v = tier::load_block(data + at);
        // The block's bits that lie in the stretch: all but in the last,
        // or all in every block where the tier asks (whole_blocks).
        const std::uint64_t in_stretch =
            tier::whole_blocks ? ~std::uint64_t{0} : low_bits(size - at < 64 ? static_cast<unsigned>(size - at) : 64);
        const std::uint64_t space = tier::space_bits(v);
        if (f.long_token_at(at, space, in_stretch)) [[unlikely]] {
            s.long_start = true;
            s.long_from = f.last_space;
            break;
        }
        const std::uint64_t digit = tier::store_planes(t, b, v);
        t.stray[b] = ~(space | digit);
        strays |= ~(space | digit) & in_stretch;
        const std::uint64_t closed = f.ends(at, space, in_stretch);
        if (closed != 0) next += tier::list_ends(next, closed, at + 1);
    }
    // The bytes of the last block past the stretch, taken with it, can
    // only add ends past its last, taken off here, stray bytes, which cost
    // only the slower rounds, and masks past its last end, on which no
    // count at an end depends. (The stretch ends in whitespace, so its
    // last block is never taken for part of a long token.)
    if constexpr (tier::whole_blocks)
        while (next != t.end + 1 && next[-1] > size) --next;
    s.ends = static_cast<unsigned>(next - (t.end + 1));
    // A round reads sixteen ends from its first, past the last listed:
    // they are set to it, as the lanes past a round's last token are.
    const std::uint16_t last_end = next[-1];
    for (int j = 0; j < 16; ++j) next[j] = last_end;
    s.strays = strays != 0;
    return s;
}

// Step 3 over ends 1 to last: judges their tokens and writes their lines,
// a round at a time.
template <class tier, bool strays>
ROUND_TARGET inline stretch_rounds take_rounds(const typename tier::tables& t, unsigned last, std::int64_t k,
                                               output_writer& w) {
    using vec = typename tier::vec;
    stretch_rounds done;
    const spread_rule<vec> rule = spread_rule_of<vec>(k);
    for (unsigned i = 1; i <= last;) {
        const typename tier::round r = tier::fit_round(t, i, last);
        if (r.tokens == 0) {
            if (!put_far_token<tier, strays>(t, t.end[i - 1], t.end[i], k, w)) break;
            ++done.tokens;
            ++i;
            continue;
        }
        const bool room = room_for_round(w);
        if (w.error != 0) break;
        if (room && only_tiny_tokens<vec>(r.at)) {
            put_round_rejects(w, r.tokens);
            done.tokens += r.tokens;
        } else if (!put_round<tier>(w, room, r, tier::template count_round<strays>(t, r, rule), done.tokens)) {
            break;
        }
        i += r.tokens;
    }
    done.stopped = w.error != 0;
    return done;
}

// A tier's steps for the stretch loop (stretch_loop.h), with the run tally
// `tally`.
template <class tier, std::size_t (*tally)(digit_profile&, const unsigned char*, std::size_t)>
struct stretch_steps {
    using tables = typename tier::tables;
    ROUND_TARGET static std::uint64_t space_mask(const unsigned char* p) { return tier::space_bits(tier::load_block(p)); }
    static constexpr auto scan = scan_stretch<tier>;
    template <bool strays>
    ROUND_TARGET static stretch_rounds take_tokens(tables& t, unsigned last, std::int64_t k, output_writer& w) {
        tier::template masks_and_counts<strays>(t, t.end[last]);
        return take_rounds<tier, strays>(t, last, k, w);
    }
    static constexpr auto tally_run = tally;
};

}  // namespace

#endif
