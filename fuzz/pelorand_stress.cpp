// Differential stress test without libFuzzer, for every platform the
// program is built for: inputs from a seeded generator, and the files of
// the fuzz corpora, each run through the in-process batch on every kernel
// tier this CPU has, at the default and at a small odd input buffer size,
// and held byte for byte to the plain models the fuzz targets use.
//
//   pelorand_stress [--seconds N] [--tokens N] [--inputs N] [--huge N]
//                   [--seed S] [--first I] [--corpus DIR] [--corpus-long DIR]
//
// Runs until every goal given is met: N seconds have passed, N tokens or N
// generated inputs have been checked (10 seconds when no goal is given).
// --huge N makes the first N generated inputs run descriptions with a token
// of about 2^32 bytes (seconds each natively, a minute under an emulator),
// for the counts, lengths and positions that a 32-bit build keeps.
// The seed is fresh unless given, and is
// printed; generated input I of seed S is the same on every machine, so
// "--seed S --first I --inputs 1" checks it alone. --corpus names a folder
// of whole input files (as for pelorand_fuzz), --corpus-long one of run
// descriptions (as for pelorand_fuzz_long); by default the project's
// fuzz/corpus and fuzz/corpus_long. On the first difference it prints the
// seed, the tier, the buffer size and the input (its bytes in hex, or its
// run description) and exits 1; otherwise it prints what it checked, per
// second, and exits 0. Exit status 2: the command line is wrong.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "file_model.h"
#include "fuzz_support.h"
#include "run_model.h"

#ifndef PELORAND_SOURCE_DIR
#define PELORAND_SOURCE_DIR "."
#endif

namespace {

struct rng {
    std::uint64_t state;
    std::uint64_t next() {  // splitmix64
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number below bound (at most 2^32), by a multiply rather than a
    // division, which is dear under an emulator.
    std::uint64_t below(std::uint64_t bound) { return ((next() >> 32) * bound) >> 32; }
    std::int64_t between(std::int64_t low, std::int64_t high) {
        return low + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(high - low + 1)));
    }
    bool one_in(std::uint64_t n) { return below(n) == 0; }
    template <class T, std::size_t size>
    const T& pick(const T (&items)[size]) {
        return items[below(size)];
    }
};

const char spaces[] = {' ', '\t', '\n', '\v', '\f', '\r'};

// Whitespace between tokens: mostly one byte, now and then a long run of
// mixed bytes (past a block, or past a group's worth of blocks).
std::string gen_space(rng& r) {
    std::size_t len = 1;
    switch (r.below(12)) {
    case 0: len = 2 + r.below(8); break;
    case 1: len = 60 + r.below(10); break;
    case 2: len = r.one_in(4) ? 100 + r.below(400) : 1; break;
    default: break;
    }
    std::string s;
    char common = r.one_in(2) ? ' ' : '\n';
    for (std::size_t i = 0; i < len; ++i) s += r.one_in(3) ? r.pick(spaces) : common;
    return s;
}

// A token of len digits using about `kinds` different digits, their counts
// as even as the length allows and then pushed apart by up to `push`: with
// push near k, about half such tokens are accepted.
std::string gen_digits(rng& r, std::size_t len, int kinds, std::int64_t push) {
    kinds = std::max(1, std::min<int>(kinds, static_cast<int>(std::min<std::size_t>(len, 10))));
    int digits[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int i = 9; i > 0; --i) std::swap(digits[i], digits[r.below(static_cast<std::uint64_t>(i) + 1)]);
    std::vector<std::size_t> counts(static_cast<std::size_t>(kinds), len / static_cast<std::size_t>(kinds));
    for (std::size_t i = 0; i < len % static_cast<std::size_t>(kinds); ++i) ++counts[i];
    if (kinds > 1 && push > 0) {
        std::size_t moved = static_cast<std::size_t>(r.below(static_cast<std::uint64_t>(push) + 1));
        std::size_t from = r.below(counts.size()), to = r.below(counts.size());
        moved = std::min(moved, counts[from] - 1);  // every kind keeps a digit
        if (from != to) counts[from] -= moved, counts[to] += moved;
    }
    std::string t;
    for (std::size_t i = 0; i < counts.size(); ++i) t.append(counts[i], static_cast<char>('0' + digits[i]));
    if (!r.one_in(4))  // mostly scattered; sometimes left as runs
        for (std::size_t i = t.size(); i > 1; --i) std::swap(t[i - 1], t[r.below(i)]);
    return t;
}

