// Short tokens a stretch at a time with NEON, for the tiers of AArch64 and
// 32-bit ARM (the NEON and SVE2 tiers), in the stretch loop of
// stretch_loop.h, shared with the x86 tiers:
//   1. the scan (scan_stretch), per 64-byte block: each byte's class
//      (whitespace, digit or stray) looked up (on 32-bit ARM, compared),
//      the whitespace bytes as a bit mask, and the list of token ends;
//   2. rounds of up to sixteen tokens (take_rounds), one token per byte
//      lane, counted by the tier: each token's span (its bytes and the
//      whitespace before them, from just past the end before it) at most
//      round_span bytes; a longer span is counted alone (span_profile);
//   3. their figures in the same lanes, and their lines: short lines
//      (put_short_lines) when every accepted token's counts have one
//      digit, else lines in lanes (lane_lines.h).
// Whitespace counts as nothing, so a span counts as its token does.
//
// Included where the including file has turned NEON on (32-bit ARM); what
// is defined here has internal linkage, a copy for each tier's file.
#pragma once

#if defined(__aarch64__) || defined(__arm__)

#include <arm_acle.h>
#include <arm_neon.h>

#include <array>
#include <cstring>

#include "kernels/kernels.h"
#include "kernels/lane_lines.h"
#include "kernels/stretch_loop.h"

#if defined(__arm__)
#include "kernels/arm/neon_armv7.h"
#endif

