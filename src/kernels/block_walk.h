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
// What a tier brings is spelt out by the concepts token_slots (its group)
// and token_block (its block), below. A tier instantiates walk_blocks from
// a function of its own that carries its target attribute and `flatten`,
// so that the whole loop, the block type and the group's vector code
// included, is compiled for that tier.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "kernels/token_group.h"

// The run tally counts a block for less than the walk does, but handing a
// token over to it costs about as much as a few blocks: a token whose
// digits are spread stays in the group up to this many bytes.
constexpr std::size_t walked_token_limit = 384;

// Byte-at-a-time counting for tiers without a population count: the bytes
// of p whose bits are in range (a contiguous run) are summed as one-byte
// fields of two words, digits 0-7 in the first and 8, 9 and the other
// bytes in the second; a run is at most 64 bytes, so no field overflows.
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

// The block of the tiers that count digits a byte at a time (scalar,
// SSE2): only the whitespace mask of the 64 bytes is the tier's own.
template <std::uint64_t (*space_mask)(const unsigned char*)>
struct bytewise_block {
    using group = token_group;
    const unsigned char* p;
    std::uint64_t space;
    explicit bytewise_block(const unsigned char* at) : p(at), space(space_mask(at)) {}
    void add_counts(unsigned char* slot, std::uint64_t, unsigned from, unsigned to) const {
        add_counts_bytewise(slot, p, from, to);
    }
    static unsigned put_group(token_group& g, unsigned size, std::int64_t k, output_writer& w) {
        return ::put_group(g, size, k, w);
    }
};

// A tier's group: up to group_tokens slots, each holding the counts of
// one token, and where each finished token ended.
//   clear_group(g)            empties every slot (before the first token)
//   clear_slot(g, t)          empties slot t alone
//   group_slot(g, t)          slot t, as the block's counting functions
//                             take it
//   slot_profile(g, t)        the counts in slot t
//   slot_may_overflow(g, t)   whether another block could take a count of
//                             slot t past what the slot holds (asked only
//                             past group_token_limit - 64 bytes)
//   g.end[t]                  just past the whitespace byte that ended
//                             token t
template <class group>
concept token_slots = requires(group& g, const group& held, unsigned t) {
    { clear_group(g) } -> std::same_as<void>;
    { clear_slot(g, t) } -> std::same_as<void>;
    group_slot(g, t);
    { slot_profile(held, t) } -> std::same_as<digit_profile>;
    { slot_may_overflow(held, t) } -> std::same_as<bool>;
    { g.end[t] } -> std::same_as<std::size_t&>;
};

// A tier's block: built from the 64 bytes at p (readable thanks to the
// kernels' padding).
//   group                     its group (token_slots)
//   space                     bit i set when p[i] is whitespace
//   add_counts(slot, range, from, to)
//                             adds the bytes p[from] up to p[to], whose
//                             bits are range, to the token in the slot
//                             (empty for the piece that begins a token)
//   put_group(g, size, k, w)  judges the group's first `size` tokens,
//                             puts their result blocks into the writer
//                             and empties the group; returns how many
//                             blocks went out, fewer than size when the
//                             output failed
template <class block>
concept token_block =
    token_slots<typename block::group> && std::constructible_from<block, const unsigned char*> &&
    requires(const block& b, typename block::group& g, std::uint64_t range, unsigned at, std::int64_t k,
             output_writer& w) {
        { b.space } -> std::convertible_to<std::uint64_t>;
        { b.add_counts(group_slot(g, at), range, at, at) } -> std::same_as<void>;
        { block::put_group(g, at, k, w) } -> std::same_as<unsigned>;
    };

