// The batch: header, then one result block per token, from an input file
// descriptor to an output file descriptor. Callable in-process; main binds
// it to pelorand.inp and pelorand.out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/kernels.h"
#include "platform/platform.h"

// The reader's and the writer's buffers, for a caller that runs many
// batches (a fuzzer): lent to each batch and taken back after it, so that
// they are allocated once. Their contents between runs mean nothing.
struct batch_buffers {
    std::vector<unsigned char> input;
    std::vector<char> output;
};

struct batch_options {
    // 128 KiB: the run tally reads what a read has just copied while it is
    // still in the core's second-level cache; with 256 KiB a 1 GiB token
    // took 14% longer on an AMD Zen 5, short tokens 0-7% (docs/performance.md).
    std::size_t input_buffer_size = 128 * 1024;
    std::size_t output_buffer_size = 64 * 1024;
    const token_kernels* kernels = nullptr;  // null: the best this CPU runs
    // Text rules: CR LF line ends, a byte that ends the input. Plain bytes
    // unless the caller asks; the program asks for its system's (sys_text).
    text_rules text = {false, -1};
    // The system calls, replaceable so that tests can make them fail.
    std::int64_t (*read_fn)(int, void*, std::size_t, int&) = sys_read;
    std::int64_t (*write_fn)(int, const out_piece*, int, int&) = sys_write;
    batch_buffers* buffers = nullptr;  // null: the batch allocates its own
};

// What went wrong, if anything. All zero/false: every result is written.
struct batch_result {
    int input_error = 0;    // the system's code for a failed read of the input
    bool input_truncated = false;  // the input file was cut short while it was read
    int output_error = 0;   // the system's code for a failed write of the output
    bool count_out_of_range = false;  // n negative or beyond 64 bits: refused
};

batch_result run_batch(int in_fd, int out_fd, const batch_options& options = {});
