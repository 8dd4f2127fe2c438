// A group of up to 64 finished tokens, judged together and then written.
//
// The block walk (block_walk.h) counts each token's digits into a slot of
// the group, one byte counter per digit: tokens it handles are at most 255
// bytes long, so no counter can overflow. When the group is full, or the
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

// The longest token a group slot can count.
constexpr std::size_t group_token_limit = 255;

struct token_group {
    // count[d][t]: digit d in token t; count[10][t]: bytes of token t that
    // are not digits. Slot t is the column count[.][t]: adding to it at
    // &count[0][t] with a stride of group_tokens.
    alignas(64) unsigned char count[11][group_tokens];
    std::size_t end[group_tokens];  // just past the whitespace byte that ended token t
    unsigned size;                  // finished tokens in the group
};

inline void clear_group(token_group& g) {
    // Whole-vector stores: a call to memset, or a string store, costs more
    // than the 704 bytes are worth.
    typedef unsigned char row __attribute__((vector_size(16)));
    const row zero = {};
    for (auto& line : g.count)
        for (unsigned i = 0; i < group_tokens; i += 16) std::memcpy(line + i, &zero, 16);
    g.size = 0;
}

inline unsigned char* group_slot(token_group& g) { return &g.count[0][g.size]; }

// The counts of the unfinished token in the next slot, as a profile.
inline digit_profile slot_profile(const token_group& g) {
    digit_profile p;
    for (int d = 0; d < 10; ++d) p.digit_count[d] = g.count[d][g.size];
    p.other_count = g.count[10][g.size];
    return p;
}

// The figures of the group's tokens, worked out for `width` tokens at a
// time in byte lanes of a vector of that many bytes: the width a tier's
// instructions handle natively (16 or 32; wider vectors the compiler splits
// lane by lane). Unsigned comparisons go through signed ones on values with
// the top bit flipped, which every instruction set has.
template <int width>
struct token_lanes {
    typedef unsigned char u __attribute__((vector_size(width)));
    typedef signed char s __attribute__((vector_size(width)));
};

struct group_figures {
    alignas(64) unsigned char accepted[group_tokens];  // 0xFF or 0
    alignas(64) unsigned char distinct[group_tokens];
    alignas(64) unsigned char high[group_tokens];  // the largest count
    alignas(64) unsigned char low[group_tokens];   // the smallest count that is not zero
};

template <int width>
inline void judge_group(const token_group& g, std::int64_t k, group_figures& f) {
    typedef typename token_lanes<width>::u lanes;
    typedef typename token_lanes<width>::s signed_lanes;
    const lanes zero = {};
    const lanes flip = zero + static_cast<unsigned char>(0x80);
    // Counts are below 256, so a spread limit above 255 never rejects.
    lanes limit;
    std::memset(&limit, static_cast<int>(k > 255 ? 255 : k < 0 ? 0 : k), sizeof limit);
    const lanes three = zero + static_cast<unsigned char>(3);
    const lanes six = zero + static_cast<unsigned char>(6);
    for (unsigned part = 0; part < group_tokens; part += width) {
        lanes distinct = zero;
        lanes high = zero;
        lanes low = ~zero;
        for (int d = 0; d < 10; ++d) {
            lanes c;
            std::memcpy(&c, g.count[d] + part, width);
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
        std::memcpy(&other, g.count[10] + part, width);
        // distinct is at most 10: a signed comparison will do.
        signed_lanes d = reinterpret_cast<signed_lanes>(distinct);
        lanes spread_ok = reinterpret_cast<lanes>(reinterpret_cast<signed_lanes>((high - low) ^ flip) <=
                                                  reinterpret_cast<signed_lanes>(limit ^ flip));
        lanes accepted = reinterpret_cast<lanes>(other == zero) &
                         reinterpret_cast<lanes>(d >= reinterpret_cast<signed_lanes>(three)) &
                         reinterpret_cast<lanes>(d <= reinterpret_cast<signed_lanes>(six)) & spread_ok;
        if (k < 0) accepted = zero;
        std::memcpy(f.accepted + part, &accepted, width);
        std::memcpy(f.distinct + part, &distinct, width);
        std::memcpy(f.high + part, &high, width);
        std::memcpy(f.low + part, &low, width);
    }
}

// Judges and writes the group's tokens, then empties it. Returns how many
// blocks were written: fewer than g.size when the output failed.
template <int width>
inline unsigned flush_group(token_group& g, std::int64_t k, output_writer& w) {
    if (g.size == 0) {
        clear_group(g);
        return 0;
    }
    group_figures f;
    judge_group<width>(g, k, f);
    unsigned written = 0;
    for (; written < g.size; ++written) {
        if (!make_room(w)) break;
        put_block(w, f.accepted[written] != 0, f.distinct[written], f.high[written], f.low[written]);
    }
    clear_group(g);
    return written;
}
