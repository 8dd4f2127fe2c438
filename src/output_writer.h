// The buffered writer of the result file.
//
// Lines collect in a buffer of the writer's own and go to the file in large
// writes: when the buffer cannot take another whole result block, when the
// batch is about to wait for input, and at the end. The buffer is flushed
// only between blocks, so a partial line never reaches the file unless the
// file itself refuses part of a write (a full disk). Lines are made with LF
// endings; where the system's text files end lines with CR LF, the writer
// turns each LF into CR LF on the way out.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "digit_profile.h"
#include "platform/platform.h"

// The longest result block: "10 " and two 19-digit counts, a blank, two
// line feeds and "1". Rounded up.
constexpr std::size_t max_block_size = 64;

struct output_writer {
    int fd = -1;
    std::vector<char> buffer;  // never shorter than max_block_size
    std::size_t used = 0;
    int error = 0;  // the system's code for the first failed write; nothing is written after it
    bool crlf = false;  // lines go out ending in CR LF
    std::vector<char> wide;  // room for CR LF lines on their way out; empty unless crlf
    // The write call; tests put a failing one in its place.
    std::int64_t (*write_fn)(int, const out_piece*, int, int&) = sys_write;
};

void init_writer(output_writer& w, int fd, std::size_t capacity, bool crlf = false);

// Writes out everything buffered. False when this or an earlier write failed.
bool flush_output(output_writer& w);

// Makes room for one whole block. False when the output has failed.
inline bool make_room(output_writer& w) {
    if (w.error != 0) return false;
    if (w.buffer.size() - w.used >= max_block_size) return true;
    return flush_output(w);
}

// One count in plain decimal at p; returns the end. Counts below 100, by
// far the most common, go without branches or divisions by a variable; the
// byte after a one-digit count may be overwritten (the block has room).
inline char* put_count(char* p, std::int64_t v) {
    if (v < 0 || v >= 100) return std::to_chars(p, p + 20, v).ptr;
    auto u = static_cast<unsigned>(v);
    unsigned two = u >= 10;
    unsigned tens = u / 10;
    p[0] = static_cast<char>('0' + (two ? tens : u));
    p[1] = static_cast<char>('0' + (u - tens * 10));
    return p + 1 + two;
}

// The result block of one token into room made by make_room: "-1", or the
// profile line and "1". The profile line is written either way and the
// reject line laid over its start when the token is rejected, so the
// choice costs no branch.
static_assert(max_block_size >= 48 + 3, "put_block writes up to 51 bytes");
inline void put_block(output_writer& w, bool accepted, std::int64_t distinct, std::int64_t max_count,
                      std::int64_t min_count) {
    char* const first = w.buffer.data() + w.used;
    char* out = put_count(first, distinct);
    *out++ = ' ';
    out = put_count(out, max_count);
    *out++ = ' ';
    out = put_count(out, min_count);
    std::memcpy(out, "\n1\n", 3);
    out += 3;
    // The reject line goes over the start of the profile line, or, for an
    // accepted token, past the block's end (the room holds 64 bytes, the
    // block at most 47). The choice is made with masks, not a conditional
    // the compiler could turn back into a branch.
    const auto keep = static_cast<std::size_t>(0) - static_cast<std::size_t>(accepted);
    std::memcpy(first + (48 & keep), "-1\n", 3);
    const auto length = static_cast<std::size_t>(out - first);
    w.used += 3 + ((length - 3) & keep);
}

// The pieces of a result line for figures below 256: " v " and "v\n1\n"
// (the count's text with what follows it in the block), in eight bytes
// each, and their lengths.
struct small_number_text {
    char middle[256][8];
    unsigned char middle_length[256];
    char tail[256][8];
    unsigned char tail_length[256];
};
constexpr small_number_text make_small_number_text() {
    small_number_text t{};
    for (int v = 0; v < 256; ++v) {
        char digits[3] = {};
        int n = 0;
        if (v >= 100) digits[n++] = static_cast<char>('0' + v / 100);
        if (v >= 10) digits[n++] = static_cast<char>('0' + v / 10 % 10);
        digits[n++] = static_cast<char>('0' + v % 10);
        int m = 0;
        t.middle[v][m++] = ' ';
        for (int i = 0; i < n; ++i) t.middle[v][m++] = digits[i];
        t.middle[v][m++] = ' ';
        t.middle_length[v] = static_cast<unsigned char>(m);
        int e = 0;
        for (int i = 0; i < n; ++i) t.tail[v][e++] = digits[i];
        for (char c : {'\n', '1', '\n'}) t.tail[v][e++] = c;
        t.tail_length[v] = static_cast<unsigned char>(e);
    }
    return t;
}
inline constexpr small_number_text small_numbers = make_small_number_text();

// The result block of a token whose figures are below 256, at out; returns
// the end. Like put_block, without branches: the profile line is written
// either way and the reject line laid over it, or past it at out + 32 for
// an accepted token. Needs 35 bytes of room; an accepted block takes at
// most 1 + 5 + 6 = 12 of them. distinct is written as one character, which
// is right for every accepted token (3 to 6).
inline char* put_small_block(char* out, bool accepted, unsigned distinct, unsigned high, unsigned low) {
    char* const first = out;
    out[0] = static_cast<char>('0' + distinct);
    std::memcpy(out + 1, small_numbers.middle[high], 8);
    out += 1 + small_numbers.middle_length[high];
    std::memcpy(out, small_numbers.tail[low], 8);
    out += small_numbers.tail_length[low];
    const auto keep = static_cast<std::size_t>(0) - static_cast<std::size_t>(accepted);
    std::memcpy(first + (32 & keep), "-1\n", 3);
    const auto length = static_cast<std::size_t>(out - first);
    return first + 3 + ((length - 3) & keep);
}

inline void put_verdict(output_writer& w, const verdict& v) {
    if (make_room(w)) put_block(w, v.accepted, v.profile.distinct, v.profile.max_count, v.profile.min_count);
}

// count blocks of "-1", for tokens the input no longer holds.
void write_rejects(output_writer& w, std::uint64_t count);
