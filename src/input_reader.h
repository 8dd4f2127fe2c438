// The streaming reader of the input file: one fixed buffer, refilled in
// place, so memory stays the same however long a token or the file is.
// Header numbers and tokens are read straight from the buffer and may
// straddle any number of refills.
//
// A large regular file can be mapped rather than read (when the batch asks
// for it): the bytes are taken
// where they lie, a window at a time, each window unmapped when the next is
// mapped, so that memory stays the same there too. The kernels read up to
// kernel_padding bytes past the data they are given, so a window's data
// ends at least that far before the end of the file; the last few bytes
// are copied into the buffer, which has the slack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "digit_profile.h"
#include "kernels.h"
#include "output_writer.h"
#include "platform.h"

// The code of a read that failed because the mapped file shrank under the
// reader. The system's own codes are all above zero.
constexpr int shrank_error = -1;

struct input_reader {
    int fd = -1;
    std::vector<unsigned char> buffer;  // capacity bytes, then kernel_padding of slack
    const unsigned char* data = nullptr;  // the bytes at hand: the buffer or a mapped window
    std::size_t pos = 0;  // next unread byte of data
    std::size_t end = 0;  // end of the bytes at hand
    bool at_end = false;  // end of file or a failed read; later reads all fail
    int error = 0;        // the system's code for a failed read
    // Output to flush before every read, so that no finished line is held
    // back while the program waits for more input.
    output_writer* pending = nullptr;
    const token_kernels* kernels = &scalar_kernels;
    // A byte that ends the input as if the file ended there (Ctrl-Z in
    // Windows text files), or -1 for none.
    int end_byte = -1;
    // The read call; tests put a failing or trickling one in its place.
    std::int64_t (*read_fn)(int, void*, std::size_t, int&) = sys_read;

    // A mapped file; mapping is null when the file is read.
    const map_calls* mapping = nullptr;
    std::size_t map_unit = 4096;         // what mappings' offsets and lengths are multiples of
    std::size_t window = 0;              // bytes of the file per window
    std::int64_t data_offset = 0;        // where data[0] lies in the file
    std::int64_t file_size = 0;          // the file's size when last looked at
    const unsigned char* map_base = nullptr;  // the live mapping, if any
    std::size_t map_length = 0;
    std::int64_t map_offset = 0;         // where map_base lies in the file
    // Where the batch stops taking bytes, because the file ends there
    // sooner than it did (it shrank, or a page of it could not be read):
    // reaching it is a failed read with cut_error as its code.
    std::int64_t cut = INT64_MAX;
    int cut_error = 0;
    // The file turned out shorter than the bytes already taken from it (read
    // as zeros, or not at all). The batch goes back to before them and sets
    // the cut.
    bool shrank = false;
};

void init_reader(input_reader& r, int fd, std::size_t capacity, const token_kernels& kernels);

// Makes the reader take the file through the mapping calls, windows of
// window bytes at a time, from offset on. The file is not touched until the
// first read.
void map_reader(input_reader& r, const map_calls& mapping, std::size_t map_unit, std::size_t window,
                std::int64_t offset);

// Unmaps the live window, if any.
void release_window(input_reader& r);

// For a mapped file: true when the file still holds every byte taken so
// far and every byte at hand. Otherwise it sets shrank; lines made since
// the last check may have come from bytes the file no longer holds. Always
// true for a read file.
bool input_still_there(input_reader& r);

// Refills the buffer. True when new bytes are there to read.
bool read_more(input_reader& r);

enum class number_read { ok, none, out_of_range };

// Reads a header number: whitespace, an optional sign, then decimal digits up
// to the first byte that cannot continue the number. "none" when there are
// no digits (value 0), "out_of_range" beyond signed 64 bits.
number_read read_number(input_reader& r, std::int64_t& value);

// Goes on tallying a token whose bytes so far ran up to the end of the
// buffer: refills and tallies until whitespace or the end of the input.
// A read error may end the token early: check r.error.
void finish_open_token(input_reader& r, digit_profile& p);