namespace {

// A 16-byte table of the counts' lookups, as the lookup takes it: one
// vector on AArch64; on 32-bit ARM two halves, which its 8-byte lookups
// need in a pair of neighbouring registers, loaded once rather than put
// together again at every lookup.
#if defined(__aarch64__)
using pair_table = uint8x16_t;
inline pair_table load_table(const unsigned char* p) { return vld1q_u8(p); }
inline uint8x16_t lookup(pair_table t, uint8x16_t index) { return vqtbl1q_u8(t, index); }
#else
using pair_table = uint8x8x2_t;
inline pair_table load_table(const unsigned char* p) { return {{vld1_u8(p), vld1_u8(p + 8)}}; }
inline uint8x16_t lookup(pair_table t, uint8x16_t index) {
    return vcombine_u8(vtbl2_u8(t, vget_low_u8(index)), vtbl2_u8(t, vget_high_u8(index)));
}
#endif

// 0xFF in each byte that is whitespace: a blank, or a control byte of
// 0x09-0x0D. On AArch64 the control bytes are looked up in a table of the
// first 16 byte values (a byte past the table keeps the blank test's
// result); 32-bit ARM's lookups take 8 bytes at a time and need their
// result's register copied first, so two compares cost less there.
#if defined(__aarch64__)
constexpr std::array<unsigned char, 16> make_space_table() {
    std::array<unsigned char, 16> t{};
    for (unsigned b = 0; b < t.size(); ++b) t[b] = space_bytes[b] ? 0xFF : 0;
    return t;
}
alignas(16) constexpr std::array<unsigned char, 16> space_table = make_space_table();
inline uint8x16_t space_lanes(uint8x16_t v) {
    return vqtbx1q_u8(vceqq_u8(v, vdupq_n_u8(' ')), vld1q_u8(space_table.data()), v);
}
#else
inline uint8x16_t space_lanes(uint8x16_t v) {
    const uint8x16_t control = vcleq_u8(vsubq_u8(v, vdupq_n_u8('\t')), vdupq_n_u8('\r' - '\t'));
    return vorrq_u8(vceqq_u8(v, vdupq_n_u8(' ')), control);
}
#endif

// The top bits of the 64 bytes of a block loaded de-interleaved (byte
// 4j + k in lane j of m[k]) as a bit mask, bit i for byte i: shifts with
// insertion gather the four vectors' bits of lane j into a nibble, and a
// narrowing shift packs the nibbles, which puts byte 4j + k's bit at
// 4j + k.
inline std::uint64_t pack_top_bits(const uint8x16_t (&m)[4]) {
    const uint8x16_t m01 = vsriq_n_u8(m[1], m[0], 1);
    const uint8x16_t m23 = vsriq_n_u8(m[3], m[2], 1);
    const uint8x16_t all = vsriq_n_u8(m23, m01, 2);
    const uint8x8_t packed = vshrn_n_u16(vreinterpretq_u16_u8(vsriq_n_u8(all, all, 4)), 4);
    return vget_lane_u64(vreinterpret_u64_u8(packed), 0);
}

// Each lane's byte of the block, for the four de-interleaved vectors.
constexpr std::array<std::array<unsigned char, 16>, 4> make_deinterleaved_place() {
    std::array<std::array<unsigned char, 16>, 4> t{};
    for (unsigned k = 0; k < 4; ++k)
        for (unsigned j = 0; j < 16; ++j) t[k][j] = static_cast<unsigned char>(4 * j + k);
    return t;
}
alignas(16) constexpr std::array<std::array<unsigned char, 16>, 4> deinterleaved_place = make_deinterleaved_place();

// Whitespace of a 64-byte block as a bit mask, bit i for p[i].
inline std::uint64_t space_mask_neon(const unsigned char* p) {
    const uint8x16x4_t v = vld4q_u8(p);
    const uint8x16_t m[4] = {space_lanes(v.val[0]), space_lanes(v.val[1]), space_lanes(v.val[2]),
                             space_lanes(v.val[3])};
    return pack_top_bits(m);
}

// The sum of the eight lanes.
inline std::int64_t lane_total(uint16x8_t v) {
#if defined(__aarch64__)
    return static_cast<std::int64_t>(vaddlvq_u16(v));
#else
    const uint64x2_t s = vpaddlq_u32(vpaddlq_u16(v));
    return static_cast<std::int64_t>(vgetq_lane_u64(s, 0) + vgetq_lane_u64(s, 1));
#endif
}

// The five pair tables of the counts: x (byte - '0', at most 15) maps to
// 1 for digit 2g, 16 for digit 2g + 1, 0 otherwise.
constexpr std::array<std::array<unsigned char, 16>, 5> make_pair_tables() {
    std::array<std::array<unsigned char, 16>, 5> t{};
    for (int g = 0; g < 5; ++g) {
        t[g][2 * g] = 1;
        t[g][2 * g + 1] = 16;
    }
    return t;
}
constexpr std::array<std::array<unsigned char, 16>, 5> pair_tables = make_pair_tables();

// A byte's class: whitespace with its top bit set (the bit the whitespace
// mask is made of), a digit another non-zero value, a stray byte 0.
#if defined(__aarch64__)
// Looked up by the byte's value (64 entries: every byte from 0x40 up is a
// stray): whitespace 0x80, a digit 0x40.
constexpr std::array<unsigned char, 64> make_class_table() {
    std::array<unsigned char, 64> t{};
    for (unsigned b = 0; b < t.size(); ++b) t[b] = space_bytes[b] ? 0x80 : b >= '0' && b <= '9' ? 0x40 : 0;
    return t;
}
alignas(16) constexpr std::array<unsigned char, 64> class_table = make_class_table();

using class_lookup = uint8x16x4_t;
inline class_lookup load_classes() {
    return {{vld1q_u8(class_table.data()), vld1q_u8(class_table.data() + 16), vld1q_u8(class_table.data() + 32),
             vld1q_u8(class_table.data() + 48)}};
}
inline uint8x16_t byte_classes(const class_lookup& c, uint8x16_t v) { return vqtbl4q_u8(c, v); }
#else
// 32-bit ARM's lookups take 32 bytes at most: compares, whitespace 0xFF
// and a digit 0x7F, put together by one shift-and-add.
struct class_lookup {};
inline class_lookup load_classes() { return {}; }
inline uint8x16_t byte_classes(const class_lookup&, uint8x16_t v) {
    const uint8x16_t digit = vcleq_u8(vsubq_u8(v, vdupq_n_u8('0')), vdupq_n_u8(9));
    return vsraq_n_u8(space_lanes(v), digit, 1);
}
#endif

// 0xFF in the lanes of v that are stray bytes.
inline uint8x16_t stray_lanes(const class_lookup& c, uint8x16_t v) { return vceqq_u8(byte_classes(c, v), vdupq_n_u8(0)); }

// A token whose span (the bytes from the end before it to its own) is
// longer than this is counted alone, with its line written alone: three
// slices take a round's token.
constexpr unsigned round_span = 48;
constexpr unsigned slice_bytes = 16;

// A stretch and its token ends.
struct neon_tables {
    const unsigned char* data;  // the stretch
    // Just past each token end (stretch_loop.h), and a round's worth of
    // empty spans after the last.
    alignas(16) std::uint16_t end[stretch_bytes / 2 + 64];
};

// Writes at `to` the positions just past the set bits of a block's
// `closed`, the block's first position being `first`, and moves `to` past
// them (a pointer moved at each store: a count beside it costs one more
// instruction an end).
inline void list_ends(std::uint16_t*& to, std::uint64_t closed, std::size_t first) {
    if (closed == 0) return;
    const auto base = static_cast<std::uint16_t>(first);
    std::uint16_t* out = to;
#if defined(__aarch64__)
    // From the top of the mask reversed: a count of leading zeros and a
    // shift take the place of a count of trailing zeros (two
    // instructions) and the clearing of the lowest bit (two).
    std::uint64_t reversed = __rbitll(closed);
    do {
        const unsigned at = static_cast<unsigned>(__builtin_clzll(reversed));
        *out++ = static_cast<std::uint16_t>(base + at);
        reversed &= ~(std::uint64_t{1} << 63 >> at);
    } while (reversed != 0);
#else
    // A 64-bit count of trailing zeros is a library call here: the halves
    // are taken one at a time.
    for (unsigned half = 0; half < 2; ++half) {
        auto bits = static_cast<std::uint32_t>(closed >> (32 * half));
        while (bits != 0) {
            *out++ = static_cast<std::uint16_t>(base + 32 * half + __builtin_ctz(bits));
            bits &= bits - 1;
        }
    }
#endif
    to = out;
}

// What the scan of a stretch keeps from block to block.
struct scan_state {
    end_finder f;
    uint8x16_t valid;                     // 0 in some lane once a stray byte was seen
    std::uint16_t* to;                    // where the next end goes
};

// The block at `at` of the stretch data[0, size): its ends listed, its
// stray bytes noted. False when it lies inside a long token, which the
// stretch stops before. `tail`: the stretch ends within the block, whose
// bytes past its end are ruled out.
template <bool tail>
inline bool scan_block(const unsigned char* data, std::size_t at, std::size_t size, const class_lookup& classes,
                       scan_state& st, stretch_scan& s) {
    const uint8x16x4_t v = vld4q_u8(data + at);
    uint8x16_t c[4];
    for (int k = 0; k < 4; ++k) c[k] = byte_classes(classes, v.val[k]);
    if (tail) {
        // The bytes past the stretch count as valid: byte 4j + k is lane j
        // of c[k].
        const uint8x16_t past = vdupq_n_u8(static_cast<std::uint8_t>(size - at));
        for (int k = 0; k < 4; ++k) c[k] = vorrq_u8(c[k], vcgeq_u8(vld1q_u8(deinterleaved_place[k].data()), past));
    }
    const uint8x16_t least = vminq_u8(vminq_u8(c[0], c[1]), vminq_u8(c[2], c[3]));
    // The smallest class taken before the packing, whose shifts with
    // insertion then overwrite the classes in place: left to itself, the
    // compiler packs first and copies two of them.
    asm("" : "+w"(c[0]), "+w"(c[1]), "+w"(c[2]), "+w"(c[3]) : "w"(least));
    const std::uint64_t space = pack_top_bits(c);
    const std::uint64_t in_stretch = tail ? low_bits(static_cast<unsigned>(size - at)) : ~std::uint64_t{0};
    if (st.f.long_token_at(at, space, in_stretch)) {
        s.long_start = true;
        s.long_from = st.f.last_space;
        return false;
    }
    st.valid = vminq_u8(st.valid, least);
    list_ends(st.to, st.f.ends(at, space, in_stretch), at + 1);
    return true;
}

// Step 1 over data[0, size), size at most stretch_bytes, which starts
// between tokens and ends just past a whitespace byte.
__attribute__((noinline)) stretch_scan scan_stretch(const unsigned char* data, std::size_t size, neon_tables& t) {
    stretch_scan s;
    const class_lookup classes = load_classes();
    scan_state st;
    st.valid = vdupq_n_u8(0xFF);
    st.to = t.end + 1;
    t.data = data;
    t.end[0] = 0;
    std::size_t at = 0;
    bool more = true;
    // Four blocks a step: the loop's own instructions once for them all.
    for (; at + 256 <= size; at += 256) {
        more = scan_block<false>(data, at, size, classes, st, s) &&
               scan_block<false>(data, at + 64, size, classes, st, s) &&
               scan_block<false>(data, at + 128, size, classes, st, s) &&
               scan_block<false>(data, at + 192, size, classes, st, s);
        if (!more) break;
    }
    for (; more && at + 64 <= size; at += 64) more = scan_block<false>(data, at, size, classes, st, s);
    if (more && at < size) scan_block<true>(data, at, size, classes, st, s);
    // Empty spans after the last end, for a round's lanes past its tokens.
    for (unsigned j = 0; j < 16; ++j) st.to[j] = static_cast<std::uint16_t>(st.to[-1] + 1 + j);
    s.ends = static_cast<unsigned>(st.to - (t.end + 1));
    s.strays = vminvq_u8(st.valid) == 0;
    return s;
}

// The rows that mask a slice, by the gap between the ends before and
// after a span (the span and its ending whitespace byte): row g keeps the
// slice's last g - 1 lanes (all of them from 17 on, for the first slice
// of a longer span). For a stretch with no stray byte, subtracted from the
// slice (sub): a kept lane less '0', a masked one moved past the pair
// tables (a digit or whitespace byte less 0xB0 is at least 0x50); with
// stray bytes, or-ed into the slice less '0' (ors). Each is 16 bytes of
// one sliding row, 16 masked lanes and then kept ones, from g - 1 on: no
// scaling of g to find it, and 64 bytes in place of a row a gap.
constexpr unsigned round_gap = round_span + 1;
struct slice_rows {
    unsigned char sub[slice_bytes + round_gap - 1];
    unsigned char ors[slice_bytes + round_gap - 1];
};
constexpr slice_rows make_slice_rows() {
    slice_rows t{};
    for (unsigned i = 0; i < slice_bytes + round_gap - 1; ++i) {
        t.sub[i] = i < slice_bytes ? 0xB0 : '0';
        t.ors[i] = i < slice_bytes ? 0xFF : 0;
    }
    return t;
}
alignas(16) constexpr slice_rows rows = make_slice_rows();
inline uint8x16_t or_row(const slice_rows& r, std::size_t g) { return vld1q_u8(r.ors + g - 1); }

// The counts of a span of n bytes at p, any length within a stretch, for a
// token taken alone: 16 bytes at a time into the nibbles of the pair
// lookups (at most 15 loads between partings) and from there into 16-bit
// sums. Reads up to 15 bytes past the span (the data's padding covers the
// stretch's last).
inline digit_profile span_profile(const unsigned char* p, std::size_t n) {
    pair_table table[5];
    for (int g = 0; g < 5; ++g) table[g] = load_table(pair_tables[g].data());
    const class_lookup classes = load_classes();
    const uint8x16_t low_nibble = vdupq_n_u8(0x0F);
    uint16x8_t sums[11];
    for (auto& s : sums) s = vdupq_n_u16(0);
    std::size_t at = 0;
    while (at < n) {
        uint8x16_t nibbles[5], other = vdupq_n_u8(0);
        for (auto& v : nibbles) v = vdupq_n_u8(0);
        for (unsigned loads = 0; loads < 15 && at < n; ++loads, at += slice_bytes) {
            const unsigned kept = n - at < slice_bytes ? static_cast<unsigned>(n - at) : slice_bytes;
            // The first `kept` lanes: the lanes that or_row(17 - kept)
            // masks.
            const uint8x16_t beyond = vmvnq_u8(or_row(rows, slice_bytes + 1 - kept));
            const uint8x16_t v = vld1q_u8(p + at);
            const uint8x16_t x = vorrq_u8(vsubq_u8(v, vdupq_n_u8('0')), beyond);
            for (int g = 0; g < 5; ++g) nibbles[g] = vaddq_u8(nibbles[g], lookup(table[g], x));
            other = vaddq_u8(other, vandq_u8(vbicq_u8(stray_lanes(classes, v), beyond), vdupq_n_u8(1)));
        }
        for (int g = 0; g < 5; ++g) {
            sums[2 * g] = vpadalq_u8(sums[2 * g], vandq_u8(nibbles[g], low_nibble));
            sums[2 * g + 1] = vpadalq_u8(sums[2 * g + 1], vshrq_n_u8(nibbles[g], 4));
        }
        sums[10] = vpadalq_u8(sums[10], other);
    }
    digit_profile prof;
    for (int d = 0; d < 10; ++d) prof.digit_count[d] = lane_total(sums[d]);
    prof.other_count = lane_total(sums[10]);
    return prof;
}

// The line of token i, counted and written alone. False when the output
// failed.
inline bool put_alone(const neon_tables& t, unsigned i, std::int64_t k, output_writer& w) {
    if (!make_room(w)) return false;
    digit_profile p = span_profile(t.data + t.end[i - 1], t.end[i] - 1u - t.end[i - 1]);
    finish_token(p, k, w);
    return true;
}

// A round: how many tokens from the end at e on, at most 16 and at most
// `left`, it takes (up to the first whose span is too long for a round:
// none when it is the first), and which of them take more than one slice,
// bit 4j for token j: those whose gap from the end before is over
// `one_slice` (the counter's). The spans of sixteen are worked out in
// lanes; when the widest fits, as it nearly always does, the round is
// whole, and otherwise the first too long is found in a mask of four bits
// a token. The mask of longer spans saves each token a test of its own.
struct round_plan {
    unsigned tokens;
    std::uint64_t sliced;
};

inline std::uint64_t nibble_mask(uint16x8_t low, uint16x8_t high) {
    const uint8x16_t lanes = vuzp1q_u8(vreinterpretq_u8_u16(low), vreinterpretq_u8_u16(high));
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(lanes), 4)), 0);
}

