// The NEON tier, for AArch64, where NEON is always there, and for 32-bit
// ARM, where it is optional and checked at run time: whitespace found
// as a bit mask of 64 bytes at a time, and digits counted two per table
// lookup in the nibbles of byte counters: the short tokens of a group
// sixteen at a time, one token per byte lane, when the group is judged;
// their figures are worked out in the same lanes, and their result lines
// built there too (lane_lines.h). Long runs are counted by the high gear
// the x86 tiers share (run_tally.h) on AArch64, and 64 bytes a step in
// nibbles on 32-bit ARM.
// AArch64 has no scalar population count, so the x86 tiers' way of
// counting a token (bit masks of the block, one count per digit) would
// cost more here than the lookups.
#if defined(__aarch64__) || defined(__arm__)

#include <arm_neon.h>

#include <array>

#include "block_walk.h"
#include "kernels.h"
#include "lane_lines.h"
#include "platform.h"
#include "run_tally.h"

#if defined(__arm__)
// On 32-bit ARM everything defined from here on may use NEON, which a
// build for the architecture's baseline (Debian's armhf: VFPv3-D16) does
// not assume. Every function here has internal linkage, so no copy of an
// inline function shared with the rest of the program is made with NEON;
// the shared ones, defined in the headers above, stay without it.
#pragma GCC push_options
#pragma GCC target("fpu=neon")
#include "neon_armv7.h"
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
// 0x09-0x0D, looked up in a table of the first 16 byte values (a byte past
// the table keeps the blank test's result).
constexpr std::array<unsigned char, 16> make_space_table() {
    std::array<unsigned char, 16> t{};
    for (unsigned b = 0; b < t.size(); ++b) t[b] = space_bytes[b] ? 0xFF : 0;
    return t;
}
alignas(16) constexpr std::array<unsigned char, 16> space_table = make_space_table();
inline uint8x16_t space_lanes(uint8x16_t v) {
    return vqtbx1q_u8(vceqq_u8(v, vdupq_n_u8(' ')), vld1q_u8(space_table.data()), v);
}

// Whitespace of a 64-byte block as a bit mask, bit i for p[i]. The bytes
// are loaded de-interleaved, byte 4j + k into lane j of vector k; shifts
// with insertion gather the four vectors' bits of lane j into a nibble,
// and a narrowing shift packs the nibbles, which puts byte 4j + k's bit at
// 4j + k.
std::uint64_t space_mask_neon(const unsigned char* p) {
    const uint8x16x4_t v = vld4q_u8(p);
    const uint8x16_t m0 = space_lanes(v.val[0]), m1 = space_lanes(v.val[1]);
    const uint8x16_t m2 = space_lanes(v.val[2]), m3 = space_lanes(v.val[3]);
    const uint8x16_t m01 = vsriq_n_u8(m1, m0, 1);
    const uint8x16_t m23 = vsriq_n_u8(m3, m2, 1);
    const uint8x16_t all = vsriq_n_u8(m23, m01, 2);
    const uint8x8_t packed = vshrn_n_u16(vreinterpretq_u16_u8(vsriq_n_u8(all, all, 4)), 4);
    return vget_lane_u64(vreinterpret_u64_u8(packed), 0);
}

// True when some byte of v could be whitespace (all are at most 0x20): a
// quick test before the exact one.
#if defined(__aarch64__)
inline bool maybe_space(uint8x16_t v) { return vmaxvq_u8(vcleq_u8(v, vdupq_n_u8(' '))) != 0; }
#else
// 32-bit ARM has no maximum across a vector: the halves of the compare are
// joined and tested as one 64-bit word.
inline bool maybe_space(uint8x16_t v) {
    const uint8x16_t m = vcleq_u8(v, vdupq_n_u8(' '));
    return vget_lane_u64(vreinterpret_u64_u8(vorr_u8(vget_low_u8(m), vget_high_u8(m))), 0) != 0;
}
#endif

