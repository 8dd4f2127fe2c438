// libFuzzer target: the fuzzer's bytes are the whole of pelorand.inp.
//
// The in-process batch runs on them at the default buffer size and at a
// tiny one, with every kernel tier this CPU has, and every run must give
// the same bytes and status as a deliberately plain model of the contract
// written here: whole input in memory, header parsed by hand, tokens split
// on the six whitespace bytes, digits counted one by one. Any difference
// aborts, and libFuzzer keeps the input. The batch reads and writes memory
// and reuses its buffers, so a run costs no system call.
//
//   cmake --preset fuzz && cmake --build --preset fuzz
//   build/fuzz/fuzz/pelorand_fuzz -dict=fuzz/pelorand.dict fuzz/corpus
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace {

// Inputs asking for more result blocks than this are skipped: they would
// spend the fuzzer's time writing "-1" lines.
constexpr std::int64_t max_count = 10000;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A header number at pos: whitespace, an optional sign, digits. False when
// there are no digits or the value is beyond signed 64 bits.
bool model_number(std::string_view in, std::size_t& pos, std::int64_t& value, bool& out_of_range) {
    value = 0;
    out_of_range = false;
    while (pos < in.size() && is_space(in[pos])) ++pos;
    bool negative = false;
    if (pos < in.size() && (in[pos] == '+' || in[pos] == '-')) negative = in[pos++] == '-';
    if (pos >= in.size() || !is_digit(in[pos])) return false;
    // Magnitude in unsigned arithmetic, checked against the limit of the sign.
    const unsigned long long limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    unsigned long long magnitude = 0;
    while (pos < in.size() && is_digit(in[pos])) {
        unsigned d = static_cast<unsigned>(in[pos++] - '0');
        if (magnitude > (limit - d) / 10) {
            out_of_range = true;
            return false;
        }
        magnitude = magnitude * 10 + d;
    }
    value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// False when the input is skipped.
bool model(std::string_view in, fuzz::outcome& out) {
    std::size_t pos = 0;
    std::int64_t n = 0, k = 0;
    bool out_of_range = false;
    if (!model_number(in, pos, n, out_of_range)) {
        out.status = out_of_range ? 1 : 0;  // no number: n is 0
        return true;
    }
    if (n < 0) {
        out.status = 1;
        return true;
    }
    if (n > max_count) return false;
    bool header_ok = model_number(in, pos, k, out_of_range);
    for (std::int64_t t = 0; t < n; ++t) {
        while (pos < in.size() && is_space(in[pos])) ++pos;
        std::size_t start = pos;
        while (pos < in.size() && !is_space(in[pos])) ++pos;
        if (!header_ok) {  // the input has failed: every token is empty
            out.output += "-1\n";
            continue;
        }
        std::int64_t counts[10] = {};
        bool other_byte = false;
        for (std::size_t i = start; i < pos; ++i) {
            if (is_digit(in[i]))
                ++counts[in[i] - '0'];
            else
                other_byte = true;
        }
        out.output += fuzz::model_block(counts, other_byte, k);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    fuzz::outcome want;
    if (!model(in, want)) return -1;  // not worth keeping in the corpus
    std::size_t tiny = 1 + (size == 0 ? 0 : data[size - 1] % 7);
    fuzz::check_tiers(in, want, tiny);
    return 0;
}
