// Files described as runs of one byte repeated, so that a hundred bytes
// become megabytes, with tokens from a byte to a million: long enough for
// the vector counters to change gear, and for tokens to cross the input
// buffer's refills. The description, byte for byte:
//
//   0        n: the number of tokens the runs make, plus (byte % 7) - 3
//   1-3      k: those bytes as a little-endian 24-bit number, less 16
//   4        the small input buffer: 1001 + 16 * byte (odd, up to 5081)
//   then runs of three bytes each: what, then a count as a mantissa byte
//   and a shift byte, (mantissa + 1) << (shift % 13), up to 1,048,576.
//   what < 0xC0: a token run of '0' + what % 16 for what % 16 below 10, or
//                of "a", NUL, "+", "-", 0x80, 0xFF for 10 to 15;
//   what >= 0xC0: a whitespace run of " \t\n\v\f\r"[what % 6].
//   A shift byte from 0xF8 up makes the first such run huge: 2^32 - 128 +
//   (mantissa + 1) * (1 + shift % 8) bytes, from just below 2^32 to 1920
//   past it, so that a count or a length kept in 32 bits would wrap. Later
//   ones are read as any other shift byte.
//
// Token runs with no whitespace run between them make one token. The file
// stops growing at 4 MiB, the huge run aside. The model works on the runs
// alone, and the file is never written out: the batch reads it from the
// runs (fuzz::feed_piece). Used by pelorand_fuzz_long and pelorand_stress.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace fuzz {

constexpr std::uint64_t max_run_file = std::uint64_t{4} << 20;
constexpr std::uint8_t huge_shift = 0xF8;

struct byte_run {
    char byte;
    std::uint64_t count;
};

struct run_file {
    std::int64_t n = 0, k = 0;
    std::size_t small_buffer = 0;
    std::vector<byte_run> runs;
    bool huge = false;              // one run of about 2^32 bytes
    std::string header;             // "n k\n"
    std::vector<feed_piece> input;  // the header, then the runs: the file, as the batch reads it
    outcome want;                   // what the model says the batch must give
};

// Expands a description; false when it is too short to be one.
inline bool expand_runs(const std::uint8_t* data, std::size_t size, run_file& out) {
    if (size < 5) return false;
    struct token_tally {
        std::int64_t counts[10] = {};
        bool other_byte = false;
    };
    std::vector<token_tally> tokens;
    bool in_token = false;
    const char others[6] = {'a', '\0', '+', '-', '\x80', '\xFF'};
    const char spaces[6] = {' ', '\t', '\n', '\v', '\f', '\r'};
    std::uint64_t body_size = 0;
    out.runs.clear();
    out.huge = false;
    for (std::size_t i = 5; i + 3 <= size && body_size < max_run_file; i += 3) {
        std::uint8_t what = data[i];
        std::uint64_t count;
        if (data[i + 2] >= huge_shift && !out.huge) {
            count = (std::uint64_t{1} << 32) - 128 + (std::uint64_t{data[i + 1]} + 1) * (1 + data[i + 2] % 8);
            out.huge = true;
        } else {
            count = std::min((std::uint64_t{data[i + 1]} + 1) << (data[i + 2] % 13), max_run_file - body_size);
            body_size += count;
        }
        if (what >= 0xC0) {
            out.runs.push_back({spaces[what % 6], count});
            in_token = false;
            continue;
        }
        unsigned v = what % 16;
        char byte = v < 10 ? static_cast<char>('0' + v) : others[v - 10];
        out.runs.push_back({byte, count});
        if (!in_token) tokens.emplace_back();
        in_token = true;
        if (v < 10)
            tokens.back().counts[v] += static_cast<std::int64_t>(count);
        else
            tokens.back().other_byte = true;
    }
    out.n = std::max<std::int64_t>(0, static_cast<std::int64_t>(tokens.size()) + data[0] % 7 - 3);
    out.k = static_cast<std::int64_t>(data[1] | data[2] << 8 | data[3] << 16) - 16;
    out.small_buffer = 1001 + 16 * std::size_t{data[4]};

    out.header = std::to_string(out.n) + " " + std::to_string(out.k) + "\n";
    out.input.clear();
    out.input.push_back({out.header});
    for (const byte_run& r : out.runs) out.input.push_back({{}, r.byte, r.count});

    out.want = outcome{};
    for (std::int64_t t = 0; t < out.n; ++t) {
        if (static_cast<std::uint64_t>(t) < tokens.size())
            out.want.output += model_block(tokens[t].counts, tokens[t].other_byte, out.k);
        else
            out.want.output += "-1\n";  // a missing token
    }
    return true;
}

}  // namespace fuzz