// The five tables of the long-run count: x (byte - '0', at most 15) maps
// to 1 for digit 2g, 16 for digit 2g + 1, 0 otherwise.
constexpr std::array<std::array<unsigned char, 16>, 5> make_pair_tables() {
    std::array<std::array<unsigned char, 16>, 5> t{};
    for (int g = 0; g < 5; ++g) {
        t[g][2 * g] = 1;
        t[g][2 * g + 1] = 16;
    }
    return t;
}
constexpr std::array<std::array<unsigned char, 16>, 5> pair_tables = make_pair_tables();

#if defined(__arm__)
// The end of a long-run count: the digits counted in the first i bytes
// of data added to p, the other bytes among them too, and the last
// stretch, under 64 bytes or holding the whitespace that ends the run,
// counted as the scalar tier counts it.
inline std::size_t finish_run(digit_profile& p, const std::int64_t (&counts)[10], const unsigned char* data,
                              std::size_t size, std::size_t i) {
    add_run_counts(p, counts, i);
    return i + scalar_kernels.tally_run(p, data + i, size - i);
}

// The long-run count on 32-bit ARM, whose table lookups give 8 bytes and
// which has half the vector registers of AArch64. Each table's eight
// lookups of a step are summed in one 8-byte vector (at most 8 in a
// nibble) and parted into the byte counters at once, which reach at most
// 248 in 31 steps and then move into 64-bit sums: the tables, the byte
// counters and the step's bytes then fit the registers, where the AArch64
// loop below would spill.
std::size_t tally_run_neon(digit_profile& p, const unsigned char* data, std::size_t size) {
    pair_table table[5];
    for (int g = 0; g < 5; ++g) table[g] = load_table(pair_tables[g].data());
    const uint8x16_t zero_digit = vdupq_n_u8('0');
    const uint8x8_t low_nibble = vdup_n_u8(0x0F);
    uint8x8_t bytes[10];
    for (int d = 0; d < 10; ++d) bytes[d] = vdup_n_u8(0);
    std::int64_t counts[10] = {};
    constexpr std::size_t steps_per_byte = 255 / 8;
    std::size_t i = 0;
    for (bool more = true; more;) {
        const std::size_t whole = (size - i) / 64;
        const std::size_t steps = whole < steps_per_byte ? whole : steps_per_byte;
        more = whole > steps;
        for (const std::size_t last = i + 64 * steps; i < last; i += 64) {
            uint8x16_t v0 = vld1q_u8(data + i), v1 = vld1q_u8(data + i + 16);
            uint8x16_t v2 = vld1q_u8(data + i + 32), v3 = vld1q_u8(data + i + 48);
            uint8x16_t low = vminq_u8(vminq_u8(v0, v1), vminq_u8(v2, v3));
            if (maybe_space(low) && space_mask_neon(data + i) != 0) {
                more = false;
                break;
            }
            // A byte that is not a digit looks up 0: the lookups give 0
            // for an index past the table.
            const uint8x16_t x[4] = {vsubq_u8(v0, zero_digit), vsubq_u8(v1, zero_digit), vsubq_u8(v2, zero_digit),
                                     vsubq_u8(v3, zero_digit)};
            for (int g = 0; g < 5; ++g) {
                uint8x8_t s[4];
                for (int h = 0; h < 4; ++h)
                    s[h] = vadd_u8(vtbl2_u8(table[g], vget_low_u8(x[h])), vtbl2_u8(table[g], vget_high_u8(x[h])));
                const uint8x8_t sum = vadd_u8(vadd_u8(s[0], s[1]), vadd_u8(s[2], s[3]));
                bytes[2 * g] = vadd_u8(bytes[2 * g], vand_u8(sum, low_nibble));
                bytes[2 * g + 1] = vadd_u8(bytes[2 * g + 1], vshr_n_u8(sum, 4));
            }
        }
        for (int d = 0; d < 10; ++d) {
            counts[d] += static_cast<std::int64_t>(vget_lane_u64(vpaddl_u32(vpaddl_u16(vpaddl_u8(bytes[d]))), 0));
            bytes[d] = vdup_n_u8(0);
        }
    }
    return finish_run(p, counts, data, size, i);
}
#else
// The long-run count: the high gear of run_tally.h, shared with the x86
// tiers, in 16-byte vectors; a carry is the bitwise select of c where a and
// b differ, a where they agree. The exact step at the run's end, and where
// a quad holds a byte that is not a digit, goes byte by byte.
alignas(16) constexpr std::array<unsigned char, 16> one_hot_lane = make_one_hot_lane();