// Whether bit b of m is set, put so that GCC tests it with one bit-test
// branch (TBZ): as (m >> b & 1) != 0 it tests bits 0-31 with a TST and a
// branch, one instruction more for half of a round's tokens.
inline bool bit_set(std::uint64_t m, unsigned b) { return static_cast<std::int64_t>(m << (63 - b)) < 0; }

inline round_plan plan_round(const std::uint16_t* e, unsigned left, unsigned one_slice) {
    const uint16x8_t low = vsubq_u16(vld1q_u16(e), vld1q_u16(e - 1));
    const uint16x8_t high = vsubq_u16(vld1q_u16(e + 8), vld1q_u16(e + 7));
    unsigned fit = 16;
    if (vmaxvq_u16(vmaxq_u16(low, high)) > round_gap) {
        const uint16x8_t most = vdupq_n_u16(round_gap);
        fit = static_cast<unsigned>(__builtin_ctzll(nibble_mask(vcgtq_u16(low, most), vcgtq_u16(high, most)))) / 4;
    }
    const uint16x8_t single = vdupq_n_u16(static_cast<std::uint16_t>(one_slice));
    return {fit < left ? fit : left, nibble_mask(vcgtq_u16(low, single), vcgtq_u16(high, single))};
}

// Constant vectors loaded four to an instruction, where the compiler made
// each with an instruction of its own in every round: a table of 64 bytes
// (interleaved) read by a de-interleaving load, lane j of vector k from
// byte 4j + k. On 32-bit ARM, with half the registers, each is made where
// it is used from its first two bytes, which takes fewer instructions
// there.
using splat_rows = std::array<std::array<unsigned char, 16>, 4>;
constexpr std::array<unsigned char, 64> interleaved(const splat_rows& vectors) {
    std::array<unsigned char, 64> t{};
    for (unsigned j = 0; j < 16; ++j)
        for (unsigned k = 0; k < 4; ++k) t[4 * j + k] = vectors[k][j];
    return t;
}
constexpr std::array<unsigned char, 16> splat(unsigned char c) {
    std::array<unsigned char, 16> v{};
    for (auto& b : v) b = c;
    return v;
}
constexpr std::array<unsigned char, 16> low_nibble_halves() {  // 0x0F in 16-bit lanes
    std::array<unsigned char, 16> v{};
    for (unsigned j = 0; j < 16; j += 2) v[j] = 0x0F;
    return v;
}
inline uint8x16x4_t load_splats(const std::array<unsigned char, 64>& table) {
#if defined(__aarch64__)
    const unsigned char* at = table.data();
    asm("" : "+r"(at));  // loaded, not made one by one
    return vld4q_u8(at);
#else
    const auto made = [&](unsigned k) {
        return vreinterpretq_u8_u16(vdupq_n_u16(static_cast<std::uint16_t>(table[k] | table[k + 4] << 8)));
    };
    return {{made(0), made(1), made(2), made(3)}};
#endif
}
// The figures' 3, 10 and 1; the fourth vector, which the load takes
// anyway, is not used.
alignas(16) constexpr std::array<unsigned char, 64> figure_constants =
    interleaved({splat(3), splat(10), splat(1), splat(0)});

