// Token counts as differences of running counts: the part the x86 tiers
// from AVX2 up share, written once and compiled for each tier's
// instructions.
//
// Whitespace is no digit, so a token's count of digit d is C_d just past
// its end less C_d just past the end of the token before, where C_d(x) is
// how many bytes equal to d lie before x. The same holds for the bytes that
// are neither digit nor whitespace ("stray"): a token holds one when its
// stray count is not zero. Work per byte (a mask of each class per 64-byte
// block, and running counts per block) and work per token (a lookup and a
// population count per class at each end) are apart, and neither grows with
// a token's length.
//
// The data is taken a chunk at a time. A chunk starts between tokens and
// ends just past its last whitespace byte, so no count runs on from one
// chunk to the next; its positions and counts fit 16 bits and its tables
// the first-level cache. A token that has gone on for long_token_bytes goes
// to the tier's run tally, which counts long runs at the speed of the
// memory.
//
// A tier supplies a type with
//   tables                       its per-chunk tables, with the list
//                                std::uint16_t end[]: end[0] = 0, then
//                                just past each token end in the chunk
//   std::uint64_t space_mask(p)  the whitespace bytes of the 64 at p
//   chunk_scan scan(data, size, tables&)
//                                the masks, running counts and ends of a
//                                chunk (scan_blocks below, or its own)
//   chunk_rounds take(tables&, scan, take, k, w)
//                                the lines of the tokens of the first
//                                `take` ends (take_by_lookups below, or
//                                its own)
//   std::size_t tally_run(...)   the tier's run tally
// and instantiates classify_by_counts from a function of its own that
// carries its target attribute and `flatten`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "block_walk.h"
#include "kernels.h"
#include "lane_lines.h"
#include "lane_ops_x86.h"
#include "token_group.h"

// The most bytes of one chunk.
constexpr std::size_t count_chunk_bytes = 8192;

// A token that has gone on for this many bytes is left to the run tally:
// past it, the tally counts a byte for less than the running counts do.
constexpr std::size_t long_token_bytes = 1024;

// The classes counted: digits 0-9, and stray bytes.
constexpr int count_classes = 11;
constexpr int stray_class = 10;

// Room for the lines of sixteen tokens built in lanes (lane_lines.h
// stores 16 bytes for each), with the slack of the writers.
constexpr std::size_t lane_round_room = 16 * 16 + 64;

// What a chunk's scan found.
struct chunk_scan {
    unsigned ends = 0;          // token ends listed
    unsigned blocks = 0;        // 64-byte blocks whose masks are set
    std::size_t long_from = 0;  // where a long token starts, when long_start
    bool long_start = false;    // the chunk was cut before a long token
    bool strays = false;        // the chunk holds a stray byte
};

// What a chunk's rounds did.
struct chunk_rounds {
    unsigned tokens = 0;   // written: those of the chunk's first ends
    bool stopped = false;  // the output failed
};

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

// Where the tokens of a chunk's blocks end, and when the chunk has to stop
// for a long token; shared by the scans of every tier.
struct end_finder {
    std::uint64_t carry = 0;     // bit 0: the block before ended inside a token
    std::size_t last_space = 0;  // just past the last whitespace byte seen

    // Whether the block at `at` (whitespace bits `space`, those in the
    // chunk `in_chunk`) lies inside a token already long_token_bytes long.
    bool long_token_at(std::size_t at, std::uint64_t space, std::uint64_t in_chunk) const {
        return (space & in_chunk) == 0 && at - last_space >= long_token_bytes;
    }
    // The whitespace bytes of the block that end a token.
    std::uint64_t ends(std::size_t at, std::uint64_t space, std::uint64_t in_chunk) {
        const std::uint64_t in_token = ~space;
        const std::uint64_t closed = space & ((in_token << 1) | carry) & in_chunk;
        carry = in_token >> 63;
        if ((space & in_chunk) != 0)
            last_space = at + 64 - static_cast<unsigned>(__builtin_clzll(space & in_chunk));
        return closed;
    }
};

