#include "batch.h"

#include <cstdint>
#include <utility>

#include "digit_profile.h"
#include "input_reader.h"
#include "output_writer.h"

namespace {

// The tokens after the header, `count` of them, each judged against k. A
// header that could not be read (input_ok false) leaves every token empty,
// so each one is rejected.
void run_tokens(input_reader& r, output_writer& w, std::uint64_t count, std::int64_t k, bool input_ok) {
    while (input_ok && count > 0 && w.error == 0) {
        if (r.pos == r.end && !read_more(r)) break;
        // Whole buffers of tokens go through the kernel; only a token that
        // straddles a refill is finished out here.
        digit_profile open;
        chunk_progress c = r.kernels->classify_chunk(r.buffer.data() + r.pos, r.end - r.pos, k, count, w, open);
        r.pos += c.consumed;
        count -= c.tokens;
        if (!c.open) continue;
        finish_open_token(r, open);
        if (r.error != 0) break;  // the token was cut short: no verdict for it
        put_verdict(w, judge_profile(open, k));
        --count;
    }
    // Blocks for the tokens the input does not have, unless a read failed:
    // then nothing is made up for what could not be read.
    if (r.error == 0) write_rejects(w, count);
}

batch_result run_with(input_reader& r, output_writer& w, int in_fd, int out_fd, const batch_options& options) {
    init_writer(w, out_fd, options.output_buffer_size, options.text.crlf);
    w.write_fn = options.write_fn;
    init_reader(r, in_fd, options.input_buffer_size,
                options.kernels != nullptr ? *options.kernels : select_kernels());
    r.pending = &w;
    r.read_fn = options.read_fn;
    r.end_byte = options.text.end_byte;
    r.size_at_start = sys_file_size(in_fd);

    batch_result result;
    std::int64_t n = 0;
    std::int64_t k = 0;
    const number_read got_n = read_number(r, n);
    if (got_n == number_read::out_of_range || n < 0) {
        result.count_out_of_range = r.error == 0;
    } else {
        const bool input_ok = got_n == number_read::ok && read_number(r, k) == number_read::ok;
        run_tokens(r, w, static_cast<std::uint64_t>(n), k, input_ok);
    }
    flush_output(w);
    result.input_truncated = r.error == truncated_error;
    result.input_error = result.input_truncated ? 0 : r.error;
    result.output_error = w.error;
    return result;
}

}  // namespace

batch_result run_batch(int in_fd, int out_fd, const batch_options& options) {
    input_reader r;
    output_writer w;
    if (options.buffers != nullptr) {
        r.buffer = std::move(options.buffers->input);
        w.buffer = std::move(options.buffers->output);
    }
    batch_result result = run_with(r, w, in_fd, out_fd, options);
    if (options.buffers != nullptr) {
        options.buffers->input = std::move(r.buffer);
        options.buffers->output = std::move(w.buffer);
    }
    return result;
}