// Where the walk stands. progress.consumed is always just past the last
// token whose line is written (the whole data, once a token is left open).
// The group is the walk's caller's: kept out of the record, whose fields
// then live in registers.
template <token_block block>
struct block_walk {
    typename block::group& g;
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
template <token_block block>
inline unsigned group_room(const block_walk<block>& s) {
    const std::uint64_t left = s.limit - s.progress.tokens;
    return left < group_tokens ? static_cast<unsigned>(left) : group_tokens;
}

// Judges the group and puts the result blocks of its finished tokens into
// the writer, emptying it. False when the output failed.
template <token_block block>
inline bool put_finished(block_walk<block>& s) {
    const unsigned pending = s.filled;
    const unsigned written = block::put_group(s.g, pending, s.k, s.w);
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
template <token_block block>
inline bool close_token(block_walk<block>& s, std::size_t after) {
    s.g.end[s.filled++] = after;
    if (s.filled < s.room) return true;
    return put_finished(s) && s.progress.tokens < s.limit;
}

// The data ends inside the token in the next slot: the finished tokens are
// put and its counts left open, for the next data to go on with.
template <token_block block>
inline void leave_open(block_walk<block>& s, std::size_t size, digit_profile& open) {
    const digit_profile counts = slot_profile(s.g, s.filled);
    if (put_finished(s)) leave_token_open(counts, size, s.progress, open);
}

// Whether the token running on from the block before has grown long enough
// to be handed over to the run tally at p.
template <token_block block>
inline bool long_token_at(const block_walk<block>& s, std::size_t p) {
    const std::size_t length = p - s.start;
    return s.inside && length > group_token_limit - 64 &&
           (length >= walked_token_limit || slot_may_overflow(s.g, s.filled));
}

// The block at p: its tokens counted and closed, and p moved on to where
// the next block starts. False when the walk stops: the data ends inside a
// token, the limit is reached or the output failed.
template <token_block block>
inline bool walk_block(block_walk<block>& s, const unsigned char* data, std::size_t size, std::size_t& p,
                       digit_profile& open) {
    const block b(data + p);
    const std::size_t left = size - p;
    const unsigned last = left < 64 ? static_cast<unsigned>(left) : 64;  // bytes of the block in the data
    const std::uint64_t in_data = low_bits(last);
    // A token ends at whitespace, or runs to the end of the data.
    const std::uint64_t ends = b.space | ~in_data;
    const std::uint64_t tokens = ~ends;
    const std::uint64_t before = (tokens << 1) | std::uint64_t{s.inside};  // bit i: byte i - 1 is a token's
    // Where tokens start, and the whitespace bytes that end them: they take
    // turns, so the n-th start goes with the n-th end, and a start left
    // over is a token that runs on past the block.
    std::uint64_t starts = tokens & ~before;
    std::uint64_t closed = b.space & in_data & before;
    if (s.inside) {
        // The piece of the token that runs on from the block before.
        const unsigned e = ends != 0 ? static_cast<unsigned>(__builtin_ctzll(ends)) : 64;
        if (e > 0) b.add_counts(group_slot(s.g, s.filled), low_bits(e), 0, e);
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
        if (to - from > 2)
            b.add_counts(group_slot(s.g, s.filled), (~std::uint64_t{0} << from) & ((std::uint64_t{1} << to) - 1),
                         from, to);
        if (!close_token(s, p + to + 1)) return false;
    }
    if (starts == 0) {
        p += 64;
        return true;
    }
    // The last token runs on into the next block or to the end of the data.
    const unsigned from = static_cast<unsigned>(__builtin_ctzll(starts));
    b.add_counts(group_slot(s.g, s.filled), (~std::uint64_t{0} << from) & in_data, from, last);
    if (p + last >= size) {
        leave_open(s, size, open);
        return false;
    }
    s.inside = true;
    s.start = p + from;
    p += 64;
    return true;
}

// classify_chunk (kernels.h) for a tier's block and run tally.
template <token_block block, std::size_t (*tally_run)(digit_profile&, const unsigned char*, std::size_t)>
inline chunk_progress walk_blocks(const unsigned char* data, std::size_t size, std::int64_t k, std::uint64_t limit,
                                  output_writer& w, digit_profile& open) {
    if (limit == 0) return {};
    typename block::group g;
    clear_group(g);
    block_walk<block> s{g, k, limit, w};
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
        if (!walk_block(s, data, size, p, open)) return s.progress;
    }
    if (put_finished(s)) s.progress.consumed = size;
    return s.progress;
}