struct neon_tally {
    using vec = uint8x16_t;
    static constexpr std::size_t width = 16;
    static void load_values(vec (&x)[4], const unsigned char* p) {
        for (int j = 0; j < 4; ++j) x[j] = vsubq_u8(vld1q_u8(p + 16 * j), vdupq_n_u8('0'));
    }
    static bool all_digits(const vec (&x)[4]) {
        return vmaxvq_u8(vmaxq_u8(vmaxq_u8(x[0], x[1]), vmaxq_u8(x[2], x[3]))) <= 9;
    }
    static void add_values(vec& values, const vec (&x)[4]) {
        values = vaddq_u8(values, vaddq_u8(vaddq_u8(x[0], x[1]), vaddq_u8(x[2], x[3])));
    }
    static void one_hot(vec (&x)[4]) {
        const vec table = vld1q_u8(one_hot_lane.data());
        for (vec& v : x) v = vqtbl1q_u8(table, v);
    }
    static void add3(vec& carry, vec& sum, const vec& a, const vec& b, const vec& c) {
        const vec ab = veorq_u8(a, b);
        const vec majority = vbslq_u8(ab, c, a);
        sum = veorq_u8(ab, c);
        carry = majority;
    }
    static void count_bits(std::int64_t (&bits)[8], const vec& plane, int weight) {
        for (int b = 0; b < 8; ++b) {
            const vec ones = vandq_u8(vshlq_u8(plane, vdupq_n_s8(static_cast<std::int8_t>(-b))), vdupq_n_u8(1));
            bits[b] += weight * static_cast<std::int64_t>(vaddvq_u8(ones));
        }
    }
    static void add_byte_sums(vec& sums, const vec& v) {
        sums = vreinterpretq_u8_u64(vpadalq_u32(vreinterpretq_u64_u8(sums), vpaddlq_u16(vpaddlq_u8(v))));
    }
    static std::int64_t lane_sum(const vec& sums) {
        return static_cast<std::int64_t>(vaddvq_u64(vreinterpretq_u64_u8(sums)));
    }
    static unsigned count_vector(std::int64_t (&counts)[10], const unsigned char* p, std::size_t left) {
        const unsigned n = left < width ? static_cast<unsigned>(left) : static_cast<unsigned>(width);
        for (unsigned j = 0; j < n; ++j) {
            const unsigned char b = p[j];
            if (space_bytes[b]) return j;
            if (static_cast<unsigned>(b - '0') < 10) ++counts[b - '0'];
        }
        return n;
    }
};

// Kept out of the walk's loop: inlined there, it cost short tokens about
// 3% more instructions.
__attribute__((noinline)) std::size_t tally_run_neon(digit_profile& p, const unsigned char* data, std::size_t size) {
    std::int64_t counts[10] = {};
    const std::size_t i = tally_long<neon_tally>(counts, data, size, 0);
    add_run_counts(p, counts, i);
    return i;
}
#endif

// Tokens longer than one sum of lookups can take; counted one at a time.
constexpr unsigned long_token = 48;

