// The high gear of the AVX2, AVX-512 and AArch64 NEON run tallies, written
// once for all three: a long run of digits counted by carry-save adders
// over one-hot bytes.
//
// Each byte x = byte - '0' of an all-digit vector becomes, by one shuffle,
// the byte 1 << x for the digits 0-7 and 0 for 8 and 9. Adding sixteen such
// vectors bit by bit is a positional population count: a tree of
// carry-save adders (three vectors in, a sum and a carry out, each one
// bitwise operation a bit) keeps bit planes of weight 1, 2, 4 and 8 from
// one vector to the next and puts out a plane of weight 16 every sixteen
// vectors, whose bits are counted per bit position. The eighth and ninth
// digits are not looked up: with the number of bytes counted and the sum
// of their values, the two counts follow from those of 0-7. A vector costs
// a shuffle, two or three adders' worth of bitwise operations, a byte add
// for the sum and a test.
//
// Vectors are taken four at a time (a quad), after one test that all their
// bytes are digits. A quad holding whitespace (the run's end) or any other
// byte is counted vector by vector by the tier's exact step, and the tree
// goes on after it. The tree's carries still waiting when a group of
// sixteen vectors stops early are counted with their weights.
//
// The tier gives, as static members of `ops` (vectors pass by reference
// only: the template has no target of its own, and a compiler may refuse a
// vector passed by value between functions of different targets):
//   vec                                 its vector
//   width                               bytes in a vector
//   void load_values(vec (&x)[4], p)    a quad's bytes less '0'
//   bool all_digits(const vec (&x)[4])  no byte of x over 9
//   void add_values(vec& values, const vec (&x)[4])
//                                       byte adds
//   void one_hot(vec (&x)[4])           1 << x for x < 8, else 0
//   void add3(vec& carry, vec& sum, const vec& a, const vec& b, const vec& c)
//                                       sum = a ^ b ^ c, carry = majority
//                                       (sum may be a)
//   void count_bits(std::int64_t (&bits)[8], const vec& plane, int weight)
//                                       bits[b] += weight * bytes with bit b
//   plane_sums                          a record the planes of weight 16
//                                       are added to (add(plane)) and
//                                       taken from at the end (take(bits):
//                                       bits[b] += 16 * bytes with bit b),
//                                       field_planes<ops> below or the
//                                       tier's own
//   void add_field<n>(vec& to, const vec& v, unsigned char mask)
//                                       to += (v >> n) & mask in bytes (the
//                                       shift may be in wider lanes: the
//                                       mask drops what crosses a byte)
//   void add_byte_sums(vec& sums, const vec& v)
//                                       v's bytes summed into 64-bit lanes
//   std::int64_t lane_sum(const vec& sums)
//   unsigned count_vector(counts, p, left)
//                                       the exact step: counts the run's
//                                       bytes in the vector at p (up to
//                                       whitespace or `left`), returns how
//                                       many; fewer than width: the run ended
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "digit_profile.h"
#include "kernels/kernels.h"

// The one-hot lookup (kernels.h's lane_table): 1 << x at x < 8, 0 above.
constexpr std::array<unsigned char, 16> make_one_hot_lane() {
    std::array<unsigned char, 16> t{};
    for (unsigned x = 0; x < 8; ++x) t[x] = static_cast<unsigned char>(1u << x);
    return t;
}
template <std::size_t width>
inline constexpr lane_table<width> one_hot_bytes = repeat_lanes<width>(make_one_hot_lane());

// Planes of weight 16 summed in bit fields of their bytes: the even and odd
// bits go into 2-bit fields (two masks, a shift, two adds a
// plane), moved every 3 planes into 4-bit fields, four vectors of two bits
// each, and those every 15 planes into 64-bit totals by byte sums, a
// vector a bit. A field takes at most one a plane, so the 2-bit fields
// hold at most 3 and the 4-bit ones 15.
template <class ops>
struct field_planes {
    using vec = typename ops::vec;
    vec twos[2] = {};     // 2-bit fields: bits 0, 2, 4, 6; bits 1, 3, 5, 7
    vec nibbles[4] = {};  // 4-bit fields: bits 0 and 4; 2 and 6; 1 and 5; 3 and 7
    vec totals[8] = {};   // bit b's count, in the 64-bit lanes of totals[b]
    int in_twos = 0;
    int in_nibbles = 0;
    void add(const vec& plane) {
        ops::template add_field<0>(twos[0], plane, 0x55);
        ops::template add_field<1>(twos[1], plane, 0x55);
        if (++in_twos == 3) move_twos();
    }
    void move_twos() {
        for (int i = 0; i < 2; ++i) {
            ops::template add_field<0>(nibbles[2 * i], twos[i], 0x33);
            ops::template add_field<2>(nibbles[2 * i + 1], twos[i], 0x33);
            twos[i] = vec{};
        }
        in_twos = 0;
        if (++in_nibbles == 5) move_nibbles();
    }
    void move_nibbles() {
        constexpr int low_bit[4] = {0, 2, 1, 3};
        for (int i = 0; i < 4; ++i) {
            vec low{}, high{};
            ops::template add_field<0>(low, nibbles[i], 0x0F);
            ops::template add_field<4>(high, nibbles[i], 0x0F);
            ops::add_byte_sums(totals[low_bit[i]], low);
            ops::add_byte_sums(totals[low_bit[i] + 4], high);
            nibbles[i] = vec{};
        }
        in_nibbles = 0;
    }
    void take(std::int64_t (&to)[8]) {
        move_twos();
        move_nibbles();
        for (int b = 0; b < 8; ++b) to[b] += 16 * ops::lane_sum(totals[b]);
    }
};

