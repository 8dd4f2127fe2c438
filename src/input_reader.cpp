#include "input_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// The next byte without taking it, or -1 at the end of the input.
int peek(input_reader& r) {
    if (r.pos == r.end && !read_more(r)) return -1;
    return r.data[r.pos];
}

// Moves past whitespace. False at the end of the input.
bool skip_space(input_reader& r) {
    for (;;) {
        while (r.pos < r.end && space_bytes[r.data[r.pos]]) ++r.pos;
        if (r.pos < r.end) return true;
        if (!read_more(r)) return false;
    }
}

}  // namespace

void init_reader(input_reader& r, int fd, std::size_t capacity, const token_kernels& kernels) {
    r.fd = fd;
    // Resized, not refilled: a buffer lent by the caller keeps its old bytes,
    // which are never read (the kernels' slack past the end is loaded but
    // its bytes never counted).
    r.buffer.resize(std::max<std::size_t>(capacity, 1) + kernel_padding);
    r.data = r.buffer.data();
    r.kernels = &kernels;
    r.pos = r.end = 0;
    r.at_end = false;
    r.error = 0;
    r.mapping = nullptr;
}

void map_reader(input_reader& r, const map_calls& mapping, std::size_t map_unit, std::size_t window,
                std::int64_t offset) {
    release_window(r);
    r.mapping = &mapping;
    r.map_unit = map_unit;
    r.window = std::max(window, map_unit) / map_unit * map_unit;
    r.data = r.buffer.data();
    r.data_offset = offset;
    r.pos = r.end = 0;
    r.at_end = false;
    r.error = 0;
    r.shrank = false;
}

void release_window(input_reader& r) {
    if (r.map_base == nullptr) return;
    r.mapping->unmap(r.map_base, r.map_length);
    r.map_base = nullptr;
    r.map_length = 0;
}

bool input_still_there(input_reader& r) {
    if (r.mapping == nullptr) return true;
    if (r.shrank) return false;
    // Every byte at hand, not only those taken: a number or a token ends at
    // a byte that is looked at but not taken.
    const std::int64_t taken = r.data_offset + static_cast<std::int64_t>(r.end);
    // A file smaller than it was seen to be has shrunk, even where nothing
    // has been taken from it yet: what follows is no longer what it was.
    const std::int64_t size = r.mapping->file_size(r.fd);
    if (size < taken || size < r.file_size) {
        r.shrank = true;
        return false;
    }
    r.file_size = size;
    return true;
}

namespace {

// The reader at its end: for good, or (with error set) failed.
bool stop_reading(input_reader& r, int error) {
    r.error = error;
    r.data = r.buffer.data();
    r.pos = r.end = 0;
    r.at_end = true;
    return false;
}

// The mapped file's next window, from the byte after the last one taken.
bool next_window(input_reader& r) {
    const std::int64_t at = r.data_offset + static_cast<std::int64_t>(r.end);
    release_window(r);
    r.data_offset = at;
    if (at >= r.cut) return stop_reading(r, r.cut_error);
    if (at >= r.file_size) {
        // Past the size last seen: the file may have grown since, as reads
        // would find, or shrunk under what was taken.
        const std::int64_t size = r.mapping->file_size(r.fd);
        if (size < at) {
            r.shrank = true;
            return stop_reading(r, shrank_error);
        }
        r.file_size = size;
        if (at == size) return stop_reading(r, 0);
    }
    const std::int64_t stop = std::min(r.file_size, r.cut);
    // Windows lie at multiples of their size in the file, so that where the
    // system keeps the file in large pages, each window is mapped with them
    // (one translation for the whole window rather than one per small page:
    // on a virtual machine, windows of 2 MiB read six times as fast as
    // windows of 1 MiB).
    const auto unit = static_cast<std::int64_t>(r.map_unit);
    const auto window = static_cast<std::int64_t>(r.window);
    const std::int64_t from = at - at % window;
    // The window's data ends kernel_padding bytes before the stop at the
    // latest, so that the kernels' reads past it stay inside the file; the
    // mapping runs on to cover them.
    const std::int64_t padding = static_cast<std::int64_t>(kernel_padding);
    const std::int64_t data_end = std::min(from + window, stop - padding);
    const bool in_place = data_end > at;
    const std::int64_t map_end = in_place ? data_end + padding : stop;
    const std::size_t length = static_cast<std::size_t>((map_end - from + unit - 1) / unit * unit);
    int error = 0;
    const unsigned char* base = r.mapping->map(r.fd, from, length, error);
    if (base == nullptr) return stop_reading(r, error);
    r.map_base = base;
    r.map_length = length;
    r.map_offset = from;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // known before the first byte is read
    const unsigned char* first = base + (at - from);
    if (in_place) {
        r.data = first;
        r.pos = 0;
        r.end = static_cast<std::size_t>(data_end - at);
        return true;
    }
    // The last bytes, fewer than kernel_padding: copied into the buffer,
    // whose slack the kernels may read.
    const auto size = static_cast<std::size_t>(stop - at);
    std::memcpy(r.buffer.data(), first, size);
    release_window(r);
    r.data = r.buffer.data();
    r.pos = 0;
    r.end = size;
    return true;
}

}  // namespace

bool read_more(input_reader& r) {
    if (r.at_end) return false;
    if (r.mapping != nullptr) return next_window(r);
    if (r.pending != nullptr && !flush_output(*r.pending)) {
        r.at_end = true;  // the output failed; the batch stops on that
        return false;
    }
    int error = 0;
    std::int64_t got = r.read_fn(r.fd, r.buffer.data(), r.buffer.size() - kernel_padding, error);
    if (got > 0 && r.end_byte >= 0) {
        // Nothing after the end byte is read: the input ends here.
        const void* stop = std::memchr(r.buffer.data(), r.end_byte, static_cast<std::size_t>(got));
        if (stop != nullptr) {
            got = static_cast<const unsigned char*>(stop) - r.buffer.data();
            r.at_end = true;
        }
    }
    if (got > 0) {
        r.pos = 0;
        r.end = static_cast<std::size_t>(got);
        return true;
    }
    return stop_reading(r, got < 0 ? error : 0);
}

number_read read_number(input_reader& r, std::int64_t& value) {
    value = 0;
    if (!skip_space(r)) return number_read::none;
    bool negative = false;
    int c = peek(r);
    if (c == '+' || c == '-') {
        negative = c == '-';
        ++r.pos;
        c = peek(r);
    }
    if (c < '0' || c > '9') return number_read::none;
    // Gathered on the side of the sign, so that INT64_MIN fits.
    std::int64_t v = 0;
    do {
        int d = c - '0';
        if (negative ? __builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, d, &v)
                     : __builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, d, &v))
            return number_read::out_of_range;
        ++r.pos;
        c = peek(r);
    } while (c >= '0' && c <= '9');
    value = v;
    return number_read::ok;
}

void finish_open_token(input_reader& r, digit_profile& p) {
    while (r.pos == r.end && read_more(r))
        r.pos += r.kernels->tally_run(p, r.data + r.pos, r.end - r.pos);
}
