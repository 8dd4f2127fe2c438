#include "batch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include "digit_profile.h"
#include "input_reader.h"
#include "output_writer.h"

namespace {

// The smallest output buffer of a mapped file's batch, and the room each
// kernel call leaves unused; see hand_over.
constexpr std::size_t mapped_output_least = 16 * 1024;
constexpr std::size_t call_slack = 512;

// A point of a mapped file's batch to go back to: between two tokens, every
// line before it written out, and the file seen to hold every byte up to it.
struct batch_mark {
    std::int64_t offset = 0;
    bool header_read = false;
    bool input_ok = false;
    std::int64_t k = 0;
    std::uint64_t remaining = 0;
};

struct batch_state {
    input_reader& r;
    output_writer& w;
    bool mapped = false;
    bool header_read = false;
    bool input_ok = false;  // false: the header could not be read, every token fails
    bool count_out_of_range = false;
    std::int64_t k = 0;
    std::uint64_t remaining = 0;
    batch_mark mark;
};

// Writes out the lines made so far. A mapped file is checked first: lines
// may go out only when the file still holds the bytes they came from, since
// a file that shrinks under its mapping reads as zeros, or not at all, where
// it was cut. Each check is a mark to come back to; the lines since the
// last one are made again, from the bytes the file still has.
//
// For this to hold, a kernel must never write out lines itself in the
// middle of a mapped file: each call is given no more bytes than its lines
// can take of the room left (a token's block is at most twice as long as the
// token with the byte that ends it), and call_slack spare, more than any
// kernel keeps in hand.
bool hand_over(batch_state& s) {
    if (!input_still_there(s.r)) return false;
    if (!flush_output(s.w)) return false;
    if (s.mapped) {
        s.mark = {s.r.data_offset + static_cast<std::int64_t>(s.r.pos), s.header_read, s.input_ok, s.k, s.remaining};
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    return true;
}

void read_header(batch_state& s) {
    std::int64_t n = 0;
    number_read got_n = read_number(s.r, n);
    if (got_n == number_read::out_of_range || n < 0) {
        s.count_out_of_range = s.r.error == 0 && !s.r.shrank;
        return;
    }
    // A header that cannot be read leaves the input failed: every token
    // after it is empty and rejected.
    s.input_ok = got_n == number_read::ok && read_number(s.r, s.k) == number_read::ok;
    s.remaining = static_cast<std::uint64_t>(n);
    s.header_read = true;
}

void run_tokens(batch_state& s) {
    input_reader& r = s.r;
    output_writer& w = s.w;
    if (!s.header_read) {
        read_header(s);
        if (!s.header_read) return;
    }
    while (s.input_ok && s.remaining > 0 && w.error == 0) {
        if (r.pos == r.end && !read_more(r)) break;
        std::size_t size = r.end - r.pos;
        if (s.mapped) {
            if (w.buffer.size() - w.used < w.buffer.size() / 4 && !hand_over(s)) break;
            size = std::min(size, (w.buffer.size() - w.used - call_slack) / 2);
        }
        // Whole buffers of tokens go through the kernel; only a token that
        // straddles a refill (or the end of a call) is finished out here.
        digit_profile open;
        chunk_progress c = r.kernels->classify_chunk(r.data + r.pos, size, s.k, s.remaining, w, open);
        r.pos += c.consumed;
        s.remaining -= c.tokens;
        if (!c.open) continue;
        if (r.pos < r.end) r.pos += r.kernels->tally_run(open, r.data + r.pos, r.end - r.pos);
        finish_open_token(r, open);
        if (r.error != 0) break;  // the token was cut short: no verdict for it
        write_verdict(w, judge_profile(open, s.k));
        --s.remaining;
    }
    // Blocks for the tokens the input does not have, once the file is seen
    // to end where it ended.
    if (r.error == 0 && input_still_there(r)) write_rejects(w, s.remaining);
    hand_over(s);
}

void run_tokens_guarded(void* s) { run_tokens(*static_cast<batch_state*>(s)); }

// A mapped file's batch: run, and when the file turns out to have shrunk or
// a page of it could not be read, go back to the last mark and run again up
// to where its bytes end. Each pass moves the cut down, so this ends.
void run_mapped(batch_state& s) {
    input_reader& r = s.r;
    for (;;) {
        const unsigned char* fault = nullptr;
        const bool ran = sys_run_guarded(run_tokens_guarded, &s, fault);
        if (ran && !r.shrank) return;
        std::int64_t size = r.mapping->file_size(r.fd);
        if (size < 0) size = 0;
        std::int64_t cut = size;
        int error = shrank_error;
        if (!ran && r.map_base != nullptr && fault >= r.map_base && fault < r.map_base + r.map_length) {
            // A page that the file still covers but that could not be read:
            // a failed read at that page.
            const std::int64_t at = r.map_offset + (fault - r.map_base);
            const std::int64_t page = at - at % static_cast<std::int64_t>(r.map_unit);
            if (page < size) {
                cut = page;
                error = sys_io_error;
            }
        }
        r.file_size = size;  // the size it has come down to: the cut keeps to it
        // A fault at or past the cut would come again on every pass: the
        // batch then stops at the mark, reading nothing more.
        if (cut >= r.cut) cut = std::min(r.cut - 1, s.mark.offset);
        r.cut = cut;
        r.cut_error = error;
        const batch_mark m = s.mark;
        map_reader(r, *r.mapping, r.map_unit, r.window, m.offset);
        s.w.used = 0;
        s.header_read = m.header_read;
        s.input_ok = m.input_ok;
        s.k = m.k;
        s.remaining = m.remaining;
        s.count_out_of_range = false;
    }
}

batch_result run_with(input_reader& r, output_writer& w, int in_fd, int out_fd, const batch_options& options) {
    // A regular file of some size is mapped; anything else is read.
    const std::int64_t file_size =
        options.mapping != nullptr && options.text.end_byte < 0 ? options.mapping->file_size(in_fd) : -1;
    const bool mapped = file_size >= 0 && file_size >= options.map_least;

    std::size_t output_size = options.output_buffer_size;
    if (mapped) output_size = std::max(output_size, mapped_output_least);
    init_writer(w, out_fd, output_size, options.text.crlf);
    w.write_fn = options.write_fn;
    // A mapped file needs the buffer only for its last few bytes.
    init_reader(r, in_fd, mapped ? kernel_padding : options.input_buffer_size,
                options.kernels != nullptr ? *options.kernels : select_kernels());
    r.pending = &w;
    r.read_fn = options.read_fn;
    r.end_byte = options.text.end_byte;

    batch_state s{r, w, mapped, false, false, false, 0, 0, {}};
    if (mapped) {
        map_reader(r, *options.mapping, sys_map_unit(), options.map_window, 0);
        r.file_size = file_size;
        run_mapped(s);
        release_window(r);
    } else {
        run_tokens(s);
    }

    batch_result result;
    result.count_out_of_range = s.count_out_of_range;
    result.input_shrank = r.error == shrank_error;
    result.input_error = result.input_shrank ? 0 : r.error;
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