// beyond[n]: 0xFF in the lanes from n on (none from 16 on), for a load of
// 16 bytes of which the first n belong to a token.
constexpr std::array<std::array<unsigned char, 16>, long_token + 1> make_beyond() {
    std::array<std::array<unsigned char, 16>, long_token + 1> t{};
    for (unsigned n = 0; n < 16; ++n)
        for (unsigned i = n; i < 16; ++i) t[n][i] = 0xFF;
    return t;
}
alignas(16) constexpr std::array<std::array<unsigned char, 16>, long_token + 1> beyond = make_beyond();

// The five pair-table lookups of a token of n bytes at q (at most
// long_token), added lane by lane over its 16-byte loads: a nibble reaches
// at most 3. The length comes as 16 * n, the place of its row in beyond.
inline void token_lookups(const unsigned char* q, std::size_t n16, const pair_table table[5], uint8x16_t v[5]) {
    const uint8x16_t zero_digit = vdupq_n_u8('0');
    const unsigned char* const masks = beyond[0].data();
    uint8x16_t x = vorrq_u8(vsubq_u8(vld1q_u8(q), zero_digit), vld1q_u8(masks + n16));
    for (int g = 0; g < 5; ++g) v[g] = lookup(table[g], x);
    for (std::size_t at = 16; 16 * at < n16; at += 16) {
        x = vorrq_u8(vsubq_u8(vld1q_u8(q + at), zero_digit), vld1q_u8(masks + n16 - 16 * at));
        for (int g = 0; g < 5; ++g) v[g] = vaddq_u8(v[g], lookup(table[g], x));
    }
}

// The counts of n bytes at q (0 to long_token), as a row: the even digits
// in lanes 0-4, the odd ones in lanes 8-12 (digit_lane). Pairwise sums fold the 16
// lanes of the lookups to 4 per pair of digits (at most 12 in a nibble),
// the nibbles are parted into bytes, and two more folds leave one byte per
// digit.
inline uint8x16_t piece_counts(const unsigned char* q, unsigned n) {
    pair_table table[5];
    uint8x16_t sum[5];
    for (int g = 0; g < 5; ++g) table[g] = load_table(pair_tables[g].data());
    token_lookups(q, 16 * n, table, sum);
    const uint8x16_t zero = vdupq_n_u8(0);
    const uint8x16_t low_nibble = vdupq_n_u8(0x0F);
    uint8x16_t d0123 = vpaddq_u8(vpaddq_u8(sum[0], sum[1]), vpaddq_u8(sum[2], sum[3]));
    uint8x16_t d4 = vpaddq_u8(vpaddq_u8(sum[4], zero), zero);
    uint8x16_t even = vpaddq_u8(vandq_u8(d0123, low_nibble), vandq_u8(d4, low_nibble));
    uint8x16_t odd = vpaddq_u8(vshrq_n_u8(d0123, 4), vshrq_n_u8(d4, 4));
    return vpaddq_u8(even, odd);
}

// The counts of a whole token of n bytes at q (0 to 255), as a row, with
// the length in length_lane: the bytes that are not digits are the length
// less the digits.
constexpr int length_lane = 5;
constexpr int digit_lane(int d) { return d % 2 == 0 ? d / 2 : 8 + d / 2; }
inline uint8x16_t token_counts(const unsigned char* q, unsigned n) {
    uint8x16_t row = vsetq_lane_u8(static_cast<unsigned char>(n), vdupq_n_u8(0), length_lane);
    for (; n > long_token; n -= long_token, q += long_token) row = vaddq_u8(row, piece_counts(q, long_token));
    return vaddq_u8(row, piece_counts(q, n));
}

// The group of this tier. The walk only notes where each token is, which
// is one contiguous stretch of the data however many blocks it spans: where
// it starts and its length so far. The tokens are counted when the group is
// judged, sixteen at a time, in a loop of their own where the tables of the
// count stay in registers (in the walk they would be made again for every
// token, as it calls out of its loop now and then). The walk's tokens are
// at most group_token_limit (255) bytes long, so a byte holds a length.
struct neon_spans {
    const unsigned char* first[group_tokens];        // token t's first byte
    alignas(16) unsigned char length[group_tokens];  // its length so far
    std::size_t end[group_tokens];  // just past the whitespace byte that ended token t
};
// A slot: the group and the token's number in it.
struct span_slot {
    neon_spans* g;
    unsigned t;
};