// The per-token loop of the tiers that count this way: the data in
// chunks, each scanned and its tokens taken by the tier, and the long
// tokens between by its run tally. As classify_chunk in kernels.h.
template <class tier>
inline chunk_progress classify_by_counts(const unsigned char* data, std::size_t size, std::int64_t k,
                                         std::uint64_t limit, output_writer& w, digit_profile& open) {
    chunk_progress progress;
    if (limit == 0) return progress;
    typename tier::tables t;
    std::size_t p = 0;
    while (p < size) {
        const std::size_t window_end = size - p < count_chunk_bytes ? size : p + count_chunk_bytes;
        const std::size_t q = past_last_space<tier>(data, p, window_end);
        chunk_scan s;
        if (q == p) {
            // No whitespace in the window: a token at least a chunk long,
            // or one that the data ends inside.
            s.long_start = true;
        } else {
            s = tier::scan(data + p, q - p, t);
            if (s.ends != 0) {
                const std::uint64_t left = limit - progress.tokens;
                const unsigned take = left < s.ends ? static_cast<unsigned>(left) : s.ends;
                const chunk_rounds r = tier::take(t, s, take, k, w);
                progress.tokens += r.tokens;
                if (r.tokens != 0) progress.consumed = p + t.end[r.tokens];
                if (r.stopped || progress.tokens == limit) return progress;
            }
            if (!s.long_start) {
                p = q;
                continue;
            }
        }
        // The long token, from its first byte, by the run tally.
        const std::size_t from = p + s.long_from;
        digit_profile run;
        const std::size_t to = from + tier::tally_run(run, data + from, size - from);
        if (to == size) {
            open = run;
            progress.open = true;
            progress.consumed = size;
            return progress;
        }
        if (!make_room(w)) return progress;
        finish_token(run, k, w);
        ++progress.tokens;
        p = to + 1;
        progress.consumed = p;
        if (progress.tokens == limit) return progress;
    }
    progress.consumed = size;
    return progress;
}

// The tables of the tiers that look the counts up one token at a time:
// per 64-byte block, each class's mask and the running counts at its
// start.
struct count_block {
    std::uint64_t mask[count_classes];
    std::uint16_t base[12];  // counts of classes 0-10 before the block; the last unused
    std::uint64_t unused[2];
};
static_assert(sizeof(count_block) == 128, "a block's record is two cache lines");

struct count_tables {
    count_block block[count_chunk_bytes / 64];
    // Just past each token end, from end[1] on; end[0] is 0. Four
    // entries' slack, and a round's for the loads.
    alignas(64) std::uint16_t end[count_chunk_bytes / 2 + 64];
};

// The scan of those tiers over data[0, size), size at most
// count_chunk_bytes, which starts between tokens and ends just past a
// whitespace byte. tier::masks(p, mask) sets the ten digit masks of the 64
// bytes at p and returns their whitespace mask.
template <class tier>
inline chunk_scan scan_blocks(const unsigned char* data, std::size_t size, count_tables& t) {
    chunk_scan s;
    end_finder f;
    unsigned ends = 0;
    t.end[0] = 0;
    // The running counts, four 16-bit counters to a word: classes 0-3,
    // 4-7 and 8-10. (Eleven counters apart do not fit the registers.)
    std::uint64_t run[3] = {};
    std::uint64_t strays = 0;
    const std::size_t blocks = (size + 63) / 64;
    std::size_t b = 0;
    for (; b < blocks; ++b) {
        const std::size_t at = 64 * b;
        const std::uint64_t in_chunk = low_bits(size - at < 64 ? static_cast<unsigned>(size - at) : 64);
        count_block& r = t.block[b];
        const std::uint64_t space = tier::masks(data + at, r.mask);
        if (f.long_token_at(at, space, in_chunk)) {
            s.long_start = true;
            s.long_from = f.last_space;
            break;
        }
        std::memcpy(r.base, run, sizeof run);
        std::uint64_t digits = 0;
#pragma GCC unroll 10
        for (int d = 0; d < 10; ++d) {
            digits |= r.mask[d];
            run[d / 4] += static_cast<std::uint64_t>(__builtin_popcountll(r.mask[d])) << (16 * (d % 4));
        }
        const std::uint64_t other = ~(space | digits);
        r.mask[stray_class] = other;
        run[2] += static_cast<std::uint64_t>(__builtin_popcountll(other)) << 32;
        strays |= other & in_chunk;
        std::uint64_t closed = f.ends(at, space, in_chunk);
        if (closed != 0) {
            // Four entries at a time, whether or not there are as many
            // ends: those past the last are written over by the next.
            std::uint16_t* o = t.end + 1 + ends;
            ends += static_cast<unsigned>(__builtin_popcountll(closed));
            const auto past = static_cast<std::uint16_t>(at + 1);
            do {
                for (int i = 0; i < 4; ++i) {
                    o[i] = static_cast<std::uint16_t>(past + __builtin_ctzll(closed | (std::uint64_t{1} << 63)));
                    closed &= closed - 1;
                }
                o += 4;
            } while (closed != 0);
        }
    }
    s.ends = ends;
    s.blocks = static_cast<unsigned>(b);
    s.strays = strays != 0;
    return s;
}