// The figures of sixteen tokens, one per lane (lane_lines.h), gathered a
// digit's counts at a time (add), so that a counter can hand each count
// over as soon as it has it. Four steps a digit: its count less one (255
// where the digit does not occur: a count is at most round_span, so only
// then is the top bit set), the smallest and largest, and the top bit
// shifted down and added, which counts the digits that do not occur.
struct figure_sums {
    uint8x16_t absent, high, least;
    // Written out: an implicit constructor would be made without the NEON
    // that 32-bit ARM turns on for this code only.
    figure_sums() : absent(vdupq_n_u8(0)), high(vdupq_n_u8(0)), least(vdupq_n_u8(0xFF)) {}
    void add(uint8x16_t count) {
        const uint8x16_t less = vsubq_u8(count, vdupq_n_u8(1));
        high = vmaxq_u8(high, count);
        least = vminq_u8(least, less);
        absent = vsraq_n_u8(absent, less, 7);
    }
    // limit is the spread limit (k held to 0-255: counts are below 256),
    // allow 0 when k is negative, which rejects every token; others the
    // stray bytes.
    lane_figures figures(uint8x16_t others, uint8x16_t limit, uint8x16_t allow) const {
        const uint8x16x4_t c = load_splats(figure_constants);
        const uint8x16_t three = c.val[0];
        const uint8x16_t distinct = vsubq_u8(c.val[1], absent);
        const uint8x16_t low = vaddq_u8(least, c.val[2]);
        const uint8x16_t three_to_six = vcleq_u8(vsubq_u8(distinct, three), three);
        const uint8x16_t even_enough = vcleq_u8(vsubq_u8(high, low), limit);
        const uint8x16_t accepted =
            vandq_u8(vandq_u8(vceqq_u8(others, vdupq_n_u8(0)), three_to_six), vandq_u8(even_enough, allow));
        return {lane16(accepted), lane16(distinct), lane16(high), lane16(low)};
    }
};