// A slot no token has used keeps a pointer that 16 bytes can be loaded
// from, and later the start of an earlier token of the same data.
inline void clear_group(neon_spans& g) {
    for (unsigned t = 0; t < group_tokens; ++t) {
        g.first[t] = beyond[0].data();
        g.length[t] = 0;
    }
}
inline void clear_slot(neon_spans& g, unsigned t) { g.length[t] = 0; }
// The length is one byte: a token goes to the run tally once it could pass
// group_token_limit in the next block.
inline bool slot_may_overflow(const neon_spans&, unsigned) { return true; }
inline span_slot group_slot(neon_spans& g, unsigned t) { return {&g, t}; }

inline digit_profile slot_profile(const neon_spans& g, unsigned t) {
    alignas(16) unsigned char row[16];
    vst1q_u8(row, token_counts(g.first[t], g.length[t]));
    digit_profile p;
    std::int64_t digits = 0;
    for (int d = 0; d < 10; ++d) {
        p.digit_count[d] = row[digit_lane(d)];
        digits += p.digit_count[d];
    }
    p.other_count = row[length_lane] - digits;
    return p;
}

// The group judged and put into the writer (below).
unsigned put_spans(neon_spans& g, unsigned size, std::int64_t k, output_writer& w);

// The 64-byte block of the per-token loop (block_walk.h). Every token gets
// its span, those of one or two bytes too: counting them in the group costs
// less than telling them apart here. A block starts at a token that would
// run on past the block before: its whitespace mask costs less than the
// carrying over.
struct neon_block {
    static constexpr bool counts_short_tokens = true;
    static constexpr bool starts_at_tokens = true;
    using group = neon_spans;
    const unsigned char* p;
    std::uint64_t space;
    explicit neon_block(const unsigned char* at) : p(at), space(space_mask_neon(at)) {}
    void start_counts(span_slot s, std::uint64_t, unsigned from, unsigned to) const {
        s.g->first[s.t] = p + from;
        s.g->length[s.t] = static_cast<unsigned char>(to - from);
    }
    void add_counts(span_slot s, std::uint64_t, unsigned from, unsigned to) const {
        s.g->length[s.t] = static_cast<unsigned char>(s.g->length[s.t] + (to - from));
    }
    static unsigned put_group(neon_spans& g, unsigned size, std::int64_t k, output_writer& w) {
        return put_spans(g, size, k, w);
    }
};

// The four lanes of v from lane 4 * k, as one 32-bit element.
inline uint32x4_t words(uint8x16_t v) { return vreinterpretq_u32_u8(v); }

// Element k of each of e[0] to e[3], in order, for k = 0 to 3: a 4 x 4
// transpose of 32-bit elements.
inline void transpose(const uint32x4_t e[4], uint8x16_t c[4]) {
    const uint64x2_t t0 = vreinterpretq_u64_u32(vtrn1q_u32(e[0], e[1]));
    const uint64x2_t t1 = vreinterpretq_u64_u32(vtrn2q_u32(e[0], e[1]));
    const uint64x2_t t2 = vreinterpretq_u64_u32(vtrn1q_u32(e[2], e[3]));
    const uint64x2_t t3 = vreinterpretq_u64_u32(vtrn2q_u32(e[2], e[3]));
    c[0] = vreinterpretq_u8_u64(vzip1q_u64(t0, t2));
    c[1] = vreinterpretq_u8_u64(vzip1q_u64(t1, t3));
    c[2] = vreinterpretq_u8_u64(vzip2q_u64(t0, t2));
    c[3] = vreinterpretq_u8_u64(vzip2q_u64(t1, t3));
}

