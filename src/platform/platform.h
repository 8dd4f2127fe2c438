// What pelorand needs of the operating system, behind one narrow interface.
// Each system has one file that defines it: platform_posix.cpp (Linux and
// other POSIX systems) and platform_windows.cpp (Windows). The batch, the
// reader, the writer and the kernels use nothing else of the system.
//
// Files are small integers (descriptors) on every system. Errors are the
// system's own codes, turned into its own words by sys_reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One piece of output for a gathered write.
struct out_piece {
    const char* data;
    std::size_t size;
};

// Reads up to size bytes of the file into buffer. Returns the count, 0 at
// the end of the file, or -1 with error set. Interrupted calls are retried.
std::int64_t sys_read(int file, void* buffer, std::size_t size, int& error);

// Writes the pieces in order, as much as one call of the system takes.
// Returns the bytes written (possibly fewer than all), or -1 with error set.
std::int64_t sys_write(int file, const out_piece* pieces, int count, int& error);

// The system's code for a full device: what a write that takes nothing,
// and gives no reason, is reported as.
extern const int sys_no_space;

// How the system's text files differ from plain bytes: whether lines end
// with CR LF rather than LF, and which byte, if any, ends a text file
// (-1 for none).
struct text_rules {
    bool crlf;
    int end_byte;
};
extern const text_rules sys_text;

// The descriptors the two data files are opened onto.
constexpr int sys_input = 0;
constexpr int sys_output = 1;

// Makes sure the standard descriptors are open, so that the data files land
// on sys_input and sys_output and a message never lands in either.
void sys_keep_standard_files();

// Makes a write past the process's file size limit, or to a pipe or FIFO
// whose reader has gone, fail with an error, as a write to a full disk does,
// rather than end the process with a signal, so that it is reported like
// any other failed write.
void sys_write_faults_as_errors();

// Opens the input for reading onto sys_input; a directory is refused here,
// as the system's own error for reading one. Returns 0 or the error.
int sys_open_input(const char* path);

// Opens the output for writing onto sys_output, creating it when missing
// but not emptying it. Returns 0 or the error.
int sys_open_output(const char* path);

// True when the two descriptors are open on one file, however named.
bool sys_same_file(int a, int b);

// Empties the file when it is a regular file; a device, pipe or terminal is
// left as it is. Returns 0 or the error.
int sys_empty_file(int file);

// Closes the file. Returns 0 or the error (a write-back that failed).
int sys_close(int file);

// The size of a regular file, or -1 for anything else (a pipe, a FIFO, a
// terminal, a device) and when the size cannot be had.
std::int64_t sys_file_size(int file);

// True when the CPU has NEON where it is optional (32-bit ARM), and when
// it has SVE2 (AArch64); false on other CPUs. Asked only by the ARM tiers,
// so the Windows layer, for x86-64 alone, has neither.
bool sys_cpu_has_neon();
bool sys_cpu_has_sve2();

// Writes one line of text to the standard error stream, as it is.
void sys_report(const std::string& line);

// The system's words for an error code.
std::string sys_reason(int error);