// The lookups of the lines built in lanes (lane_lines.h).
struct neon_lanes {
    static lane16 lookup(lane16 table, lane16 index) { return lane16(vqtbl1q_u8(uint8x16_t(table), uint8x16_t(index))); }
    static lane16 lookup_over(lane16 frame, lane16 table, lane16 index) {
        return lane16(vqtbx1q_u8(uint8x16_t(frame), uint8x16_t(table), uint8x16_t(index)));
    }
    // v / 10 for every byte lane: (v * 205) >> 11 is exact below 1029.
    static lane16 tenths(lane16 v) {
        const uint8x16_t m = vdupq_n_u8(205);
        const uint16x8_t low = vmull_u8(vget_low_u8(uint8x16_t(v)), vget_low_u8(m));
        const uint16x8_t high = vmull_high_u8(uint8x16_t(v), m);
        return lane16(vshrq_n_u8(vuzp2q_u8(vreinterpretq_u8_u16(low), vreinterpretq_u8_u16(high)), 3));
    }
    static bool any(lane16 v) { return vmaxvq_u8(uint8x16_t(v)) != 0; }
};

// Whether the round's accepted tokens' counts all have one digit, so that
// its lines are short lines (stretch_loop.h).
inline bool short_lines_fit(const lane_figures& f) {
    return vmaxvq_u8(vandq_u8(uint8x16_t(f.accepted), uint8x16_t(f.high))) <= 9;
}