int gen_kinds(rng& r) {
    switch (r.below(10)) {
    case 0: return 1 + static_cast<int>(r.below(2));  // too few: rejected
    case 1: return 7 + static_cast<int>(r.below(4));  // too many: rejected
    default: return 3 + static_cast<int>(r.below(4));
    }
}

// Now and then a byte that is neither a digit nor whitespace.
void soil(rng& r, std::string& t) {
    static const char others[] = {'a', '\0', '+', '-', '/', ':', '\x1A', '\x7F', '\x80', '\xA0', '\xB5', '\xFF'};
    std::size_t times = 1 + r.below(3);
    for (std::size_t i = 0; i < times && !t.empty(); ++i) t[r.below(t.size())] = r.pick(others);
}

// Token lengths on either side of the limits of every path: the slices of
// a NEON round (16, 32, 48), a block (64), the slot's hand-over to the run tally (192, 255),
// the running counts' hand-over (1024, and 1088 a block on), their chunk
// (8192) and 16-bit fields (65536), and the run tally's gears (512 and
// 1024 bytes of low gear; nibbles moved on every 15 vectors, bytes every
// 255 x 15 vectors, of 16, 32 or 64 bytes).
std::size_t gen_limit_length(rng& r) {
    static const std::size_t limits[] = {1,    2,    3,    16,   32,   47,    48,    49,    63,   64,    65,
                                         127,  128,  129,  191,  192,  193,   194,   240,   254,  255,   256,
                                         257,  319,  320,  321,  480,  512,   960,   1024,  2048, 3840,  4032,
                                         1088, 7680, 8160, 8192, 8672, 15360, 16320, 17344, 30720, 61440,
                                         65280, 65536};
    std::int64_t len = static_cast<std::int64_t>(r.pick(limits)) + r.between(-2, 2);
    return static_cast<std::size_t>(std::max<std::int64_t>(1, len));
}

std::int64_t gen_k(rng& r, std::int64_t typical) {
    switch (r.below(16)) {
    case 0: return INT64_MIN;
    case 1: return INT64_MAX;
    case 2: return -1 - static_cast<std::int64_t>(r.below(3));
    case 3: return 0;
    case 4: return static_cast<std::int64_t>(r.below(300));
    default: return typical;
    }
}

// The header: mostly plain, sometimes with the quirks the reader must take
// (signs, leading zeros, numbers glued together, numbers that are not
// there or out of range).
std::string gen_header(rng& r, std::int64_t n, std::int64_t k) {
    std::string lead = r.one_in(4) ? gen_space(r) : "";
    std::string ns = std::to_string(n), ks = std::to_string(k);
    if (!r.one_in(8)) return lead + ns + gen_space(r) + ks + gen_space(r);
    switch (r.below(12)) {
    case 0: return lead + "+" + ns + " +" + ks + "\n";
    case 1: return lead + "000" + ns + "\t00" + ks + "\n";
    case 2: return lead + ns + (k < 0 ? "" : "-") + ks + " ";  // "3-5": k begins at the sign
    case 3: return lead + ns + " abc ";                         // k unreadable
    case 4: return lead + ns + " 99999999999999999999 ";        // k out of range
    case 5: return lead + ns + " -9223372036854775809\n";
    case 6: return lead + "-" + std::to_string(1 + r.below(5)) + " " + ks + "\n";  // refused
    case 7: return lead + "9223372036854775808 " + ks + "\n";                     // refused
    case 8: return lead + "x" + ns + " " + ks + "\n";                             // no count: n is 0
    case 9: return lead + "0x10 " + ks + "\n";
    case 10: return lead + ns + " " + ks;  // the first token glued to k
    default: return lead + ns + " " + (r.one_in(2) ? "+" : "-") + "\n";  // a lone sign
    }
}