// The figures of sixteen tokens in 16-bit lanes, compiled for the tier's
// vectors.
typedef std::uint16_t u16x16 __attribute__((vector_size(32)));
typedef std::int16_t s16x16 __attribute__((vector_size(32)));
typedef unsigned char u8x16 __attribute__((vector_size(16)));

// The running counts of the tokens of a batch: at[c][j] for class c just
// past the end of token j of the batch, at[c][0] that of the token before.
// Sixteen entries' slack, so that a batch's last round reads whole vectors.
// A round of sixteen tokens of one or two bytes each is not looked up but
// for its last token: its lines are laid down in bulk.
constexpr unsigned batch_tokens = 64;
struct batch_counts {
    alignas(32) std::uint16_t at[count_classes][batch_tokens + 1 + 16];
    bool bulk[batch_tokens / 16];
    unsigned tokens;
};

// C_c just past x, for every class, into column j of the batch. With a
// chunk without stray bytes, their count is left 0.
template <bool strays>
inline void look_up(const count_tables& t, unsigned x, batch_counts& c, unsigned j) {
    const unsigned e = x - 1;  // the whitespace byte, counted by no class
    const count_block& r = t.block[e / 64];
    const std::uint64_t below = ~std::uint64_t{0} >> (63 - e % 64);
#pragma GCC unroll 11
    for (int d = 0; d < (strays ? count_classes : 10); ++d)
        c.at[d][j] = static_cast<std::uint16_t>(r.base[d] + __builtin_popcountll(r.mask[d] & below));
}

// The lines of the first m (1-16) tokens, judged from their counts at
// column `from` of the batch on (the counts before them one column back),
// built in lanes, or one by one when the writer lacks room or a count
// passes 255. False when the output failed, with `written` counting those
// that went out.
template <bool strays>
inline bool put_sixteen(const batch_counts& c, unsigned from, unsigned m, std::int64_t k, output_writer& w,
                        unsigned& written) {
    const u16x16 zero = {};
    const u16x16 one = zero + 1;
    // (Vectors are filled through memory here rather than returned from
    // helpers: a 32-byte vector returned from a function built for no
    // particular instruction set would change its calling convention.)
    u16x16 limit, last;
    std::uint16_t fill[2][16];
    for (int i = 0; i < 16; ++i) {
        fill[0][i] = static_cast<std::uint16_t>(k > 0xFFFF ? 0xFFFF : k < 0 ? 0 : k);
        fill[1][i] = static_cast<std::uint16_t>(m - 1);
    }
    std::memcpy(&limit, fill[0], sizeof limit);
    std::memcpy(&last, fill[1], sizeof last);
    u16x16 high = zero, low_less = ~zero, absent = zero, other = zero;
#pragma GCC unroll 11
    for (int d = 0; d < (strays ? count_classes : 10); ++d) {
        u16x16 now, before;
        std::memcpy(&now, c.at[d] + from, sizeof now);
        std::memcpy(&before, c.at[d] + from - 1, sizeof before);
        const u16x16 count = now - before;
        if (d == stray_class) {
            other = count;
        } else {
            high = high > count ? high : count;
            const u16x16 less = count - one;
            low_less = low_less < less ? low_less : less;
            absent += less >> 15;
        }
    }
    const u16x16 low = low_less + one;
    const u16x16 distinct = (zero + 10) - absent;
    const u16x16 lane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    u16x16 accepted = reinterpret_cast<u16x16>(other == zero) & reinterpret_cast<u16x16>(distinct - 3 <= 3) &
                      reinterpret_cast<u16x16>(high - low <= limit) & reinterpret_cast<u16x16>(lane <= last);
    if (k < 0) accepted = zero;
    const u16x16 big = reinterpret_cast<u16x16>(high > 255) & accepted;
    bool any_big = false;
    for (int i = 0; i < 16; ++i) any_big |= big[i] != 0;
    if (!any_big && w.buffer.size() - w.used >= lane_round_room) {
        const lane_figures f = {__builtin_convertvector(accepted, u8x16), __builtin_convertvector(distinct, u8x16),
                                __builtin_convertvector(high, u8x16), __builtin_convertvector(low, u8x16)};
        char* const base = w.buffer.data();
        w.used = static_cast<std::size_t>(put_part<x86_lanes, false>(base + w.used, f, m) - base);
        written += m;
        return true;
    }
    for (unsigned i = 0; i < m; ++i) {
        if (!make_room(w)) return false;
        put_block(w, accepted[i] != 0, distinct[i], high[i], low[i]);
        ++written;
    }
    return true;
}

