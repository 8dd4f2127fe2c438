// The NEON tier, for AArch64, where NEON is always there, and for 32-bit
// ARM, where it is optional and checked at run time. Short tokens are
// counted a stretch at a time (the stretch loop, stretch_loop.h, shared
// with the x86 tiers): a scan lists the token ends of the stretch, and
// rounds of sixteen tokens are counted one token per byte lane, digits two
// per table lookup in the nibbles of byte counters; their figures are
// worked out in the same lanes, and their result lines built from them
// (neon_stretch.h). Long runs are counted by the high gear the x86 tiers
// share (run_tally.h) on AArch64, and 64 bytes a step in nibbles on 32-bit
// ARM.
// AArch64 has no scalar population count, so the x86 tiers' way of
// counting a token (differences of running counts, one population count
// per digit) would cost more here than the lookups.
#if defined(__aarch64__) || defined(__arm__)

#include <arm_neon.h>

#include <cstring>

#include "kernels/kernels.h"
#include "kernels/lane_lines.h"
#include "platform/platform.h"
#include "kernels/run_tally.h"
#include "kernels/stretch_loop.h"

#if defined(__arm__)
// On 32-bit ARM everything defined from here on may use NEON, which a
// build for the architecture's baseline (Debian's armhf: VFPv3-D16) does
// not assume. Every function here has internal linkage, so no copy of an
// inline function shared with the rest of the program is made with NEON;
// the shared ones, defined in the headers above, stay without it.
#pragma GCC push_options
#pragma GCC target("fpu=neon")
#endif
#include "kernels/arm/neon_stretch.h"