// A whole input file, for the file model.
std::string gen_file(rng& r) {
    std::vector<std::string> tokens;
    std::int64_t k = static_cast<std::int64_t>(r.below(4));
    const std::uint64_t shape = r.below(100);
    std::size_t count = r.one_in(4) ? 600 + r.below(1400) : 1 + r.below(300);
    if (shape < 8) {
        // Runs of tokens of one to three bytes, those of three accepted
        // when k allows: rounds of tokens that cannot be accepted but for
        // one.
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t len = r.one_in(5) ? 3 : 1 + r.below(2);
            tokens.push_back(gen_digits(r, len, static_cast<int>(len), 0));
        }
    } else if (shape < 55) {
        // Short tokens, about half accepted.
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t len = r.one_in(3) ? 1 + r.below(64) : 3 + r.below(18);
            tokens.push_back(gen_digits(r, len, gen_kinds(r), k + 1));
        }
    } else if (shape < 70) {
        // Tokens around the limits, between short ones.
        count = std::min<std::size_t>(count, 120);
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t len = r.one_in(3) ? gen_limit_length(r) : 1 + r.below(40);
            if (len > 4200 && !r.one_in(8)) len = 1 + r.below(4200);  // the longest in run descriptions
            tokens.push_back(gen_digits(r, len, gen_kinds(r), r.one_in(2) ? k + 1 : static_cast<std::int64_t>(len)));
        }
    } else if (shape < 82) {
        // Largest counts of one, two and three decimal digits: tokens of up
        // to 320 bytes, one digit far ahead of the rest, and a k to match;
        // a third of them with a largest count from 190 up but short enough
        // (255 bytes at most) to be judged with a group.
        k = r.one_in(2) ? static_cast<std::int64_t>(r.below(260)) : 1000;
        count = std::min<std::size_t>(count, 200);
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t high = 0, rest = 2 + r.below(30);
            switch (r.below(3)) {
            case 0: high = 1 + r.below(120); break;
            case 1: high = 90 + r.below(200); break;
            default:
                high = 190 + r.below(62);
                rest = 2 + r.below(std::min<std::size_t>(30, 254 - high));
                break;
            }
            std::string t(high, static_cast<char>('0' + r.below(10)));
            t += gen_digits(r, rest, 2 + static_cast<int>(r.below(5)), 3);
            if (r.one_in(3)) std::reverse(t.begin(), t.end());
            tokens.push_back(t);
        }
    } else if (shape < 95) {
        // Anything goes: other bytes in tokens, any whitespace, any k.
        for (std::size_t i = 0; i < count; ++i) {
            std::string t = gen_digits(r, 1 + r.below(r.one_in(8) ? 300 : 40), gen_kinds(r), k + 1);
            if (r.one_in(3)) soil(r, t);
            tokens.push_back(t);
        }
    } else {
        count = r.below(3);  // almost nothing: a header, a token or two
        for (std::size_t i = 0; i < count; ++i) tokens.push_back(gen_digits(r, 1 + r.below(8), 3, 0));
    }
    k = gen_k(r, k);

    std::int64_t n = static_cast<std::int64_t>(tokens.size());
    switch (r.below(10)) {
    case 0: n = std::max<std::int64_t>(0, n + r.between(-3, 3)); break;
    case 1: n += static_cast<std::int64_t>(r.below(200)); break;  // missing tokens, across groups
    case 2: n = static_cast<std::int64_t>(r.below(static_cast<std::uint64_t>(n) + 1)); break;
    default: break;
    }
    std::string file = gen_header(r, n, k);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        file += tokens[i];
        if (i + 1 < tokens.size() || !r.one_in(4)) file += gen_space(r);  // or the last runs to the end
    }
    return file;
}

// A run description (run_model.h), for inputs of megabytes in few bytes.
struct describer {
    std::vector<std::uint8_t> bytes;
    std::size_t size = 0;  // of the file described so far