// Looks up the counts of the batch of m tokens whose ends are from
// t.end[first] on.
template <bool strays>
inline void fill_batch(const count_tables& t, unsigned first, unsigned m, batch_counts& c) {
    c.tokens = m;
    for (unsigned g = 0; g < m; g += 16) {
        const unsigned n = m - g < 16 ? m - g : 16;
        // An end at most three bytes past the one before closes a token of
        // one or two bytes, which uses two digits at most and is rejected.
        u16x16 now, before;
        std::memcpy(&now, t.end + first + g, sizeof now);
        std::memcpy(&before, t.end + first + g - 1, sizeof before);
        const u16x16 apart = now - before;
        bool bulk = n == 16;
        for (int i = 0; i < 16; ++i) bulk &= apart[i] <= 3;
        c.bulk[g / 16] = bulk;
        for (unsigned j = bulk ? n - 1 : 0; j < n; ++j) look_up<strays>(t, t.end[first + g + j], c, 1 + g + j);
    }
}

// The lines of the tokens of a batch filled by fill_batch.
template <bool strays>
inline bool put_batch(const batch_counts& c, std::int64_t k, output_writer& w, unsigned& written) {
    for (unsigned g = 0; g < c.tokens; g += 16) {
        if (w.buffer.size() - w.used < lane_round_room && !flush_output(w)) return false;
        const unsigned n = c.tokens - g < 16 ? c.tokens - g : 16;
        if (c.bulk[g / 16] && w.buffer.size() - w.used >= lane_round_room) {
            std::memcpy(w.buffer.data() + w.used, reject_lines, 48);
            w.used += 48;
            written += 16;
            continue;
        }
        if (c.bulk[g / 16]) {
            for (unsigned i = 0; i < n; ++i) {
                if (!make_room(w)) return false;
                std::memcpy(w.buffer.data() + w.used, "-1\n", 3);
                w.used += 3;
                ++written;
            }
            continue;
        }
        if (!put_sixteen<strays>(c, 1 + g, n, k, w, written)) return false;
    }
    return true;
}

// The lines of the tokens of the first `take` ends of a chunk, from
// counts looked up one token at a time. The lookups run a batch ahead of
// the judging: a vector load of counts just stored one by one would wait
// for the stores.
template <bool strays>
inline chunk_rounds take_by_lookups(const count_tables& t, unsigned take, std::int64_t k, output_writer& w) {
    chunk_rounds r;
    batch_counts c[2];
    for (auto& b : c) std::memset(b.at, 0, sizeof b.at);  // column 0 at the chunk's start, and the slack
    unsigned first = 1;
    unsigned m = take < batch_tokens ? take : batch_tokens;
    fill_batch<strays>(t, first, m, c[0]);
    for (int b = 0;; b ^= 1) {
        const unsigned next = first + m;
        if (next <= take) {
            const unsigned n = take + 1 - next < batch_tokens ? take + 1 - next : batch_tokens;
            for (int d = 0; d < count_classes; ++d) c[b ^ 1].at[d][0] = c[b].at[d][m];
            fill_batch<strays>(t, next, n, c[b ^ 1]);
        }
        if (!put_batch<strays>(c[b], k, w, r.tokens)) {
            r.stopped = true;
            return r;
        }
        if (next > take) return r;
        first = next;
        m = c[b ^ 1].tokens;
    }
}
