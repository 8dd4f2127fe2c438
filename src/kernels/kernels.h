// The token kernels: the loops that look at every byte of the input.
//
// Each instruction-set tier gives the same two functions in a file of its
// own: the portable scalar code everywhere; SSE2, AVX2, AVX-512BW and Ice
// Lake (AVX-512 with VBMI2, VPOPCNTDQ, BITALG and GFNI) on x86-64; NEON on
// AArch64 and ARMv7, and SVE2 on AArch64. The tiers of a build are listed
// in kernels.cpp; the best one the CPU runs is chosen once, at the first
// call of select_kernels. Every tier gives byte-for-byte the same results
// as the scalar one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "digit_profile.h"
#include "output_writer.h"

// Vector code may load up to this many bytes past the end of the data it is
// given (never using them): buffers handed to the kernels carry this much
// readable slack.
constexpr std::size_t kernel_padding = 64;

// Bits 0 to n - 1, for n from 0 to 64.
inline std::uint64_t low_bits(unsigned n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

// Whitespace: blank, tab, line feed, vertical tab, form feed and carriage
// return. Every other byte, NUL included, belongs to a token.
constexpr std::array<bool, 256> make_space_bytes() {
    std::array<bool, 256> t{};
    for (unsigned char b : {' ', '\t', '\n', '\v', '\f', '\r'}) t[b] = true;
    return t;
}
inline constexpr std::array<bool, 256> space_bytes = make_space_bytes();

// A table through a pointer the compiler cannot see through: it then
// reads the table through one register, where it would otherwise rebuild
// every constant in registers inside a loop (AVX-512: on the busy shuffle
// port), or the table's address at every use (AArch64).
template <class table>
inline const table& opaque(const table& x) {
    const table* t = &x;
    asm("" : "+r"(t));
    return *t;
}

// A 16-byte lookup of the byte-shuffle tiers, repeated in each 16-byte lane
// of a vector of `width` bytes.
template <std::size_t width>
struct lane_table {
    alignas(64) unsigned char lanes[width];
};
template <std::size_t width>
constexpr lane_table<width> repeat_lanes(const std::array<unsigned char, 16>& lane) {
    lane_table<width> t{};
    for (std::size_t i = 0; i < width; ++i) t.lanes[i] = lane[i % 16];
    return t;
}

// The whitespace lookup: at each low nibble the one whitespace byte with
// that nibble (0x20 at 0, 0x09-0x0D at 9-13), 0xFF where there is none. A
// shuffle of it by a vector, compared with the vector, marks the vector's
// whitespace bytes (bytes from 0x80 up look up 0 and never match).
constexpr std::array<unsigned char, 16> make_space_nibbles() {
    std::array<unsigned char, 16> t{};
    for (std::size_t i = 0; i < 16; ++i) {
        t[i] = 0xFF;
        for (std::size_t b = 0; b < 0x80; ++b)  // one whitespace byte per nibble at most
            if (space_bytes[b] && b % 16 == i) t[i] = static_cast<unsigned char>(b);
    }
    return t;
}
template <std::size_t width>
inline constexpr lane_table<width> space_nibbles = repeat_lanes<width>(make_space_nibbles());

// Each digit's byte repeated across a vector of `width` bytes, kept in
// memory: the vector tiers' compares take these as operands rather than
// rebuilding them in registers.
template <std::size_t width>
struct digit_lane_table {
    alignas(64) unsigned char lanes[10][width];
};
template <std::size_t width>
constexpr digit_lane_table<width> make_digit_lanes() {
    digit_lane_table<width> t{};
    for (int d = 0; d < 10; ++d)
        for (auto& b : t.lanes[d]) b = static_cast<unsigned char>('0' + d);
    return t;
}
template <std::size_t width>
inline constexpr digit_lane_table<width> digit_lanes = make_digit_lanes<width>();

// Judges a fully tallied token and writes its block into room that
// make_room has made.
inline void finish_token(digit_profile& p, std::int64_t k, output_writer& w) {
    scan_counts(p);
    put_block(w, accept_profile(p, k), p.distinct, p.max_count, p.min_count);
}

struct chunk_progress {
    std::size_t consumed = 0;  // bytes taken from the front of the data
    std::uint64_t tokens = 0;  // result blocks written
    bool open = false;         // the last token runs up to the end of the data
};

// The data ends inside a token: its counts so far go back as the open
// token, for the next data to go on with, and all of the data is consumed.
inline void leave_token_open(const digit_profile& counts, std::size_t size, chunk_progress& progress,
                             digit_profile& open) {
    open = counts;
    progress.open = true;
    progress.consumed = size;
}

// Hands a long token over to the tier's run tally at `from`, with `run`
// holding its counts up to there. The tally counts it on to its end: when
// the data ends first, the token is left open; otherwise its result block
// is written. Returns whether the loop goes on, from progress.consumed: not
// when the data ended, the output failed or the limit was reached.
template <std::size_t (*tally_run)(digit_profile&, const unsigned char*, std::size_t)>
inline bool hand_over(digit_profile& run, const unsigned char* data, std::size_t from, std::size_t size,
                      std::int64_t k, std::uint64_t limit, output_writer& w, chunk_progress& progress,
                      digit_profile& open) {
    const std::size_t to = from + tally_run(run, data + from, size - from);
    if (to == size) {
        leave_token_open(run, size, progress, open);
        return false;
    }
    if (!make_room(w)) return false;
    finish_token(run, k, w);
    ++progress.tokens;
    progress.consumed = to + 1;
    return progress.tokens < limit;
}

// A tier: its kernels, written for one instruction set in a file of their
// own, and whether the CPU at hand has that instruction set.
struct token_kernels {
    const char* name;
    bool (*cpu_runs)();

    // Tallies the leading run of non-whitespace bytes of data[0, size) into
    // p and returns its length (size when no whitespace ends it).
    std::size_t (*tally_run)(digit_profile& p, const unsigned char* data, std::size_t size);

    // Classifies the tokens of data[0, size), at most limit of them, and
    // writes their result blocks to w. A token ends at a whitespace byte
    // before size; one that runs up to size may go on in the next buffer, so
    // it is tallied into open, all of the data is consumed, and the result
    // says open. Otherwise it stops after the limit (just past the whitespace
    // byte that ended the last token), when the output fails (before the
    // next token), or at the end of the data.
    chunk_progress (*classify_chunk)(const unsigned char* data, std::size_t size, std::int64_t k,
                                     std::uint64_t limit, output_writer& w, digit_profile& open);
};

// The CPU check of a tier that every CPU of its architecture runs.
inline bool every_cpu() { return true; }

// The tiers this build has, whether or not this CPU runs them: the portable
// one first, then the others from the least to the most preferred. Tests,
// benchmarks, the fuzz targets and the stress program go over this list.
const std::vector<const token_kernels*>& built_tiers();

// The tier of this build called name, or null.
const token_kernels* find_tier(std::string_view name);

// The fastest tier this CPU runs; chosen once.
const token_kernels& select_kernels();

// The portable tier, the reference for every other.
extern const token_kernels scalar_kernels;
