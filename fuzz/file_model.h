// The plain model of a whole pelorand.inp: the whole input in memory, the
// header parsed by hand, tokens split on the six whitespace bytes, digits
// counted one by one. Used by pelorand_fuzz and pelorand_stress.
#pragma once

#include <cstdint>
#include <string_view>

#include "fuzz_support.h"

namespace fuzz {

// Inputs asking for more result blocks than this are skipped: they would
// spend the checks' time writing "-1" lines.
constexpr std::int64_t model_max_count = 10000;

inline bool model_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool model_digit(char c) { return c >= '0' && c <= '9'; }

// A header number at pos: whitespace, an optional sign, digits. False when
// there are no digits or the value is beyond signed 64 bits.
inline bool model_number(std::string_view in, std::size_t& pos, std::int64_t& value, bool& out_of_range) {
    value = 0;
    out_of_range = false;
    while (pos < in.size() && model_space(in[pos])) ++pos;
    bool negative = false;
    if (pos < in.size() && (in[pos] == '+' || in[pos] == '-')) negative = in[pos++] == '-';
    if (pos >= in.size() || !model_digit(in[pos])) return false;
    // Magnitude in unsigned arithmetic, checked against the limit of the sign.
    const unsigned long long limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    unsigned long long magnitude = 0;
    while (pos < in.size() && model_digit(in[pos])) {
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

// The output and status the input must give. False when the input is
// skipped (it asks for more than model_max_count blocks).
inline bool model_file(std::string_view in, outcome& out) {
    out = outcome{};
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
    if (n > model_max_count) return false;
    bool header_ok = model_number(in, pos, k, out_of_range);
    for (std::int64_t t = 0; t < n; ++t) {
        while (pos < in.size() && model_space(in[pos])) ++pos;
        std::size_t start = pos;
        while (pos < in.size() && !model_space(in[pos])) ++pos;
        if (!header_ok) {  // the input has failed: every token is empty
            out.output += "-1\n";
            continue;
        }
        std::int64_t counts[10] = {};
        bool other_byte = false;
        for (std::size_t i = start; i < pos; ++i) {
            if (model_digit(in[i]))
                ++counts[in[i] - '0'];
            else
                other_byte = true;
        }
        out.output += model_block(counts, other_byte, k);
    }
    return true;
}

}  // namespace fuzz
