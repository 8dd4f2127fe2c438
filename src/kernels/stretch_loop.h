// The stretch loop of the tiers that count a stretch as a whole (AVX2,
// AVX-512BW, Ice Lake, NEON, SVE2), apart from the instructions each counts
// with: the x86 tiers take a token's counts as differences of running
// counts at token ends (x86/stretch_round.h), NEON and SVE2 count each
// token's bytes in lanes (arm/neon_stretch.h).
//
// The data is taken a stretch at a time: at most stretch_bytes, starting
// between tokens and ending just past its last whitespace byte, so that no
// count runs on from one stretch to the next; its positions and counts fit
// 16 bits and its tables about the first-level cache. A token that has gone
// on for long_token_bytes is handed over to the tier's run tally.
//
// A tier supplies a type with
//   tables                       its per-stretch tables, with the list
//                                std::uint16_t end[]: end[0] = 0, then
//                                just past each token end in the stretch
//   std::uint64_t space_mask(p)  the whitespace bytes of the 64 at p
//   stretch_scan scan(data, size, tables&)
//                                the masks and ends of a stretch (with an
//                                end_finder, below)
//   template <bool strays> stretch_rounds take_tokens(tables&, last, k, w)
//                                the lines of the tokens of ends 1 to last,
//                                built apart for stretches with stray bytes
//   std::size_t tally_run(...)   the tier's run tally
// and instantiates classify_by_counts from a function of its own that
// carries its target attribute and `flatten`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/kernels.h"
#include "kernels/token_group.h"

// The most bytes of one stretch.
constexpr std::size_t stretch_bytes = 8192;

// A token that has gone on for this many bytes is left to the run tally:
// past it, the tally counts a byte for less than the running counts do.
constexpr std::size_t long_token_bytes = 1024;

// What a stretch's scan found.
struct stretch_scan {
    unsigned ends = 0;          // token ends listed
    std::size_t long_from = 0;  // where a long token starts, when long_start
    bool long_start = false;    // the stretch was cut before a long token
    bool strays = false;        // the stretch holds a stray byte (neither digit nor whitespace)
};

// What a stretch's rounds did.
struct stretch_rounds {
    unsigned tokens = 0;   // written: those of the stretch's first ends
    bool stopped = false;  // the output failed
};

// Room for a round's lines, of at most sixteen tokens: a line is at most 12
// bytes, each is written by a store of at most 64 bytes, and the bulk
// rejects take 48; with the slack of the writers.
constexpr std::size_t round_room = 16 * 16 + 64;

// A round's lines are short lines when every accepted token's counts have
// one digit: each accepted token's line and "1" are then 8 bytes,
// "d h l\n1\n", and each rejected one's 3, which the tiers build faster
// than lines of any length.

// Makes room for a whole round's lines in the writer, flushing it when it
// has less. False when the buffer cannot take a round even empty (its
// lines then go one by one) or the output failed.
inline bool room_for_round(output_writer& w) {
    if (w.buffer.size() - w.used >= round_room) return true;
    return flush_output(w) && w.buffer.size() - w.used >= round_room;
}

// Writes `count` reject lines, at most sixteen, into room for a round.
inline void put_round_rejects(output_writer& w, unsigned count) {
    std::memcpy(w.buffer.data() + w.used, reject_lines, 48);
    w.used += 3 * count;
}

// Just past the last whitespace byte of data[from, to), or from when there
// is none.
template <class tier>
inline std::size_t past_last_space(const unsigned char* data, std::size_t from, std::size_t to) {
    std::size_t end = to;
    while (end > from) {
        const std::size_t at = end - from >= 64 ? end - 64 : from;
        const std::uint64_t space = tier::space_mask(data + at) & low_bits(static_cast<unsigned>(end - at));
        if (space != 0) return at + 64 - static_cast<unsigned>(__builtin_clzll(space));
        end = at;
    }
    return from;
}

// Where the tokens of a stretch's blocks end, and when the stretch has to stop
// for a long token: for a tier's scan, block by block.
struct end_finder {
    std::uint64_t spaced = 1;    // bit 0: the block before ended in whitespace (or there is none)
    std::size_t last_space = 0;  // just past the last whitespace byte seen

    // Whether the block at `at` (whitespace bits `space`, those in the
    // stretch `in_stretch`) lies inside a token already long_token_bytes long.
    bool long_token_at(std::size_t at, std::uint64_t space, std::uint64_t in_stretch) const {
        return (space & in_stretch) == 0 && at - last_space >= long_token_bytes;
    }
    // The whitespace bytes of the block that end a token.
    std::uint64_t ends(std::size_t at, std::uint64_t space, std::uint64_t in_stretch) {
        const std::uint64_t closed = space & ~((space << 1) | spaced) & in_stretch;
        spaced = space >> 63;
        if ((space & in_stretch) != 0)
            last_space = at + 64 - static_cast<unsigned>(__builtin_clzll(space & in_stretch));
        return closed;
    }
};

// classify_chunk (kernels.h) for the tiers that count this way: the data
// in stretches, each scanned and its tokens taken by the tier, and the long
// tokens between handed over to its run tally.
template <class tier>
inline chunk_progress classify_by_counts(const unsigned char* data, std::size_t size, std::int64_t k,
                                         std::uint64_t limit, output_writer& w, digit_profile& open) {
    chunk_progress progress;
    if (limit == 0) return progress;
    typename tier::tables t;
    std::size_t p = 0;
    while (p < size) {
        const std::size_t most = size - p < stretch_bytes ? size : p + stretch_bytes;
        const std::size_t q = past_last_space<tier>(data, p, most);
        stretch_scan s;
        if (q == p) {
            // No whitespace: a token at least a stretch long, or one that
            // the data ends inside.
            s.long_start = true;
        } else {
            s = tier::scan(data + p, q - p, t);
            if (s.ends != 0) {
                const std::uint64_t left = limit - progress.tokens;
                const unsigned last = left < s.ends ? static_cast<unsigned>(left) : s.ends;
                const stretch_rounds r = s.strays ? tier::template take_tokens<true>(t, last, k, w)
                                                  : tier::template take_tokens<false>(t, last, k, w);
                progress.tokens += r.tokens;
                if (r.tokens != 0) progress.consumed = p + t.end[r.tokens];
                if (r.stopped || progress.tokens == limit) return progress;
            }
            if (!s.long_start) {
                p = q;
                continue;
            }
        }
        digit_profile run;
        if (!hand_over<tier::tally_run>(run, data, p + s.long_from, size, k, limit, w, progress, open))
            return progress;
        p = progress.consumed;
    }
    progress.consumed = size;
    return progress;
}
