// The result lines of sixteen tokens at a time, built in the byte lanes of
// 16-byte vectors from their figures, one token per lane; written once for
// the tiers that have a 16-entry byte table lookup (NEON's TBL, x86's
// PSHUFB) and compiled for each tier's instructions.
//
// A tier supplies its lookups as a type with four static functions:
//   lane16 lookup(lane16 table, lane16 index)
//                      table[index], for index 0-15
//   lane16 lookup_over(lane16 frame, lane16 table, lane16 index)
//                      table[index] where index is 0-15, the frame's byte
//                      where it is 0xFF
//   lane16 tenths(lane16 v)
//                      v / 10 in every lane (below 256)
//   bool any(lane16 v) true when some lane is not zero
#pragma once

#include <cstdint>
#include <cstring>

#include "kernels/token_group.h"

typedef unsigned char lane16 __attribute__((vector_size(16)));

inline lane16 splat16(unsigned char c) { return lane16{} + c; }
inline lane16 load16(const unsigned char* p) {
    lane16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store16(unsigned char* p, lane16 v) { std::memcpy(p, &v, sizeof v); }

// 0xFF in the first n lanes (n at most 16), 0 in the others.
inline lane16 first_lanes(unsigned n) {
    static constexpr unsigned char lane_numbers[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    return reinterpret_cast<lane16>(load16(lane_numbers) < splat16(static_cast<unsigned char>(n)));
}

// The figures of sixteen tokens, one per lane: accepted (0xFF or 0), how
// many digits they use, the largest count and the smallest that is not
// zero.
struct lane_figures {
    lane16 accepted, distinct, high, low;
};

// The variable bytes of two tokens go into a 16-byte row, eight each:
//   0 distinct, 1-3 the largest count's three decimal digits, 4-6 the
//   smallest count's three, 7 unused
// and a table lookup picks the line out of the row by the token's shape,
// over a frame that holds the line's other characters: 3 * (digits of the
// largest count - 1) + (digits of the smallest - 1) for an accepted token,
// 9 for a rejected one ("-1\n"), 15 for a lane with no token (nothing).
constexpr int rejected_shape = 9;
constexpr int no_token_shape = 15;
struct line_shape_table {
    unsigned char index[2][16][16];  // for the token in the row's first half, and in its second
    unsigned char frame[16][16];     // zero where the row gives the byte
    unsigned char length[16];
};
constexpr line_shape_table make_line_shapes() {
    line_shape_table t{};
    for (auto& half : t.index)
        for (auto& row : half)
            for (auto& i : row) i = 0xFF;
    // A byte of the row (0-7), or a character of the frame.
    auto shape = [&](int s, const int* bytes, int n) {
        for (int i = 0; i < n; ++i) {
            if (bytes[i] < 8) {
                t.index[0][s][i] = static_cast<unsigned char>(bytes[i]);
                t.index[1][s][i] = static_cast<unsigned char>(8 + bytes[i]);
            } else {
                t.frame[s][i] = static_cast<unsigned char>(bytes[i]);
            }
        }
        t.length[s] = static_cast<unsigned char>(n);
    };
    for (int high = 1; high <= 3; ++high)
        for (int low = 1; low <= 3; ++low) {
            int bytes[16] = {0, ' '};
            int n = 2;
            for (int i = 4 - high; i <= 3; ++i) bytes[n++] = i;
            bytes[n++] = ' ';
            for (int i = 7 - low; i <= 6; ++i) bytes[n++] = i;
            bytes[n++] = '\n';
            bytes[n++] = '1';
            bytes[n++] = '\n';
            shape(3 * (high - 1) + (low - 1), bytes, n);
        }
    const int reject[] = {'-', '1', '\n'};
    shape(rejected_shape, reject, 3);
    return t;
}
alignas(16) inline constexpr line_shape_table line_shapes = make_line_shapes();

// The decimal digits of v, as characters, and how many more than one it
// has, negated (0, -1 or -2 in each lane).
struct lane_decimal {
    lane16 hundreds, tens, ones, more;
};

template <class ops>
inline lane_decimal decimal_of(lane16 v) {
    const lane16 ten = splat16(10);
    const lane16 zero_char = splat16('0');
    const lane16 above_99 = reinterpret_cast<lane16>(v >= splat16(100));
    const lane16 hundreds = lane16{} - (above_99 + reinterpret_cast<lane16>(v >= splat16(200)));
    const lane16 q = ops::tenths(v);
    lane_decimal d;
    d.ones = v - q * ten + zero_char;
    d.tens = q - hundreds * ten + zero_char;
    d.hundreds = hundreds + zero_char;
    d.more = reinterpret_cast<lane16>(v >= ten) + above_99;
    return d;
}

// The same for v below 100 (above, the tens digit is not one), with a
// hundreds digit of 0: more is 0 or -1.
template <class ops>
inline lane_decimal two_digits_of(lane16 v) {
    const lane16 ten = splat16(10);
    const lane16 zero_char = splat16('0');
    const lane16 q = ops::tenths(v);
    lane_decimal d;
    d.ones = v - q * ten + zero_char;
    d.tens = q + zero_char;
    d.hundreds = zero_char;
    d.more = reinterpret_cast<lane16>(v >= ten);
    return d;
}

// Interleaving the lanes of two vectors, low halves and high halves, in
// elements of 1, 2 and 4 bytes.
inline lane16 zip_low8(lane16 a, lane16 b) {
    return __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}
inline lane16 zip_high8(lane16 a, lane16 b) {
    return __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
}
typedef std::uint16_t lane8x16 __attribute__((vector_size(16)));
typedef std::uint32_t lane4x32 __attribute__((vector_size(16)));
inline lane16 zip_low16(lane16 a, lane16 b) {
    return reinterpret_cast<lane16>(__builtin_shufflevector(reinterpret_cast<lane8x16>(a), reinterpret_cast<lane8x16>(b),
                                                            0, 8, 1, 9, 2, 10, 3, 11));
}
inline lane16 zip_high16(lane16 a, lane16 b) {
    return reinterpret_cast<lane16>(__builtin_shufflevector(reinterpret_cast<lane8x16>(a), reinterpret_cast<lane8x16>(b),
                                                            4, 12, 5, 13, 6, 14, 7, 15));
}
inline lane16 zip_low32(lane16 a, lane16 b) {
    return reinterpret_cast<lane16>(
        __builtin_shufflevector(reinterpret_cast<lane4x32>(a), reinterpret_cast<lane4x32>(b), 0, 4, 1, 5));
}
inline lane16 zip_high32(lane16 a, lane16 b) {
    return reinterpret_cast<lane16>(
        __builtin_shufflevector(reinterpret_cast<lane4x32>(a), reinterpret_cast<lane4x32>(b), 2, 6, 3, 7));
}

// v moved up by n lanes, zeros below.
template <int n>
inline lane16 lanes_up(lane16 v) {
    const lane16 zero{};
    return __builtin_shufflevector(zero, v, 16 - n, 17 - n, 18 - n, 19 - n, 20 - n, 21 - n, 22 - n, 23 - n, 24 - n,
                                   25 - n, 26 - n, 27 - n, 28 - n, 29 - n, 30 - n, 31 - n);
}

// Writes the lines of the tokens in the lanes set in `present` at out;
// returns the end. Stores 16 bytes for every lane, so needs 16 * 16 bytes
// of room. Rounds whose accepted tokens cannot have a smallest count of
// 100 or more (NEON's and SVE2's, whose spans are at most 48 bytes) say so
// with low_below_100, which saves working out its hundreds.
template <class ops, bool low_below_100>
inline char* put_lines(char* out, const lane_figures& f, lane16 present) {
    static_assert(!low_below_100 || group_token_limit / 3 < 100, "an accepted token's smallest count has two digits");
    const lane_decimal high = decimal_of<ops>(f.high);
    const lane_decimal low = low_below_100 ? two_digits_of<ops>(f.low) : decimal_of<ops>(f.low);
    const lane16 distinct = f.distinct + splat16('0');
    // The shape: -(3 * more of high + more of low), rejected_shape when
    // rejected, no_token_shape when no token.
    lane16 shape = lane16{} - (low.more + high.more + high.more + high.more);
    shape = (shape & f.accepted) | (splat16(rejected_shape) & ~f.accepted);
    shape |= splat16(no_token_shape) & ~present;
    // The rows, in registers: the bytes are interleaved into four bytes per
    // token for each half of its eight, and the halves into eight.
    const lane16 h0 = zip_low8(distinct, high.hundreds), h1 = zip_high8(distinct, high.hundreds);
    const lane16 t0 = zip_low8(high.tens, high.ones), t1 = zip_high8(high.tens, high.ones);
    const lane16 l0 = zip_low8(low.hundreds, low.tens), l1 = zip_high8(low.hundreds, low.tens);
    const lane16 o0 = zip_low8(low.ones, lane16{}), o1 = zip_high8(low.ones, lane16{});
    const lane16 first[4] = {zip_low16(h0, t0), zip_high16(h0, t0), zip_low16(h1, t1), zip_high16(h1, t1)};
    const lane16 second[4] = {zip_low16(l0, o0), zip_high16(l0, o0), zip_low16(l1, o1), zip_high16(l1, o1)};
    // Where each line goes: the lengths of the lines before it, summed in
    // lanes (at most 15 * 12 bytes).
    const lane16 length = ops::lookup(load16(line_shapes.length), shape);
    lane16 through = length + lanes_up<1>(length);
    through += lanes_up<2>(through);
    through += lanes_up<4>(through);
    through += lanes_up<8>(through);
    alignas(16) unsigned char at[16];
    alignas(16) unsigned char index_at[16];  // 16 * shape: the shape's row of line_shapes.index
    store16(at, through - length);
    store16(index_at, shape << 4);
    unsigned char* const line = reinterpret_cast<unsigned char*>(out);
    // The tables as bytes, so that 16 * shape is an offset into them.
    const unsigned char* const frames = reinterpret_cast<const unsigned char*>(line_shapes.frame);
    auto put = [&](int t, lane16 row) {
        const unsigned char* const shape_at = reinterpret_cast<const unsigned char*>(line_shapes.index[t & 1]) + index_at[t];
        store16(line + at[t], ops::lookup_over(load16(frames + index_at[t]), row, load16(shape_at)));
    };
    // In order: each store runs past its line, over where the next line
    // goes.
    for (int q = 0; q < 4; ++q) {
        const lane16 even = zip_low32(first[q], second[q]);
        const lane16 odd = zip_high32(first[q], second[q]);
        put(4 * q, even);
        put(4 * q + 1, even);
        put(4 * q + 2, odd);
        put(4 * q + 3, odd);
    }
    return out + through[15];
}

// The blocks of the first `tokens` (1 to 16) lanes at out; returns the
// end. A part with nothing accepted is one copy of "-1" lines.
template <class ops, bool low_below_100>
inline char* put_part(char* out, const lane_figures& f, unsigned tokens) {
    const lane16 present = first_lanes(tokens);
    if (ops::any(f.accepted & present)) return put_lines<ops, low_below_100>(out, f, present);
    std::memcpy(out, reject_lines, 48);
    return out + 3 * tokens;
}
