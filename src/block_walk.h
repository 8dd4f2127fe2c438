// The per-token loop of every tier, written once.
//
// The data is taken 64 bytes at a time. A tier supplies the block as a type
// built from the 64 bytes at p (readable thanks to the kernels' padding):
//   static constexpr int lanes    the vector width, in bytes, for judging
//                                 a group (token_group.h)
//   group                         the group its tokens are counted into:
//                                 token_group, or a tier's own with the
//                                 same functions (group_slot, slot_profile,
//                                 clear_group, clear_slot,
//                                 slot_may_overflow, and judge_group or a
//                                 flush_group of its own)
//   std::uint64_t space           bit i set when p[i] is whitespace
//   void add_counts(slot, range, from, to) const
//                                 adds the bytes from p[from] up to p[to],
//                                 whose bits are range, to the token in the
//                                 slot; in a token_group slot, the count of
//                                 digit d goes to slot[64 * d], of other
//                                 bytes to slot[640]
//   start_counts(slot, range, from, to), counts_short_tokens,
//   starts_at_tokens              optional: the same for the piece that
//                                 begins a token; true when tokens of one
//                                 or two bytes are to be counted too; true
//                                 when a block is to start at a token that
//                                 would run on past the one before
// Within a block every token, and every piece of a token that runs on from
// the block before or into the next one, is one contiguous range of bits,
// counted into the token's slot of a group (token_group.h); the group
// judges and writes up to 64 tokens at a time. A token whose slot could
// overflow in the next block (it has passed group_token_limit - 64 bytes,
// and the group says one of its counts has too), or that has reached
// walked_token_limit bytes, goes to the tier's tally_run, which counts any
// length.
//
// A tier instantiates walk_blocks from a function of its own that carries
// its target attribute and `flatten`, so that the whole loop, the block
// type and the group's vector code included, is compiled for that tier.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels.h"
#include "token_group.h"

// The run tally counts a block for less than the walk does, but handing a
// token over to it costs about as much as a few blocks: a token whose
// digits are spread stays in the group up to this many bytes.
constexpr std::size_t walked_token_limit = 384;

// Bits 0 to n - 1, for n from 0 to 64.
inline std::uint64_t low_bits(unsigned n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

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
    static constexpr int lanes = 16;
    using group = token_group;
    const unsigned char* p;
    std::uint64_t space;
    explicit bytewise_block(const unsigned char* at) : p(at), space(space_mask(at)) {}
    void add_counts(unsigned char* slot, std::uint64_t, unsigned from, unsigned to) const {
        add_counts_bytewise(slot, p, from, to);
    }
};

// A piece that begins a token goes into its empty slot through the block's
// start_counts when it has one (a block that notes where a token starts),
// or else through add_counts.
template <class block, class slot>
inline void start_counts(const block& b, slot s, std::uint64_t range, unsigned from, unsigned to) {
    if constexpr (requires { b.start_counts(s, range, from, to); })
        b.start_counts(s, range, from, to);
    else
        b.add_counts(s, range, from, to);
}

// Whether tokens of one or two bytes are left out of the group's counts (a
// block may say it counts them: for a block that only notes where tokens
// are, the test costs more than the counting it saves).
template <class block>
constexpr bool skips_short_tokens() {
    if constexpr (requires { block::counts_short_tokens; })
        return !block::counts_short_tokens;
    else
        return true;
}

// Whether a token that runs on past a block is left for the next block,
// which then starts with it (read twice in part), rather than carried over
// from block to block: for a block whose whitespace mask is cheap next to
// carrying a token over.
template <class block>
constexpr bool starts_blocks_at_tokens() {
    if constexpr (requires { block::starts_at_tokens; })
        return block::starts_at_tokens;
    else
        return false;
}

