// The per-token loop of the tiers that count a token's bytes as they walk
// past them (scalar and SSE2), written once.
//
// The data is taken a block of 64 bytes at a time. Within a block every
// token, and every piece of a token that runs on from the block before or
// into the next one, is one contiguous range of bits, counted into the
// token's slot of a group; the group is judged and put into the writer up
// to 64 tokens at a time. A token whose slot could overflow in the next
// block (it has passed group_token_limit - 64 bytes, and the group says one
// of its counts has too), or that has reached walked_token_limit bytes, is
// handed over to the tier's run tally, which counts any length.
//
// A tier brings the whitespace mask of a block and its run tally, and
// instantiates walk_blocks from a function of its own that carries its
// target attribute and `flatten`, so that the whole loop, the group's
// vector code included, is compiled for that tier.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "kernels/token_group.h"

// The run tally counts a block for less than the walk does, but handing a
// token over to it costs about as much as a few blocks: a token whose
// digits are spread stays in the group up to this many bytes.
constexpr std::size_t walked_token_limit = 384;

// Byte-at-a-time counting, for tiers without a population count: the
// bytes p[from] to p[to - 1] are summed as one-byte fields of two words,
// digits 0-7 in the first and 8, 9 and the other bytes in the second, and
// added to a slot; a run is at most 64 bytes, so no field overflows.
struct byte_fields {
    std::uint64_t low[256];
    std::uint64_t high[256];
};
constexpr byte_fields make_byte_fields() {
    byte_fields t{};
    for (int b = 0; b < 256; ++b) {
        if (b >= '0' && b <= '7')
            t.low[b] = std::uint64_t{1} << (8 * (b - '0'));
        else if (b >= '8' && b <= '9')
            t.high[b] = std::uint64_t{1} << (8 * (b - '8'));
        else
            t.high[b] = std::uint64_t{1} << 16;
    }
    return t;
}
inline constexpr byte_fields byte_field_table = make_byte_fields();

inline void add_counts_bytewise(unsigned char* slot, const unsigned char* p, unsigned from, unsigned to) {
    std::uint64_t low = 0, high = 0;
    for (unsigned i = from; i < to; ++i) {
        low += byte_field_table.low[p[i]];
        high += byte_field_table.high[p[i]];
    }
    for (int d = 0; d < 8; ++d) slot[group_tokens * d] += static_cast<unsigned char>(low >> (8 * d));
    for (int d = 0; d < 3; ++d) slot[group_tokens * (8 + d)] += static_cast<unsigned char>(high >> (8 * d));
}

// Where the walk stands. progress.consumed is always just past the last
// token whose line is written (the whole data, once a token is left open).
// The group is the walk's caller's: kept out of the record, whose fields
// then live in registers.
struct block_walk {
    token_group& g;
    std::int64_t k;
    std::uint64_t limit;
    output_writer& w;
    chunk_progress progress{};
    unsigned filled = 0;    // finished tokens in the group
    unsigned room = 0;      // how many it takes before it is put
    bool inside = false;    // a token runs on from the block before
    std::size_t start = 0;  // where that token began
};

// How many tokens the group takes before it is put: all it holds, or fewer
// when the limit comes first.
inline unsigned group_room(const block_walk& s) {
    const std::uint64_t left = s.limit - s.progress.tokens;
    return left < group_tokens ? static_cast<unsigned>(left) : group_tokens;
}

// Judges the group and puts the result blocks of its finished tokens into
// the writer, emptying it. False when the output failed.
inline bool put_finished(block_walk& s) {
    const unsigned pending = s.filled;
    const unsigned written = put_group(s.g, pending, s.k, s.w);
    s.filled = 0;
    s.progress.tokens += written;
    if (written > 0) s.progress.consumed = s.g.end[written - 1];
    if (written < pending) return false;
    if (s.progress.tokens < s.limit) s.room = group_room(s);
    return true;
}

// Closes the token in the next slot, ended by whitespace just before
// `after`. False when the walk must stop: the limit is reached or the
// output failed.
inline bool close_token(block_walk& s, std::size_t after) {
    s.g.end[s.filled++] = after;
    if (s.filled < s.room) return true;
    return put_finished(s) && s.progress.tokens < s.limit;
}

// The data ends inside the token in the next slot: the finished tokens are
// put and its counts left open, for the next data to go on with.
inline void leave_open(block_walk& s, std::size_t size, digit_profile& open) {
    const digit_profile counts = slot_profile(s.g, s.filled);
    if (put_finished(s)) leave_token_open(counts, size, s.progress, open);
}