namespace {

#if defined(__arm__)
// True when some byte of v could be whitespace (all are at most 0x20): a
// quick test before the exact one, for the long-run count of 32-bit ARM,
// which has no maximum across a vector: the halves of the compare are
// joined and tested as one 64-bit word.
inline bool maybe_space(uint8x16_t v) {
    const uint8x16_t m = vcleq_u8(v, vdupq_n_u8(' '));
    return vget_lane_u64(vreinterpret_u64_u8(vorr_u8(vget_low_u8(m), vget_high_u8(m))), 0) != 0;
}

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
struct neon_tally {
    using vec = uint8x16_t;
    static constexpr std::size_t width = 16;
    using plane_sums = field_planes<neon_tally>;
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
        const vec table = vld1q_u8(one_hot_bytes<16>.lanes);
        for (vec& v : x) v = vqtbl1q_u8(table, v);
    }
    static void add3(vec& carry, vec& sum, const vec& a, const vec& b, const vec& c) {
        const vec ab = veorq_u8(a, b);
        carry = vbslq_u8(ab, c, a);
        sum = veorq_u8(ab, c);
    }
    static void count_bits(std::int64_t (&bits)[8], const vec& plane, int weight) {
        for (int b = 0; b < 8; ++b) {
            const vec ones = vandq_u8(vshlq_u8(plane, vdupq_n_s8(static_cast<std::int8_t>(-b))), vdupq_n_u8(1));
            bits[b] += weight * static_cast<std::int64_t>(vaddvq_u8(ones));
        }
    }
    template <int n>
    static void add_field(vec& to, const vec& v, unsigned char mask) {
        vec shifted = v;
        if constexpr (n != 0) shifted = vshrq_n_u8(v, n);
        to = vaddq_u8(to, vandq_u8(shifted, vdupq_n_u8(mask)));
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

// Not inlined into the stretch loop, which calls it only for long tokens.
__attribute__((noinline)) std::size_t tally_run_neon(digit_profile& p, const unsigned char* data, std::size_t size) {
    std::int64_t counts[10] = {};
    const std::size_t i = tally_long<neon_tally>(counts, data, size, 0);
    add_run_counts(p, counts, i);
    return i;
}
#endif

// Where a round's slices and their masks are read. Slice s of a token (the
// last 16 bytes of its span, s = 0, then the 16 before them, s = 1, 2) is
// the 16 bytes at at[s] + e, e the token's end (just past it), masked by
// the row at sub[s] + g, or ors[s] + g with stray bytes, g the gap from the
// end before: each base in a register of its own, so that each load adds
// the end or the gap as it reads, where a pointer and an offset took one
// addition each. The bases lie before what they read (the ends and gaps
// bring them back in), so they are reckoned as addresses, not as pointers
// into the data.
struct slice_bases {
    const unsigned char* at[3];
    const unsigned char* sub[3];
    const unsigned char* ors[3];
};

inline const unsigned char* address_before(const unsigned char* p, std::size_t by) {
    std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p) - by;
    asm("" : "+r"(a));  // kept apart from the offsets added to it
    return reinterpret_cast<const unsigned char*>(a);
}

inline slice_bases bases_of(const unsigned char* data) {
    slice_bases b;
    for (unsigned s = 0; s < 3; ++s) {
        b.at[s] = address_before(data, 1 + slice_bytes * (s + 1));
        b.sub[s] = address_before(rows.sub, 1 + slice_bytes * s);
        b.ors[s] = address_before(rows.ors, 1 + slice_bytes * s);
    }
    return b;
}

// The offset at which the slices of a token ending at e are read from the
// bases of the stretch's data: e, or for a token that ends in the
// stretch's first round_span bytes (from_lead), e moved to the lead copy
// of its start (neon_rounds).
template <bool from_lead>
inline std::size_t slice_offset(std::size_t e, std::size_t to_lead) {
    return from_lead && e <= round_span ? e + to_lead : e;
}

// Slice s of a token, read at offset `at` with the gap g, masked, as
// indices of the pair tables (16 or more where masked or not a digit);
// with strays, 1 in its stray lanes added to other.
template <bool strays>
inline uint8x16_t slice_at(const slice_bases& b, unsigned s, std::size_t at, std::size_t g,
                           const class_lookup& classes, uint8x16_t& other) {
    const uint8x16_t v = vld1q_u8(b.at[s] + at);
    if (!strays) return vsubq_u8(v, vld1q_u8(b.sub[s] + g));
    const uint8x16_t mask = vld1q_u8(b.ors[s] + g);
    other = vaddq_u8(other, vandq_u8(vbicq_u8(stray_lanes(classes, v), mask), vdupq_n_u8(1)));
    return vorrq_u8(vsubq_u8(v, vdupq_n_u8('0')), mask);
}

// The pair-table lookups of a token: the span before the whitespace byte
// that ends it, read at offset `at`, of gap - 1 bytes (at most round_span),
// up to three slices added lane by lane (at most 3 in a nibble). `sliced`:
// the gap is over slice_bytes + 1 (the round's plan says so).
template <bool strays>
inline void span_lookups(const slice_bases& b, std::size_t at, std::size_t gap, bool sliced, const pair_table table[5],
                         const class_lookup& classes, uint8x16_t v[5], uint8x16_t& other) {
    const uint8x16_t x = slice_at<strays>(b, 0, at, gap, classes, other);
    for (int g = 0; g < 5; ++g) v[g] = lookup(table[g], x);
    if (sliced) {
        const uint8x16_t y = slice_at<strays>(b, 1, at, gap, classes, other);
        for (int g = 0; g < 5; ++g) v[g] = vaddq_u8(v[g], lookup(table[g], y));
        if (gap > 2 * slice_bytes + 1) {
            const uint8x16_t z = slice_at<strays>(b, 2, at, gap, classes, other);
            for (int g = 0; g < 5; ++g) v[g] = vaddq_u8(v[g], lookup(table[g], z));
        }
    }
}

// The figures of a round's sixteen tokens, those of ends e[0] to e[15]
// (e[-1] the end before them), from their counts, one token per byte lane,
// each digit's handed to the figures as it is made, and with strays their
// stray bytes. Four tokens at a time, each token's
// lookups are folded with pairwise sums across the four, which leaves each
// token's sums in four lanes of its own, in order (at most 12 in a
// nibble). Two more folds, of two quads and then of two halves of the
// round, leave one lane per token, in order: of the high nibbles, parted
// before them, and of the whole bytes, whose low nibbles' sums carry into
// the high ones; the high sums times 16 taken off the whole leave the low
// sums (at most 48: nothing is lost to the byte's wrapping).
// AArch64's 32 vector registers hold a round's count and the stretch loop
// together: inlined there, a short token takes about 1.6 instructions
// fewer than with the count out of line. 32-bit ARM's 16 do not: out of
// line there (the figures come back in four registers), about 12 fewer.
#if defined(__aarch64__)
#define COUNT_ROUND_INLINE inline
#else
#define COUNT_ROUND_INLINE __attribute__((noinline))
#endif
template <bool strays, bool from_lead>
COUNT_ROUND_INLINE lane_figures count_round(const unsigned char* data, const unsigned char* lead,
                                            const std::uint16_t* e, std::uint64_t sliced, const pair_table table[5],
                                            const class_lookup& classes, uint8x16_t limit, uint8x16_t allow) {
    const slice_bases b = bases_of(data);
    const std::size_t to_lead =
        reinterpret_cast<std::uintptr_t>(lead + round_span) - reinterpret_cast<std::uintptr_t>(data);
    uint8x16_t half[2][5], half_high[2][5], half_other[2];
#pragma GCC unroll 2
    for (unsigned h = 0; h < 2; ++h) {
        uint8x16_t quad[2][5], quad_other[2];
#pragma GCC unroll 2
        for (unsigned q = 0; q < 2; ++q) {
            uint8x16_t pairs[2][5], pair_other[2];
#pragma GCC unroll 2
            for (unsigned p = 0; p < 2; ++p) {
                uint8x16_t x[5], y[5], x_other = vdupq_n_u8(0), y_other = vdupq_n_u8(0);
                const int j = static_cast<int>(8 * h + 4 * q + 2 * p);
                const std::size_t e0 = e[j - 1], e1 = e[j], e2 = e[j + 1];
                span_lookups<strays>(b, slice_offset<from_lead>(e1, to_lead), e1 - e0, bit_set(sliced, 4 * j),
                                     table, classes, x, x_other);
                span_lookups<strays>(b, slice_offset<from_lead>(e2, to_lead), e2 - e1,
                                     bit_set(sliced, 4 * j + 4), table, classes, y, y_other);
                for (int g = 0; g < 5; ++g) pairs[p][g] = vpaddq_u8(x[g], y[g]);
                if (strays) pair_other[p] = vpaddq_u8(x_other, y_other);
            }
            for (int g = 0; g < 5; ++g) quad[q][g] = vpaddq_u8(pairs[0][g], pairs[1][g]);
            if (strays) quad_other[q] = vpaddq_u8(pair_other[0], pair_other[1]);
        }
        for (int g = 0; g < 5; ++g) {
            half[h][g] = vpaddq_u8(quad[0][g], quad[1][g]);
            half_high[h][g] = vpaddq_u8(vshrq_n_u8(quad[0][g], 4), vshrq_n_u8(quad[1][g], 4));
        }
        if (strays) half_other[h] = vpaddq_u8(quad_other[0], quad_other[1]);
    }
    figure_sums sums;
    for (int g = 0; g < 5; ++g) {
        const uint8x16_t high = vpaddq_u8(half_high[0][g], half_high[1][g]);
        sums.add(vmlsq_u8(vpaddq_u8(half[0][g], half[1][g]), high, vdupq_n_u8(16)));  // digit 2g
        sums.add(high);                                                                // digit 2g + 1
    }
    const uint8x16_t others = strays ? vpaddq_u8(half_other[0], half_other[1]) : vdupq_n_u8(0);
    return sums.figures(others, limit, allow);
}

// The NEON counter of a round (neon_stretch.h), with its tables in
// registers and the lead: round_span blanks, then the stretch's first
// round_span bytes, where the slices of a token that ends within them are
// read, so that no slice reaches before the stretch (the data may start
// there) or over stray bytes before it.
struct neon_rounds {
    pair_table table[5];
    class_lookup classes;
    alignas(16) unsigned char lead[2 * round_span];
    explicit neon_rounds(const neon_tables& t) : classes(load_classes()) {
        for (int g = 0; g < 5; ++g) table[g] = load_table(pair_tables[g].data());
        std::memset(lead, ' ', round_span);
        std::memcpy(lead + round_span, t.data, round_span);  // the data's padding covers a short stretch
    }
    // The tokens of a round whose first token ends in the stretch's first
    // round_span bytes may reach before it: theirs are read from the lead.
    static constexpr unsigned one_slice = slice_bytes + 1;  // the span and its whitespace byte before
    static constexpr bool strays_apart = true;
    template <bool strays>
    lane_figures figures(const neon_tables& t, const std::uint16_t* e, std::uint64_t sliced, uint8x16_t limit,
                         uint8x16_t allow) const {
        // One call's figures or the other's, vector by vector: chosen as
        // one record after two returns, they went through memory.
        const bool from_lead = e[0] <= round_span;
        const lane_figures f = from_lead
                                   ? count_round<strays, true>(t.data, lead, e, sliced, table, classes, limit, allow)
                                   : count_round<strays, false>(t.data, lead, e, sliced, table, classes, limit, allow);
        return {f.accepted, f.distinct, f.high, f.low};
    }
};

__attribute__((flatten)) chunk_progress classify_chunk_neon(const unsigned char* data, std::size_t size, std::int64_t k,
                                                            std::uint64_t limit, output_writer& w,
                                                            digit_profile& open) {
    return classify_by_counts<neon_stretch_steps<neon_rounds, tally_run_neon>>(data, size, k, limit, w, open);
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