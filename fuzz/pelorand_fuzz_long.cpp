// libFuzzer target for long tokens and large files.
//
// The fuzzer's bytes describe a file as runs of one byte repeated, so that
// a hundred bytes become megabytes, with tokens from a byte to a million:
// long enough for the vector counters to change gear, and for tokens to
// cross the input buffer's refills. Byte for byte:
//
//   0        n: the number of tokens the runs make, plus (byte % 7) - 3
//   1-3      k: those bytes as a little-endian 24-bit number, less 16
//   4        the small input buffer: 1001 + 16 * byte (odd, up to 5081)
//   then runs of three bytes each: what, then a count as a mantissa byte
//   and a shift byte, (mantissa + 1) << (shift % 13), up to 1,048,576.
//   what < 0xC0: a token run of '0' + what % 16 for what % 16 below 10, or
//                of "a", NUL, "+", "-", 0x80, 0xFF for 10 to 15;
//   what >= 0xC0: a whitespace run of " \t\n\v\f\r"[what % 6].
//
// Token runs with no whitespace run between them make one token. The file
// stops growing at 4 MiB. The batch, on every tier and at the default and
// the small buffer size, must match a model that works on the runs alone.
//
//   build/fuzz/fuzz/pelorand_fuzz_long -max_len=128 fuzz/corpus_long
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr std::size_t max_file = std::size_t{4} << 20;

struct token_tally {
    std::int64_t counts[10] = {};
    bool other_byte = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return -1;
    static std::string file;  // reused: the expansion is megabytes
    file.clear();
    std::vector<token_tally> tokens;
    bool in_token = false;
    const char others[6] = {'a', '\0', '+', '-', '\x80', '\xFF'};
    const char spaces[6] = {' ', '\t', '\n', '\v', '\f', '\r'};
    std::size_t body_size = 0;
    struct run {
        char byte;
        std::size_t count;
    };
    std::vector<run> runs;
    for (std::size_t i = 5; i + 3 <= size && body_size < max_file; i += 3) {
        std::uint8_t what = data[i];
        std::size_t count = std::min((std::size_t{data[i + 1]} + 1) << (data[i + 2] % 13), max_file - body_size);
        body_size += count;
        if (what >= 0xC0) {
            runs.push_back({spaces[what % 6], count});
            in_token = false;
            continue;
        }
        unsigned v = what % 16;
        char byte = v < 10 ? static_cast<char>('0' + v) : others[v - 10];
        runs.push_back({byte, count});
        if (!in_token) tokens.emplace_back();
        in_token = true;
        if (v < 10)
            tokens.back().counts[v] += static_cast<std::int64_t>(count);
        else
            tokens.back().other_byte = true;
    }
    const std::int64_t n = std::max<std::int64_t>(0, static_cast<std::int64_t>(tokens.size()) + data[0] % 7 - 3);
    const std::int64_t k = static_cast<std::int64_t>(data[1] | data[2] << 8 | data[3] << 16) - 16;
    const std::size_t small_buffer = 1001 + 16 * std::size_t{data[4]};

    file = std::to_string(n) + " " + std::to_string(k) + "\n";
    for (const run& r : runs) file.append(r.count, r.byte);

    fuzz::outcome want;
    for (std::int64_t t = 0; t < n; ++t) {
        if (static_cast<std::size_t>(t) < tokens.size())
            want.output += fuzz::model_block(tokens[t].counts, tokens[t].other_byte, k);
        else
            want.output += "-1\n";  // a missing token
    }
    fuzz::check_tiers(file, want, small_buffer);
    return 0;
}