template <class block, std::size_t (*tally_run)(digit_profile&, const unsigned char*, std::size_t)>
inline chunk_progress walk_blocks(const unsigned char* data, std::size_t size, std::int64_t k, std::uint64_t limit,
                                  output_writer& w, digit_profile& open) {
    chunk_progress progress;
    if (limit == 0) return progress;
    typename block::group g;
    clear_group(g);
    unsigned filled = 0;    // finished tokens in the group
    std::size_t done = 0;   // just past the last token whose block is written
    bool inside = false;    // a token runs on from the previous block
    std::size_t start = 0;  // where that token began
    // How many tokens the group takes before it is written: all it holds,
    // or fewer when the limit comes first.
    auto group_room = [&]() {
        const std::uint64_t room = limit - progress.tokens;
        return room < group_tokens ? static_cast<unsigned>(room) : group_tokens;
    };
    unsigned room = group_room();

    // Writes the group. False when the output failed; progress then says
    // how far the written blocks go.
    auto flush = [&]() {
        unsigned pending = filled;
        std::size_t last_end = pending > 0 ? g.end[pending - 1] : done;
        unsigned written = flush_group<block::lanes>(g, pending, k, w);
        filled = 0;
        progress.tokens += written;
        if (written < pending) {
            progress.consumed = written > 0 ? g.end[written - 1] : done;
            return false;
        }
        done = last_end;
        if (progress.tokens < limit) room = group_room();
        return true;
    };
    // Closes the token in the next slot, ended by whitespace just before
    // `after`. False when the walk must stop: the limit is reached or the
    // output failed.
    auto close_token = [&](std::size_t after) {
        g.end[filled++] = after;
        if (filled < room) return true;
        if (!flush()) return false;
        if (progress.tokens < limit) return true;
        progress.consumed = done;
        return false;
    };
    // Hands the unfinished token in the next slot over as the open token.
    auto hand_over = [&]() {
        digit_profile p = slot_profile(g, filled);
        if (!flush()) return;
        open = p;
        progress.open = true;
        progress.consumed = size;
    };

    std::size_t p = 0;
    while (p < size) {
        if (inside && p - start > group_token_limit - 64 && (p - start >= walked_token_limit || slot_may_overflow(g, filled))) {
            // A long token: the tier's run tally takes it from here.
            digit_profile run = slot_profile(g, filled);
            if (!flush()) return progress;
            std::size_t q = p + tally_run(run, data + p, size - p);
            if (q == size) {
                open = run;
                progress.open = true;
                progress.consumed = size;
                return progress;
            }
            if (!make_room(w)) {
                progress.consumed = done;
                return progress;
            }
            finish_token(run, k, w);
            ++progress.tokens;
            done = q + 1;
            inside = false;
            if (progress.tokens == limit) {
                progress.consumed = done;
                return progress;
            }
            room = group_room();
            p = q + 1;
            continue;
        }

        const block b(data + p);
        const std::size_t left = size - p;
        const unsigned last = left < 64 ? static_cast<unsigned>(left) : 64;  // bytes of the block in the data
        const std::uint64_t in_data = low_bits(last);
        // A token ends at whitespace, or runs to the end of the data.
        const std::uint64_t ends = b.space | ~in_data;
        const std::uint64_t tokens = ~ends;
        const std::uint64_t before = (tokens << 1) | std::uint64_t{inside};  // bit i: byte i - 1 is a token's
        // Where tokens start, and the whitespace bytes that end them: they
        // take turns, so the n-th start goes with the n-th end, and a start
        // left over is a token that runs on past the block.
        std::uint64_t starts = tokens & ~before;
        std::uint64_t closed = b.space & in_data & before;
        if (inside) {
            // The piece of the token that runs on from the previous block.
            unsigned e = ends != 0 ? static_cast<unsigned>(__builtin_ctzll(ends)) : 64;
            if (e > 0) b.add_counts(group_slot(g, filled), low_bits(e), 0, e);
            if (p + e >= size) {  // the data ends inside it
                hand_over();
                return progress;
            }
            if (e == 64) {
                p += 64;
                continue;
            }
            inside = false;
            closed &= closed - 1;
            if (!close_token(p + e + 1)) return progress;
        }
        while (closed != 0) {
            const unsigned s = static_cast<unsigned>(__builtin_ctzll(starts));
            const unsigned e = static_cast<unsigned>(__builtin_ctzll(closed));
            starts &= starts - 1;
            closed &= closed - 1;
            // A token of one or two bytes, ended by whitespace, uses at most
            // two digits and is rejected whatever they are: its slot can
            // stay empty, which judges the same.
            if (!skips_short_tokens<block>() || e - s > 2)
                start_counts(b, group_slot(g, filled), (~std::uint64_t{0} << s) & ((std::uint64_t{1} << e) - 1), s,
                             e);
            if (!close_token(p + e + 1)) return progress;
        }
        if (starts != 0) {
            // The last token runs on into the next block or to the end of
            // the data.
            const unsigned s = static_cast<unsigned>(__builtin_ctzll(starts));
            if (starts_blocks_at_tokens<block>() && s > 0 && p + last < size) {
                // The next block starts with it, so that it is taken whole
                // there; only a token that fills a whole block is carried
                // over.
                p += s;
                continue;
            }
            start_counts(b, group_slot(g, filled), (~std::uint64_t{0} << s) & in_data, s, last);
            if (p + last >= size) {  // the data ends inside the token
                hand_over();
                return progress;
            }
            inside = true;
            start = p + s;
        }
        p += 64;
    }
    if (flush()) progress.consumed = size;
    return progress;
}