// Stores the high 8 bytes of v at p, in one store: a lane store on
// AArch64, the high half's own register on 32-bit ARM (where the lane
// would go through two core registers).
#if defined(__aarch64__)
inline void store_high8(char* p, uint8x16_t v) {
    const std::uint64_t high = vgetq_lane_u64(vreinterpretq_u64_u8(v), 1);
    std::memcpy(p, &high, sizeof high);
}
#else
inline void store_high8(char* p, uint8x16_t v) { vst1_u8(reinterpret_cast<unsigned char*>(p), vget_high_u8(v)); }
#endif

alignas(16) constexpr std::array<unsigned char, 64> line_chars =
    interleaved({splat('0'), splat('-'), splat(' '), splat('1')});
alignas(16) constexpr std::array<unsigned char, 64> line_sizes =
    interleaved({splat('\n'), splat(3), splat(5), low_nibble_halves()});

// The short lines of the first n (1 to 16) lanes at out; returns the end.
// Each token's 8 bytes are put together from eight vectors of a byte per
// token by three rounds of zips (bytes, pairs, quads), which leave two
// tokens' lines in each vector, and each line is stored where the lines
// before it end, their lengths 4 bits a token. Stores 8 bytes a lane.
inline char* put_short_lines(char* out, const lane_figures& f, unsigned n) {
    const uint8x16x4_t k0 = load_splats(line_chars), k1 = load_splats(line_sizes);
    const uint8x16_t zero_char = k0.val[0], dash = k0.val[1], blank = k0.val[2], one = k0.val[3];
    const uint8x16_t newline = k1.val[0], three = k1.val[1], five = k1.val[2];
    const uint16x8_t low_nibble16 = vreinterpretq_u16_u8(k1.val[3]);
    const uint8x16_t accepted = uint8x16_t(f.accepted);
    const uint8x16_t present = uint8x16_t(first_lanes(n));
    // The bytes of the lines: "d h l\n1\n" for an accepted token, "-1\n"
    // and five the next line writes over for a rejected one.
    const lane16 c[8] = {lane16(vbslq_u8(accepted, vaddq_u8(uint8x16_t(f.distinct), zero_char), dash)),
                         lane16(vbslq_u8(accepted, blank, one)),
                         lane16(vbslq_u8(accepted, vaddq_u8(uint8x16_t(f.high), zero_char), newline)),
                         lane16(blank),
                         lane16(vaddq_u8(uint8x16_t(f.low), zero_char)),
                         lane16(newline),
                         lane16(one),
                         lane16(newline)};
    lane16 line[8];
    for (int h = 0; h < 2; ++h) {
        lane16 pair[4];  // bytes 2k and 2k + 1 of tokens 8h to 8h + 7
        for (int k = 0; k < 4; ++k) pair[k] = h == 0 ? zip_low8(c[2 * k], c[2 * k + 1]) : zip_high8(c[2 * k], c[2 * k + 1]);
        const lane16 quad[4] = {zip_low16(pair[0], pair[1]), zip_high16(pair[0], pair[1]),  // bytes 0-3
                                zip_low16(pair[2], pair[3]), zip_high16(pair[2], pair[3])}; // bytes 4-7
        line[4 * h] = zip_low32(quad[0], quad[2]);
        line[4 * h + 1] = zip_high32(quad[0], quad[2]);
        line[4 * h + 2] = zip_low32(quad[1], quad[3]);
        line[4 * h + 3] = zip_high32(quad[1], quad[3]);
    }
    // The lengths, two tokens to a byte, then to 64 bits.
    const uint8x16_t length = vaddq_u8(vandq_u8(present, three), vandq_u8(accepted, five));
    const uint16x8_t pairs = vreinterpretq_u16_u8(length);
    const std::uint64_t lengths =
        vget_lane_u64(vreinterpret_u64_u8(vmovn_u16(vorrq_u16(vandq_u16(pairs, low_nibble16), vshrq_n_u16(pairs, 4)))), 0);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
        vst1_u8(reinterpret_cast<unsigned char*>(out), vget_low_u8(uint8x16_t(line[j])));
        out += lengths >> (8 * j) & 15;
        store_high8(out, uint8x16_t(line[j]));
        out += lengths >> (8 * j + 4) & 15;
    }
    return out;
}