// Adds to counts those of `bytes` digits of which the zeros to sevens are
// counted in `low` and whose values sum to value_sum: the eights and nines
// follow, as c8 + c9 = bytes - (c0 + ... + c7) and 8 c8 + 9 c9 = value_sum -
// (0 c0 + ... + 7 c7).
inline void add_with_high_digits(std::int64_t (&counts)[10], const std::int64_t (&low)[8], std::int64_t bytes,
                                 std::int64_t value_sum) {
    std::int64_t low_bytes = 0;
    std::int64_t low_values = 0;
    for (int d = 0; d < 8; ++d) {
        counts[d] += low[d];
        low_bytes += low[d];
        low_values += d * low[d];
    }
    const std::int64_t high = bytes - low_bytes;
    const std::int64_t nines = value_sum - low_values - 8 * high;
    counts[8] += high - nines;
    counts[9] += nines;
}

// The template carries no target of its own: each tier's flattened caller
// compiles it inline for the tier's instructions.
template <class ops>
std::size_t tally_long(std::int64_t (&counts)[10], const unsigned char* data, std::size_t size, std::size_t i) {
    using vec = typename ops::vec;
    constexpr std::size_t quad = 4 * ops::width;
    constexpr std::size_t group = 4 * quad;
    vec ones{}, twos{}, fours{}, eights{};
    vec sums{};                 // values of the quads' bytes
    std::int64_t bits[8] = {};  // weighted bit counts taken out of the tree
    typename ops::plane_sums sixteens_sums{};
    std::int64_t quad_bytes = 0;
    for (;;) {
        if (size - i >= group) {
            // Carries waiting for their partner within the group; zero when
            // the group runs whole.
            vec fours_waiting{}, eights_waiting{};
            vec values{};  // at most 16 * 9 in a byte
            int q = 0;
#pragma GCC unroll 4
            for (; q < 4; ++q) {
                vec x[4];
                ops::load_values(x, data + i + q * quad);
                if (!ops::all_digits(x)) break;
                ops::add_values(values, x);
                ops::one_hot(x);
                vec twos_a, twos_b, fours_q;
                ops::add3(twos_a, ones, ones, x[0], x[1]);
                ops::add3(twos_b, ones, ones, x[2], x[3]);
                ops::add3(fours_q, twos, twos, twos_a, twos_b);
                if (q % 2 == 0) {
                    fours_waiting = fours_q;
                    continue;
                }
                vec eights_q;
                ops::add3(eights_q, fours, fours, fours_waiting, fours_q);
                fours_waiting = vec{};
                if (q == 1) {
                    eights_waiting = eights_q;
                    continue;
                }
                vec sixteens;
                ops::add3(sixteens, eights, eights, eights_waiting, eights_q);
                eights_waiting = vec{};
                sixteens_sums.add(sixteens);
            }
            ops::add_byte_sums(sums, values);
            quad_bytes += static_cast<std::int64_t>(q * quad);
            i += q * quad;
            if (q == 4) continue;
            ops::count_bits(bits, fours_waiting, 4);
            ops::count_bits(bits, eights_waiting, 8);
        }
        // Near the end of the data, or a quad that is not all digits.
        for (int v = 0; v < 4; ++v) {
            const unsigned len = ops::count_vector(counts, data + i, size - i);
            i += len;
            if (len < ops::width) goto done;
        }
    }
done:
    // A run that ended within the first quad put nothing in the tree.
    if (quad_bytes == 0) return i;
    sixteens_sums.take(bits);
    ops::count_bits(bits, ones, 1);
    ops::count_bits(bits, twos, 2);
    ops::count_bits(bits, fours, 4);
    ops::count_bits(bits, eights, 8);
    add_with_high_digits(counts, bits, quad_bytes, ops::lane_sum(sums));
    return i;
}

// Adds a run's digit counts, over `bytes` bytes, to p: the bytes that are
// not digits are the other bytes.
inline void add_run_counts(digit_profile& p, const std::int64_t (&counts)[10], std::size_t bytes) {
    std::int64_t digits = 0;
    for (int d = 0; d < 10; ++d) {
        p.digit_count[d] += counts[d];
        digits += counts[d];
    }
    p.other_count += static_cast<std::int64_t>(bytes) - digits;
}

// A whole run: the low gear for its first low_gear_vectors vectors, the
// exact step alone, with nothing to set up or sum at the end; then the high
// gear, `high_gear` (tally_long kept out of line: its set-up and final sums
// cost as much as a few hundred bytes of counting).
constexpr int low_gear_vectors = 16;

template <class ops, std::size_t (*high_gear)(std::int64_t (&)[10], const unsigned char*, std::size_t, std::size_t)>
std::size_t tally_run_in_gears(digit_profile& p, const unsigned char* data, std::size_t size) {
    std::int64_t counts[10] = {};
    std::size_t i = 0;
    for (int vector = 0;; ++vector) {
        if (vector == low_gear_vectors) {
            i = high_gear(counts, data, size, i);
            break;
        }
        const unsigned len = ops::count_vector(counts, data + i, size - i);
        i += len;
        if (len < ops::width) break;
    }
    add_run_counts(p, counts, i);
    return i;
}