// The counts of sixteen tokens of the group, from token `part` on, one
// token per byte lane: count[d] for digit d; returns their lengths. Four
// tokens at a time, the lookups of each token are folded with pairwise
// sums across the four, which leaves each token's sums in lanes of its own
// (4 per token, at most 12 in a nibble); the nibbles are parted, and two
// more folds, each taking two digits together, leave one lane per token in
// three vectors: digits 0, 2, 4, 6; 8, 1, 3, 5; and 7, 9. A transpose of
// the four tokens' groups of lanes then gives each digit a vector of its
// own. Tokens longer than long_token bytes are counted alone afterwards.
inline uint8x16_t part_counts(const neon_spans& g, unsigned part, const pair_table table[5], uint8x16_t count[10]) {
    const uint8x16_t low_nibble = vdupq_n_u8(0x0F);
    const uint8x16_t length = vld1q_u8(g.length + part);
    // The lengths counted here, none for the long tokens, times 16.
    const uint8x16_t counted = vbicq_u8(length, vcgtq_u8(length, vdupq_n_u8(long_token)));
    alignas(16) std::uint16_t n16[16];
    vst1q_u16(n16, vshll_n_u8(vget_low_u8(counted), 4));
    vst1q_u16(n16 + 8, vshll_high_n_u8(counted, 4));
    uint32x4_t evens[4], mixed[4], last[4];
#pragma GCC unroll 4
    for (unsigned q = 0; q < 4; ++q) {
        uint8x16_t pairs[2][5];
#pragma GCC unroll 2
        for (unsigned h = 0; h < 2; ++h) {
            uint8x16_t a[5], b[5];
            const unsigned i = 4 * q + 2 * h;
            token_lookups(g.first[part + i], n16[i], table, a);
            token_lookups(g.first[part + i + 1], n16[i + 1], table, b);
            for (int d = 0; d < 5; ++d) pairs[h][d] = vpaddq_u8(a[d], b[d]);
        }
        uint8x16_t low[5], high[5];
        for (int d = 0; d < 5; ++d) {
            const uint8x16_t fours = vpaddq_u8(pairs[0][d], pairs[1][d]);
            low[d] = vandq_u8(fours, low_nibble);
            high[d] = vshrq_n_u8(fours, 4);
        }
        const uint8x16_t d02 = vpaddq_u8(low[0], low[1]), d46 = vpaddq_u8(low[2], low[3]);
        const uint8x16_t d81 = vpaddq_u8(low[4], high[0]), d35 = vpaddq_u8(high[1], high[2]);
        const uint8x16_t d79 = vpaddq_u8(high[3], high[4]);
        evens[q] = words(vpaddq_u8(d02, d46));
        mixed[q] = words(vpaddq_u8(d81, d35));
        last[q] = words(vpaddq_u8(d79, d79));
    }
    uint8x16_t c[4];
    transpose(evens, c);
    count[0] = c[0], count[2] = c[1], count[4] = c[2], count[6] = c[3];
    transpose(mixed, c);
    count[8] = c[0], count[1] = c[1], count[3] = c[2], count[5] = c[3];
    transpose(last, c);
    count[7] = c[0], count[9] = c[1];
    if (vmaxvq_u8(length) > long_token) {
        alignas(16) unsigned char rows[10][16];
        for (int d = 0; d < 10; ++d) vst1q_u8(rows[d], count[d]);
        for (unsigned i = 0; i < 16; ++i) {
            if (g.length[part + i] <= long_token) continue;
            const digit_profile p = slot_profile(g, part + i);
            for (int d = 0; d < 10; ++d) rows[d][i] = static_cast<unsigned char>(p.digit_count[d]);
        }
        for (int d = 0; d < 10; ++d) count[d] = vld1q_u8(rows[d]);
    }
    return length;
}