// A round's lines in lanes, for a round whose short lines do not fit: kept
// out of line, with the figures passed in four registers, so that the
// round's loop neither keeps a copy of them in memory for it nor loses
// its constants' registers to it.
__attribute__((noinline)) inline char* put_long_lines(char* out, lane_figures f, unsigned n) {
    return put_part<neon_lanes, true>(out, f, n);
}

// Steps 2 and 3 over ends 1 to last: judges their tokens and writes their
// lines, a round at a time, and alone those whose span is too long for a
// round (or all of them when the writer cannot take a round's lines). The
// rounds are counted by a tier's `counter`: made once for the stretch from
// its tables, counter.template figures<strays>(t, e, sliced, limit, allow)
// counts the tokens of ends e[0] to e[15], one token per lane (and with
// strays their stray bytes), bit 4j of sliced set for each token j whose
// gap from the end before is over counter::one_slice, and returns their
// figures (figure_sums); counter::strays_apart says whether the rounds of
// stretches with stray bytes go out of line (take_rounds_with_strays).
template <bool strays, class counter>
inline stretch_rounds take_rounds(const neon_tables& t, unsigned last, std::int64_t k, output_writer& w) {
    stretch_rounds done;
    const counter rounds(t);
    const uint8x16_t limit = vdupq_n_u8(lane_spread_limit(k));
    const uint8x16_t allow = vdupq_n_u8(k < 0 ? 0 : 0xFF);
    // Rounds the writer's buffer still takes with no flush: its room is
    // looked at again only when they are used up, or after a token alone.
    // Meanwhile the lines' end is kept here, and w.used brought up to it
    // before anything else writes.
    std::size_t rounds_fit = 0;
    char* const buffer = w.buffer.data();
    char* out = buffer + w.used;
    const std::uint16_t* e = t.end + 1;
    const std::uint16_t* const stop = t.end + last + 1;
    while (e != stop) {
        const round_plan plan = plan_round(e, static_cast<unsigned>(stop - e), counter::one_slice);
        const unsigned n = plan.tokens;
        if (n == 0) {
            w.used = static_cast<std::size_t>(out - buffer);
            if (!put_alone(t, static_cast<unsigned>(e - t.end), k, w)) break;
            out = buffer + w.used;
            ++done.tokens;
            ++e;
            rounds_fit = 0;
            continue;
        }
        if (rounds_fit == 0) {
            w.used = static_cast<std::size_t>(out - buffer);
            const bool room = room_for_round(w);
            out = buffer + w.used;
            if (w.error != 0) break;
            if (!room) {
                const auto i = static_cast<unsigned>(e - t.end);
                unsigned put = 0;
                while (put < n && put_alone(t, i + put, k, w)) ++put;
                out = buffer + w.used;
                done.tokens += put;
                if (put < n) break;
                e += n;
                continue;
            }
            rounds_fit = (w.buffer.size() - w.used) / round_room;
        }
        --rounds_fit;
        // A round of fewer than sixteen has empty spans in its other lanes,
        // not the spans that follow, which may be too long for a round.
        alignas(16) std::uint16_t short_round[17];
        const std::uint16_t* round_ends = e;
        std::uint64_t sliced = plan.sliced;
        if (n < 16) {
            std::memcpy(short_round, e - 1, sizeof short_round);
            for (unsigned j = n; j < 16; ++j) short_round[j + 1] = static_cast<std::uint16_t>(e[n - 1] + 1 + j - n);
            round_ends = short_round + 1;
            sliced &= low_bits(4 * n);
        }
        const lane_figures fig = rounds.template figures<strays>(t, round_ends, sliced, limit, allow);
        if (short_lines_fit(fig)) [[likely]]
            out = put_short_lines(out, fig, n);
        else
            out = put_long_lines(out, fig, n);
        done.tokens += n;
        e += n;
    }
    w.used = static_cast<std::size_t>(out - buffer);
    done.stopped = w.error != 0;
    return done;
}

// The rounds of a stretch with stray bytes, which are rare, kept out of
// line where the counter asks for it (counter::strays_apart), so that the
// loop of the rounds without them is smaller: NEON's asks, SVE2's, whose
// loop is half as large, does not.
template <class counter>
__attribute__((noinline)) stretch_rounds take_rounds_with_strays(const neon_tables& t, unsigned last, std::int64_t k,
                                                                 output_writer& w) {
    return take_rounds<true, counter>(t, last, k, w);
}

// The steps of a tier that counts this way, for the stretch loop of
// stretch_loop.h: its rounds' counter and its run tally.
template <class counter, std::size_t (*tally)(digit_profile&, const unsigned char*, std::size_t)>
struct neon_stretch_steps {
    using tables = neon_tables;
    static constexpr auto space_mask = space_mask_neon;
    static constexpr auto scan = scan_stretch;
    template <bool strays>
    static stretch_rounds take_tokens(neon_tables& t, unsigned last, std::int64_t k, output_writer& w) {
        if constexpr (strays && counter::strays_apart)
            return take_rounds_with_strays<counter>(t, last, k, w);
        else
            return take_rounds<strays, counter>(t, last, k, w);
    }
    static constexpr auto tally_run = tally;
};

}  // namespace

#endif