    // A run of count bytes, in as few pieces as the format allows.
    void run(std::uint8_t what, std::size_t count) {
        while (count > 0) {
            unsigned shift = 0;
            while ((count >> shift) > 256) ++shift;
            std::size_t mantissa = (count >> shift) - 1;
            bytes.push_back(what);
            bytes.push_back(static_cast<std::uint8_t>(mantissa));
            bytes.push_back(static_cast<std::uint8_t>(shift));
            size += (mantissa + 1) << shift;
            count -= (mantissa + 1) << shift;
        }
    }
};

// A run description; with huge, one of its tokens holds a run of about
// 2^32 bytes of one digit (run_model.h).
std::vector<std::uint8_t> gen_runs(rng& r, bool huge) {
    describer d;
    d.bytes.push_back(r.one_in(3) ? static_cast<std::uint8_t>(r.below(256)) : 3);  // n: the tokens, give or take 3
    std::int64_t k = r.one_in(2) ? static_cast<std::int64_t>(r.below(4)) : static_cast<std::int64_t>(r.below(1 << 22));
    if (r.one_in(8)) k = -static_cast<std::int64_t>(r.below(17));
    std::uint32_t k_field = static_cast<std::uint32_t>(k + 16);
    for (int i = 0; i < 3; ++i) d.bytes.push_back(static_cast<std::uint8_t>(k_field >> (8 * i)));
    d.bytes.push_back(static_cast<std::uint8_t>(r.below(256)));  // the small buffer

    const std::size_t budget = r.one_in(10) ? std::size_t{3} << 20 : 16 * 1024 + r.below(240 * 1024);
    std::size_t before_gap = d.bytes.size();
    while (d.size < budget) {
        std::size_t len = r.one_in(4) ? 1 + r.below(100) : gen_limit_length(r);
        if (r.one_in(40)) len = std::size_t{1} << 20;
        int kinds = gen_kinds(r);
        // The token as a few runs of its digits, counts as even as may be.
        std::uint8_t first = static_cast<std::uint8_t>(r.below(10));
        std::size_t pieces = std::min<std::size_t>(len, static_cast<std::size_t>(kinds) + r.below(3));
        for (std::size_t i = 0; i < pieces; ++i) {
            std::size_t part = len / pieces + (i < len % pieces ? 1 : 0);
            std::uint8_t digit = static_cast<std::uint8_t>((first + i % static_cast<std::size_t>(kinds)) % 10);
            if (r.one_in(60)) digit = static_cast<std::uint8_t>(10 + r.below(6));  // another byte
            d.run(static_cast<std::uint8_t>(digit + 16 * r.below(12)), part);
            if (huge && (r.one_in(4) || d.size >= budget / 2)) {
                // The huge run, as a run of this token's digit.
                d.bytes.push_back(static_cast<std::uint8_t>(digit));
                d.bytes.push_back(static_cast<std::uint8_t>(r.below(256)));
                d.bytes.push_back(static_cast<std::uint8_t>(fuzz::huge_shift + r.below(8)));
                huge = false;
            }
        }
        std::size_t gap = r.one_in(6) ? 1 + r.below(r.one_in(2) ? 70 : 5000) : 1;
        before_gap = d.bytes.size();
        d.run(static_cast<std::uint8_t>(0xC0 + r.below(64)), gap);
    }
    if (r.one_in(3)) d.bytes.resize(before_gap);  // the last token runs to the end
    return d.bytes;
}

// Result blocks in a model output: its lines "1" and "-1".
std::uint64_t count_blocks(const std::string& output) {
    std::uint64_t blocks = 0;
    std::size_t line = 0;
    while (line < output.size()) {
        std::size_t end = output.find('\n', line);
        std::string_view text(output.data() + line, end - line);
        if (text == "1" || text == "-1") ++blocks;
        line = end + 1;
    }
    return blocks;
}

void print_hex(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; i += 32) {
        std::fprintf(stderr, "  %06zx ", i);
        for (std::size_t j = i; j < std::min(size, i + 32); ++j) std::fprintf(stderr, " %02x", data[j]);
        std::fprintf(stderr, "\n");
    }
}

