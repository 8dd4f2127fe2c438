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
#include <span>
#include <string>
#include <string_view>

#include "batch.h"
#include "kernels/kernels.h"

namespace fuzz {

struct outcome {
    std::string output;
    int status = 0;  // 0, or 1 for a failed or refused batch
};

// A piece of an input held in memory: a text, or `count` copies of one
// byte, so that an input of gigabytes takes a few bytes to describe.
struct feed_piece {
    std::string_view text;
    char byte = 0;
    std::uint64_t count = 0;  // when text is empty
    std::uint64_t size() const { return text.empty() ? count : text.size(); }
};

// The input the batch reads and the output it writes, in memory. The file
// descriptors handed to the batch are never used.
inline std::span<const feed_piece> feed;
inline std::size_t feed_index = 0;      // the piece being read
inline std::uint64_t feed_offset = 0;   // in it
inline std::string sink;

inline std::int64_t read_memory(int, void* buffer, std::size_t size, int&) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size && feed_index < feed.size()) {
        const feed_piece& piece = feed[feed_index];
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, piece.size() - feed_offset));
        if (piece.text.empty())
            std::memset(out + done, piece.byte, n);
        else
            std::memcpy(out + done, piece.text.data() + feed_offset, n);
        done += n;
        feed_offset += n;
        if (feed_offset == piece.size()) {
            ++feed_index;
            feed_offset = 0;
        }
    }
    return static_cast<std::int64_t>(done);
}

// The bytes of an input in pieces.
inline std::uint64_t input_size(std::span<const feed_piece> input) {
    std::uint64_t size = 0;
    for (const feed_piece& piece : input) size += piece.size();
    return size;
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
inline outcome run(std::span<const feed_piece> input, const token_kernels& kernels, std::size_t input_buffer) {
    static batch_buffers buffers;  // lent to every run
    feed = input;
    feed_index = 0;
    feed_offset = 0;
    sink.clear();
    batch_options options;
    options.kernels = &kernels;
    options.input_buffer_size = input_buffer;
    options.read_fn = read_memory;
    options.write_fn = write_memory;
    options.buffers = &buffers;
    batch_result r = run_batch(-1, -1, options);
    outcome out;
    out.status = r.input_error != 0 || r.input_truncated || r.output_error != 0 || r.count_out_of_range ? 1 : 0;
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
inline std::optional<mismatch> first_mismatch(std::span<const feed_piece> input, const outcome& want,
                                              std::size_t small_buffer) {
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
inline void check_tiers(std::span<const feed_piece> input, const outcome& want, std::size_t small_buffer) {
    std::optional<mismatch> m = first_mismatch(input, want, small_buffer);
    if (!m) return;
    std::fprintf(stderr, "mismatch: tier %s, input buffer %zu: status %d, model %d\n--- output\n%s--- model\n%s---\n",
                 m->tier, m->buffer, m->got.status, want.status, m->got.output.c_str(), want.output.c_str());
    std::abort();
}

// The same for an input that is one text.
inline void check_tiers(std::string_view input, const outcome& want, std::size_t small_buffer) {
    const feed_piece whole{input};
    check_tiers(std::span<const feed_piece>(&whole, 1), want, small_buffer);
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
