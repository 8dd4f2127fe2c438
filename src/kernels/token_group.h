// A group of up to 64 finished tokens, judged together and then written.
//
// The block walk (block_walk.h) counts each token's digits into a slot of
// the group, one byte counter per digit; it hands a token over to the run
// tally before any counter could pass 255. When the group is full, or the
// walk has to stop, the figures of all its tokens are worked out at once,
// one token per byte lane of 64-byte vectors (the same code for every tier,
// compiled for each tier's instructions), and the result blocks are written
// in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "digit_profile.h"
#include "output_writer.h"

constexpr unsigned group_tokens = 64;

// The most a group counter holds. A token no longer than this fits
// whatever its bytes; a longer one fits while each of its counts does.
constexpr std::size_t group_token_limit = 255;

struct token_group {
    // count[d][t]: digit d in token t; count[10][t]: bytes of token t that
    // are not digits. Slot t is the column count[.][t]: adding to it at
    // &count[0][t] with a stride of group_tokens.
    alignas(64) unsigned char count[11][group_tokens];
    std::size_t end[group_tokens];  // just past the whitespace byte that ended token t
};
// How many tokens of a group are finished is kept by its user, apart from
// the group: stores into the counters could otherwise change it, as far as
// the compiler knows, and it would be reloaded after every one.

inline void clear_group(token_group& g) { std::memset(g.count, 0, sizeof g.count); }

// Empties slot t alone: when no token of the group is finished, only the
// first slot can hold counts (of a token still going on).
inline void clear_slot(token_group& g, unsigned t) {
    for (int c = 0; c < 11; ++c) g.count[c][t] = 0;
}

inline unsigned char* group_slot(token_group& g, unsigned t) { return &g.count[0][t]; }

// Whether another block of 64 bytes could take a counter of slot t past
// group_token_limit: true when one is above group_token_limit - 64.
inline bool slot_may_overflow(const token_group& g, unsigned t) {
    unsigned char most = 0;
    for (const auto& row : g.count) most = row[t] > most ? row[t] : most;
    return most > group_token_limit - 64;
}

// The counts in slot t, as a profile.
inline digit_profile slot_profile(const token_group& g, unsigned t) {
    digit_profile p;
    for (int d = 0; d < 10; ++d) p.digit_count[d] = g.count[d][t];
    p.other_count = g.count[10][t];
    return p;
}

// The figures of the group's tokens, worked out sixteen tokens at a time
// in the byte lanes of a 16-byte vector, which every tier's instructions
// handle natively. Unsigned comparisons go through signed ones on values
// with the top bit flipped, which every instruction set has.
constexpr unsigned group_lanes = 16;
typedef unsigned char group_lanes_u __attribute__((vector_size(group_lanes)));
typedef signed char group_lanes_s __attribute__((vector_size(group_lanes)));

struct group_figures {
    alignas(64) unsigned char accepted[group_tokens];  // 0xFF or 0
    alignas(64) unsigned char distinct[group_tokens];
    alignas(64) unsigned char high[group_tokens];  // the largest count
    alignas(64) unsigned char low[group_tokens];   // the smallest count that is not zero
};

// The spread limit for byte lanes: counts are below 256, so a limit above
// 255 never rejects, and a negative one (which rejects every token) is
// applied apart.
inline unsigned char lane_spread_limit(std::int64_t k) {
    return static_cast<unsigned char>(k > 255 ? 255 : k < 0 ? 0 : k);
}