// The two outputs from a few lines before the first byte where they part.
void print_difference(const std::string& got, const std::string& want) {
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    std::size_t from = at;
    for (int lines = 0; lines < 4 && from > 0; ++lines) {
        std::size_t line_end = got.rfind('\n', from - 1);
        from = line_end == std::string::npos ? 0 : line_end;
    }
    if (from > 0) ++from;  // the start of a line
    auto excerpt = [from](const std::string& s) { return from < s.size() ? s.substr(from, 120) : std::string(); };
    std::fprintf(stderr, "outputs part at byte %zu (output %zu bytes, model %zu); from byte %zu:\n--- output\n%s\n--- model\n%s\n---\n",
                 at, got.size(), want.size(), from, excerpt(got).c_str(), excerpt(want).c_str());
}

struct totals {
    std::uint64_t inputs = 0, tokens = 0, bytes = 0;
};

struct input_name {
    std::string where;  // "generated input 17 of seed 5", or a file's path
    std::string again;  // how to check it alone
};

bool check(std::span<const fuzz::feed_piece> input, const fuzz::outcome& want, std::size_t small_buffer,
           const input_name& name, const std::uint8_t* shown, std::size_t shown_size, const fuzz::run_file* described,
           totals& t) {
    std::optional<fuzz::mismatch> m = fuzz::first_mismatch(input, want, small_buffer);
    if (!m) {
        ++t.inputs;
        t.tokens += count_blocks(want.output);
        t.bytes += fuzz::input_size(input);
        return true;
    }
    std::fprintf(stderr, "pelorand_stress: mismatch on %s: tier %s, input buffer %zu: status %d, model %d\n",
                 name.where.c_str(), m->tier, m->buffer, m->got.status, want.status);
    if (!name.again.empty()) std::fprintf(stderr, "again: %s\n", name.again.c_str());
    if (described != nullptr) {
        std::fprintf(stderr, "the input as a run description (pelorand_fuzz_long takes these bytes):\n");
        print_hex(shown, shown_size);
        std::fprintf(stderr, "which is: n %lld, k %lld, small buffer %zu, runs:", static_cast<long long>(described->n),
                     static_cast<long long>(described->k), described->small_buffer);
        for (const fuzz::byte_run& run : described->runs)
            std::fprintf(stderr, " 0x%02x x %llu", static_cast<unsigned char>(run.byte),
                         static_cast<unsigned long long>(run.count));
        std::fprintf(stderr, "\n");
    } else {
        std::fprintf(stderr, "the input, %zu bytes:\n", shown_size);
        print_hex(shown, shown_size);
    }
    print_difference(m->got.output, want.output);
    return false;
}