// The figures of sixteen tokens, one per lane (lane_lines.h). limit is the
// spread limit (k held to 0-255: counts are below 256), allow 0 when k is
// negative, which rejects every token.
inline lane_figures part_figures(const uint8x16_t count[10], uint8x16_t length, uint8x16_t limit, uint8x16_t allow) {
    const uint8x16_t zero = vdupq_n_u8(0);
    const uint8x16_t three = vdupq_n_u8(3);
    uint8x16_t distinct = zero, high = zero, low = vdupq_n_u8(0xFF);
    uint8x16_t digits = zero;
    for (int d = 0; d < 10; ++d) {
        const uint8x16_t used = vtstq_u8(count[d], count[d]);
        distinct = vsubq_u8(distinct, used);
        high = vmaxq_u8(high, count[d]);
        low = vminq_u8(low, vornq_u8(count[d], used));  // 255 where the digit does not occur
        digits = vaddq_u8(digits, count[d]);
    }
    const uint8x16_t only_digits = vceqq_u8(digits, length);
    const uint8x16_t three_to_six = vcleq_u8(vsubq_u8(distinct, three), three);
    const uint8x16_t even_enough = vcleq_u8(vsubq_u8(high, low), limit);
    const uint8x16_t accepted = vandq_u8(vandq_u8(only_digits, three_to_six), vandq_u8(even_enough, allow));
    return {lane16(accepted), lane16(distinct), lane16(high), lane16(low)};
}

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

// The group judged and written, sixteen tokens at a time, with the counts
// and figures kept in lanes throughout. When the writer has no room for
// the whole group, or has failed, the figures go through the writer's own
// block by block path instead, which stops where the output fails. The
// lengths are emptied for the next group, the unfinished token's included.
__attribute__((noinline)) unsigned put_spans(neon_spans& g, unsigned size, std::int64_t k, output_writer& w) {
    if (size == 0) {
        clear_slot(g, 0);
        return 0;
    }
    pair_table table[5];
    for (int t = 0; t < 5; ++t) table[t] = load_table(pair_tables[t].data());
    const uint8x16_t limit = vdupq_n_u8(lane_spread_limit(k));
    const uint8x16_t allow = vdupq_n_u8(k < 0 ? 0 : 0xFF);
    const bool direct = room_for_group(w);
    char* const base = w.buffer.data();
    char* out = base + w.used;
    group_figures f;
    for (unsigned part = 0; part < size; part += 16) {
        uint8x16_t count[10];
        const uint8x16_t length = part_counts(g, part, table, count);
        const lane_figures fig = part_figures(count, length, limit, allow);
        if (direct) {
            out = put_part<neon_lanes, true>(out, fig, size - part < 16 ? size - part : 16);
        } else {
            store16(f.accepted + part, fig.accepted);
            store16(f.distinct + part, fig.distinct);
            store16(f.high + part, fig.high);
            store16(f.low + part, fig.low);
        }
    }
    for (unsigned part = 0; part < group_tokens; part += 16) vst1q_u8(g.length + part, vdupq_n_u8(0));
    if (direct) {
        w.used = static_cast<std::size_t>(out - base);
        return size;
    }
    return put_figures(f, 0, size, w);
}

__attribute__((flatten)) chunk_progress classify_chunk_neon(const unsigned char* data, std::size_t size, std::int64_t k,
                                                            std::uint64_t limit, output_writer& w,
                                                            digit_profile& open) {
    return walk_blocks<neon_block, tally_run_neon>(data, size, k, limit, w, open);
}

}  // namespace

#if defined(__arm__)
#pragma GCC pop_options
#endif

// The table the tier list in kernels.cpp names. NEON is part of every
// AArch64 CPU; on 32-bit ARM the system says whether this one has it.
#if defined(__aarch64__)
extern const token_kernels neon_kernels = {"neon", every_cpu, tally_run_neon, classify_chunk_neon};
#else
extern const token_kernels neon_kernels = {"neon", sys_cpu_has_neon, tally_run_neon, classify_chunk_neon};
#endif

#endif
