#include "output_writer.h"

#include <algorithm>
#include <cstring>

// How many bytes of lines are widened to CR LF at a time.
static constexpr std::size_t wide_chunk = 32 * 1024;

void init_writer(output_writer& w, int fd, std::size_t capacity, bool crlf) {
    w.fd = fd;
    w.buffer.resize(std::max(capacity, max_block_size));
    w.used = 0;
    w.error = 0;
    w.crlf = crlf;
    if (crlf) w.wide.resize(2 * wide_chunk);
}

// Writes the pieces in order, all of them, going on after short writes.
// Pieces are spent as they are written.
static bool write_all(output_writer& w, out_piece* piece, int count) {
    while (count > 0) {
        int error = 0;
        std::int64_t done = w.write_fn(w.fd, piece, count, error);
        if (done < 0) {
            w.error = error;
            return false;
        }
        if (done == 0) {  // no progress and no reason given: treat as a full device
            w.error = sys_no_space;
            return false;
        }
        auto left = static_cast<std::size_t>(done);
        while (count > 0 && left >= piece->size) {
            left -= piece->size;
            ++piece;
            --count;
        }
        if (count > 0) {
            piece->data += left;
            piece->size -= left;
        }
    }
    return true;
}

// The pieces with every LF turned into CR LF, written a chunk at a time
// through the writer's wide buffer.
static bool write_crlf(output_writer& w, const out_piece* piece, int count) {
    for (int i = 0; i < count; ++i) {
        const char* p = piece[i].data;
        const char* const end = p + piece[i].size;
        while (p < end) {
            const char* const stop = p + std::min<std::size_t>(wide_chunk, static_cast<std::size_t>(end - p));
            char* out = w.wide.data();
            for (; p < stop; ++p) {
                if (*p == '\n') *out++ = '\r';
                *out++ = *p;
            }
            out_piece chunk{w.wide.data(), static_cast<std::size_t>(out - w.wide.data())};
            if (!write_all(w, &chunk, 1)) return false;
        }
    }
    return true;
}

static bool write_pieces(output_writer& w, out_piece* piece, int count) {
    if (w.error != 0) return false;
    return w.crlf ? write_crlf(w, piece, count) : write_all(w, piece, count);
}

bool flush_output(output_writer& w) {
    out_piece all{w.buffer.data(), w.used};
    if (!write_pieces(w, &all, w.used > 0 ? 1 : 0)) return false;
    w.used = 0;
    return true;
}

// Fills lines "-1" into out[0, 3 * lines) by doubling what is already there.
static void fill_rejects(char* out, std::size_t lines) {
    if (lines == 0) return;
    std::memcpy(out, "-1\n", 3);
    std::size_t done = 3;
    const std::size_t total = lines * 3;
    while (done < total) {
        std::size_t part = std::min(done, total - done);
        std::memcpy(out + done, out, part);
        done += part;
    }
}

void write_rejects(output_writer& w, std::uint64_t count) {
    if (count == 0 || !make_room(w)) return;
    // Top up the buffer behind what it holds, and send it.
    std::size_t room = (w.buffer.size() - w.used) / 3;
    std::size_t lines = static_cast<std::size_t>(std::min<std::uint64_t>(count, room));
    fill_rejects(w.buffer.data() + w.used, lines);
    w.used += lines * 3;
    count -= lines;
    if (count == 0 || !flush_output(w)) return;
    // From here on whole buffers of lines: filled once, and sent many
    // times per call, each piece of a call pointing at the same buffer.
    const std::size_t per_buffer = w.buffer.size() / 3;
    fill_rejects(w.buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(count, per_buffer)));
    constexpr int pieces_per_call = 16;
    while (count >= per_buffer) {
        out_piece piece[pieces_per_call];
        int pieces = static_cast<int>(std::min<std::uint64_t>(count / per_buffer, pieces_per_call));
        for (int i = 0; i < pieces; ++i) piece[i] = {w.buffer.data(), per_buffer * 3};
        if (!write_pieces(w, piece, pieces)) return;
        count -= static_cast<std::uint64_t>(pieces) * per_buffer;
    }
    w.used = static_cast<std::size_t>(count) * 3;
}