std::vector<std::filesystem::path> files_in(const std::string& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int usage() {
    std::fprintf(stderr,
                 "usage: pelorand_stress [--seconds N] [--tokens N] [--inputs N] [--huge N] [--seed S] [--first I] "
                 "[--corpus DIR] [--corpus-long DIR]\n");
    return 2;
}

bool parse_number(const char* text, std::uint64_t& value) {
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return end != text && *end == '\0' && text[0] != '-';
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t seconds = 0, min_tokens = 0, max_inputs = 0, seed = 0, first = 0, huge_inputs = 0;
    bool seed_given = false;
    std::string corpus = PELORAND_SOURCE_DIR "/fuzz/corpus", corpus_long = PELORAND_SOURCE_DIR "/fuzz/corpus_long";
    for (int i = 1; i < argc; ++i) {
        std::string_view flag = argv[i];
        if (i + 1 >= argc) return usage();
        const char* value = argv[++i];
        if (flag == "--corpus")
            corpus = value;
        else if (flag == "--corpus-long")
            corpus_long = value;
        else {
            std::uint64_t* number = flag == "--seconds" ? &seconds
                                    : flag == "--tokens" ? &min_tokens
                                    : flag == "--inputs" ? &max_inputs
                                    : flag == "--seed"   ? &seed
                                    : flag == "--first"  ? &first
                                    : flag == "--huge"   ? &huge_inputs
                                                         : nullptr;
            if (number == nullptr || !parse_number(value, *number)) return usage();
        }
        if (flag == "--seed") seed_given = true;
    }
    if (seconds == 0 && min_tokens == 0 && max_inputs == 0) seconds = 10;
    if (!seed_given) seed = (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();

    std::string tiers;
    for (const token_kernels* tier : built_tiers())
        if (tier->cpu_runs()) tiers += std::string(" ") + tier->name;
    std::printf("pelorand_stress: seed %llu; tiers:%s; each input at the default and a small odd input buffer\n",
                static_cast<unsigned long long>(seed), tiers.c_str());
    std::fflush(stdout);

    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };

    // The corpora first, whole.
    totals from_corpus;
    std::size_t corpus_files = 0;
    for (const auto& path : files_in(corpus)) {
        std::string file = read_all(path);
        fuzz::outcome want;
        if (!fuzz::model_file(file, want)) continue;
        std::size_t tiny = 1 + (file.empty() ? 0 : static_cast<unsigned char>(file.back()) % 7);
        const fuzz::feed_piece whole{file};
        if (!check({&whole, 1}, want, tiny, {path.generic_string(), ""}, reinterpret_cast<const std::uint8_t*>(file.data()),
                   file.size(), nullptr, from_corpus))
            return 1;
        ++corpus_files;
    }
    fuzz::run_file described;
    for (const auto& path : files_in(corpus_long)) {
        std::string bytes = read_all(path);
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        if (!fuzz::expand_runs(data, bytes.size(), described)) continue;
        if (!check(described.input, described.want, described.small_buffer, {path.generic_string(), ""}, data,
                   bytes.size(), &described, from_corpus))
            return 1;
        ++corpus_files;
    }

    // Then generated inputs, until the time or the count is up.
    static const std::size_t small_buffers[] = {1, 3, 5, 7, 9, 13, 31, 33, 63, 65, 127, 129, 255, 257, 1001, 4097, 65537};
    totals generated;
    std::uint64_t index = first;
    for (;; ++index) {
        if ((max_inputs == 0 || index - first >= max_inputs) && generated.tokens >= min_tokens &&
            (seconds == 0 || elapsed() >= static_cast<double>(seconds)))
            break;
        rng r{seed ^ (index * 0xD1B54A32D192ED03ull)};
        const bool huge = index - first < huge_inputs;
        input_name name{"generated input " + std::to_string(index) + " of seed " + std::to_string(seed),
                        "pelorand_stress --seed " + std::to_string(seed) + " --first " + std::to_string(index) +
                            " --inputs 1" + (huge ? " --huge 1" : "")};
        if (r.one_in(16) || huge) {
            std::vector<std::uint8_t> bytes = gen_runs(r, huge);
            fuzz::expand_runs(bytes.data(), bytes.size(), described);
            if (!check(described.input, described.want, described.small_buffer, name, bytes.data(), bytes.size(),
                       &described, generated))
                return 1;
        } else {
            std::string file = gen_file(r);
            fuzz::outcome want;
            if (!fuzz::model_file(file, want)) continue;
            const fuzz::feed_piece whole{file};
            if (!check({&whole, 1}, want, r.pick(small_buffers), name,
                       reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), nullptr, generated))
                return 1;
        }
    }

    const double time = elapsed();
    std::printf("corpus: %zu files, %llu tokens, all the same on every tier\n", corpus_files,
                static_cast<unsigned long long>(from_corpus.tokens));
    std::printf("generated: %llu inputs, %llu tokens, %.1f MB in %.1f s, all the same on every tier\n",
                static_cast<unsigned long long>(generated.inputs), static_cast<unsigned long long>(generated.tokens),
                static_cast<double>(generated.bytes) / 1e6, time);
    std::printf("per second: %.0f inputs, %.0f tokens, %.1f MB\n", static_cast<double>(generated.inputs) / time,
                static_cast<double>(generated.tokens) / time, static_cast<double>(generated.bytes) / 1e6 / time);
    return 0;
}