// Whether the token running on from the block before has grown long enough
// to be handed over to the run tally at p.
inline bool long_token_at(const block_walk& s, std::size_t p) {
    const std::size_t length = p - s.start;
    return s.inside && length > group_token_limit - 64 &&
           (length >= walked_token_limit || slot_may_overflow(s.g, s.filled));
}

// The block at p: its tokens counted and closed, and p moved on to where
// the next block starts. False when the walk stops: the data ends inside a
// token, the limit is reached or the output failed.
template <std::uint64_t (*space_mask)(const unsigned char*)>
inline bool walk_block(block_walk& s, const unsigned char* data, std::size_t size, std::size_t& p,
                       digit_profile& open) {
    const unsigned char* const bytes = data + p;
    const std::uint64_t space = space_mask(bytes);
    const std::size_t left = size - p;
    const unsigned last = left < 64 ? static_cast<unsigned>(left) : 64;  // bytes of the block in the data
    const std::uint64_t in_data = low_bits(last);
    // A token ends at whitespace, or runs to the end of the data.
    const std::uint64_t ends = space | ~in_data;
    const std::uint64_t tokens = ~ends;
    const std::uint64_t before = (tokens << 1) | std::uint64_t{s.inside};  // bit i: byte i - 1 is a token's
    // Where tokens start, and the whitespace bytes that end them: they take
    // turns, so the n-th start goes with the n-th end, and a start left
    // over is a token that runs on past the block.
    std::uint64_t starts = tokens & ~before;
    std::uint64_t closed = space & in_data & before;
    if (s.inside) {
        // The piece of the token that runs on from the block before.
        const unsigned e = ends != 0 ? static_cast<unsigned>(__builtin_ctzll(ends)) : 64;
        if (e > 0) add_counts_bytewise(group_slot(s.g, s.filled), bytes, 0, e);
        if (p + e >= size) {
            leave_open(s, size, open);
            return false;
        }
        if (e == 64) {
            p += 64;
            return true;
        }
        s.inside = false;
        closed &= closed - 1;
        if (!close_token(s, p + e + 1)) return false;
    }
    while (closed != 0) {
        const unsigned from = static_cast<unsigned>(__builtin_ctzll(starts));
        const unsigned to = static_cast<unsigned>(__builtin_ctzll(closed));
        starts &= starts - 1;
        closed &= closed - 1;
        // A token of one or two bytes, ended by whitespace, uses at most two
        // digits and is rejected whatever they are: its slot can stay empty,
        // which judges the same. (to is below 64: a plain shift will do.)
        if (to - from > 2) add_counts_bytewise(group_slot(s.g, s.filled), bytes, from, to);
        if (!close_token(s, p + to + 1)) return false;
    }
    if (starts == 0) {
        p += 64;
        return true;
    }
    // The last token runs on into the next block or to the end of the data.
    const unsigned from = static_cast<unsigned>(__builtin_ctzll(starts));
    add_counts_bytewise(group_slot(s.g, s.filled), bytes, from, last);
    if (p + last >= size) {
        leave_open(s, size, open);
        return false;
    }
    s.inside = true;
    s.start = p + from;
    p += 64;
    return true;
}

// classify_chunk (kernels.h) for a tier's whitespace mask of a block and
// run tally.
template <std::uint64_t (*space_mask)(const unsigned char*),
          std::size_t (*tally_run)(digit_profile&, const unsigned char*, std::size_t)>
inline chunk_progress walk_blocks(const unsigned char* data, std::size_t size, std::int64_t k, std::uint64_t limit,
                                  output_writer& w, digit_profile& open) {
    if (limit == 0) return {};
    token_group g;
    clear_group(g);
    block_walk s{g, k, limit, w};
    s.room = group_room(s);
    std::size_t p = 0;
    while (p < size) {
        if (long_token_at(s, p)) {
            digit_profile run = slot_profile(s.g, s.filled);
            if (!put_finished(s) || !hand_over<tally_run>(run, data, p, size, k, limit, w, s.progress, open))
                return s.progress;
            s.inside = false;
            s.room = group_room(s);
            p = s.progress.consumed;
            continue;
        }
        if (!walk_block<space_mask>(s, data, size, p, open)) return s.progress;
    }
    if (put_finished(s)) s.progress.consumed = size;
    return s.progress;
}