// Reads the counters and empties them for the next group as it goes: the
// zero stores ride along with the loads, where a separate clearing of the
// 704 bytes costs a string store's start-up.
inline void judge_group(token_group& g, std::int64_t k, group_figures& f) {
    typedef group_lanes_u lanes;
    typedef group_lanes_s signed_lanes;
    const lanes zero = {};
    const lanes flip = zero + static_cast<unsigned char>(0x80);
    lanes limit;
    std::memset(&limit, lane_spread_limit(k), sizeof limit);
    const lanes three = zero + static_cast<unsigned char>(3);
    const lanes six = zero + static_cast<unsigned char>(6);
    for (unsigned part = 0; part < group_tokens; part += group_lanes) {
        lanes distinct = zero;
        lanes high = zero;
        lanes low = ~zero;
        for (int d = 0; d < 10; ++d) {
            lanes c;
            std::memcpy(&c, g.count[d] + part, group_lanes);
            std::memcpy(g.count[d] + part, &zero, group_lanes);
            lanes used = reinterpret_cast<lanes>(c != zero);  // 0xFF where the digit occurs
            distinct -= used;
            lanes up = reinterpret_cast<lanes>(reinterpret_cast<signed_lanes>(c ^ flip) >
                                               reinterpret_cast<signed_lanes>(high ^ flip));
            high = (c & up) | (high & ~up);
            lanes seen = c | ~used;  // 255 where the digit does not occur
            lanes down = reinterpret_cast<lanes>(reinterpret_cast<signed_lanes>(seen ^ flip) <
                                                 reinterpret_cast<signed_lanes>(low ^ flip));
            low = (seen & down) | (low & ~down);
        }
        lanes other;
        std::memcpy(&other, g.count[10] + part, group_lanes);
        std::memcpy(g.count[10] + part, &zero, group_lanes);
        // distinct is at most 10: a signed comparison will do.
        signed_lanes d = reinterpret_cast<signed_lanes>(distinct);
        lanes spread_ok = reinterpret_cast<lanes>(reinterpret_cast<signed_lanes>((high - low) ^ flip) <=
                                                  reinterpret_cast<signed_lanes>(limit ^ flip));
        lanes accepted = reinterpret_cast<lanes>(other == zero) &
                         reinterpret_cast<lanes>(d >= reinterpret_cast<signed_lanes>(three)) &
                         reinterpret_cast<lanes>(d <= reinterpret_cast<signed_lanes>(six)) & spread_ok;
        if (k < 0) accepted = zero;
        std::memcpy(f.accepted + part, &accepted, group_lanes);
        std::memcpy(f.distinct + part, &distinct, group_lanes);
        std::memcpy(f.high + part, &high, group_lanes);
        std::memcpy(f.low + part, &low, group_lanes);
    }
}

// A group's worth of reject lines, laid down in bulk when no token of a
// group is accepted.
inline constexpr char reject_lines[3 * group_tokens + 1] =
    "-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n"
    "-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n"
    "-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n"
    "-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n";

// Whether the writer takes a whole group's blocks with no further check:
// room for any group (and the slack that put_small_block and the bulk
// rejects write past the end), and no failed write.
inline bool room_for_group(const output_writer& w) {
    return w.error == 0 && w.buffer.size() - w.used >= 16 * std::size_t{group_tokens} + 64;
}

// The blocks of tokens from..size - 1 of a group from their figures, each
// after making room for it. Returns how far it got: size, or the first
// token whose block the failed output did not take.
inline unsigned put_figures(const group_figures& f, unsigned from, unsigned size, output_writer& w) {
    for (; from < size; ++from) {
        if (!make_room(w)) break;
        put_block(w, f.accepted[from] != 0, f.distinct[from], f.high[from], f.low[from]);
    }
    return from;
}

// Judges the group's first `size` tokens, puts their result blocks into
// the writer, and empties the group. Returns how many blocks were put:
// fewer than size when the output failed.
inline unsigned put_group(token_group& g, unsigned size, std::int64_t k, output_writer& w) {
    if (size == 0) {
        clear_slot(g, 0);
        return 0;
    }
    group_figures f;
    judge_group(g, k, f);
    unsigned written = 0;
    // With room for any whole group, the blocks go in through a pointer of
    // our own: stores through it cannot change the writer's fields, so
    // nothing is reloaded between blocks.
    if (room_for_group(w)) {
        char* const base = w.buffer.data();
        char* out = base + w.used;
        unsigned char any = 0;
        for (unsigned t = 0; t < group_tokens; ++t) any |= f.accepted[t];
        if (any == 0) {
            // Nothing accepted: the lines are all "-1", laid down in bulk.
            std::memcpy(out, reject_lines, 3 * group_tokens);
            out += 3 * size;
        } else {
            for (unsigned t = 0; t < size; ++t)
                out = put_small_block(out, f.accepted[t] != 0, f.distinct[t], f.high[t], f.low[t]);
        }
        w.used = static_cast<std::size_t>(out - base);
        written = size;
    }
    return put_figures(f, written, size, w);
}
