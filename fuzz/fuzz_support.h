// What the fuzz targets share: the batch run in memory, with no system call
// and no allocation per run, on every kernel tier this CPU has; and the
// plain model's result block for a token's digit counts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "batch.h"
#include "kernels.h"

namespace fuzz {

struct outcome {
    std::string output;
    int status = 0;  // 0, or 1 for a failed or refused batch
};

// The input the batch reads and the output it writes, in memory. The file
// descriptors handed to the batch are never used.
inline std::string_view feed;
inline std::size_t feed_pos = 0;
inline std::string sink;

inline std::int64_t read_memory(int, void* buffer, std::size_t size, int&) {
    std::size_t n = std::min(size, feed.size() - feed_pos);
    if (n > 0) std::memcpy(buffer, feed.data() + feed_pos, n);
    feed_pos += n;
    return static_cast<std::int64_t>(n);
}

inline std::int64_t write_memory(int, const out_piece* piece, int count, int&) {
    std::size_t done = 0;
    for (int i = 0; i < count; ++i) {
        sink.append(piece[i].data, piece[i].size);
        done += piece[i].size;
    }
    return static_cast<std::int64_t>(done);
}

// Runs the batch on input with the given tier and input buffer size.
inline outcome run(std::string_view input, const token_kernels& kernels, std::size_t input_buffer) {
    static batch_buffers buffers;  // lent to every run
    feed = input;
    feed_pos = 0;
    sink.clear();
    batch_options options;
    options.kernels = &kernels;
    options.input_buffer_size = input_buffer;
    options.read_fn = read_memory;
    options.write_fn = write_memory;
    options.buffers = &buffers;
    batch_result r = run_batch(-1, -1, options);
    outcome out;
    out.status = r.input_error != 0 || r.output_error != 0 || r.count_out_of_range ? 1 : 0;
    out.output = sink;
    return out;
}

// A run that differs from the model: which tier, at which input buffer
// size, and what it gave.
struct mismatch {
    const char* tier = nullptr;
    std::size_t buffer = 0;
    outcome got;
};

// Runs every tier this CPU has, at the default and at the small buffer
// size, against the model; the first run that differs, or none.
inline std::optional<mismatch> first_mismatch(std::string_view input, const outcome& want, std::size_t small_buffer) {
    for (const token_kernels* kernels : built_tiers()) {
        if (!kernels->cpu_runs()) continue;
        for (std::size_t buffer : {batch_options{}.input_buffer_size, small_buffer}) {
            outcome got = run(input, *kernels, buffer);
            if (got.output != want.output || got.status != want.status) return mismatch{kernels->name, buffer, got};
        }
    }
    return std::nullopt;
}

// The same, aborting on a difference, so that libFuzzer keeps the input.
inline void check_tiers(std::string_view input, const outcome& want, std::size_t small_buffer) {
    std::optional<mismatch> m = first_mismatch(input, want, small_buffer);
    if (!m) return;
    std::fprintf(stderr, "mismatch: tier %s, input buffer %zu: status %d, model %d\n--- output\n%s--- model\n%s---\n",
                 m->tier, m->buffer, m->got.status, want.status, m->got.output.c_str(), want.output.c_str());
    std::abort();
}

// The model's block for a token: counts[d] of each digit, and whether any
// other byte was in it. Counts are compared as plainly as can be.
inline std::string model_block(const std::int64_t (&counts)[10], bool other_byte, std::int64_t k) {
    if (other_byte) return "-1\n";
    std::int64_t distinct = 0, high = 0, low = 0;
    for (std::int64_t c : counts) {
        if (c == 0) continue;
        if (distinct == 0 || c > high) high = c;
        if (distinct == 0 || c < low) low = c;
        ++distinct;
    }
    if (distinct < 3 || distinct > 6 || high - low > k) return "-1\n";
    return std::to_string(distinct) + " " + std::to_string(high) + " " + std::to_string(low) + "\n1\n";
}

}  // namespace fuzz
