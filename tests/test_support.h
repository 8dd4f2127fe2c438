// Helpers shared by the tests: scratch folders, whole files, running the
// batch in-process and running the built program.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "batch.h"
#include "kernels/kernels.h"

// A fresh folder under the system's temporary directory, removed with its
// contents when the object goes.
struct scratch_dir {
    std::string path;
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string file(std::string_view name) const { return path + "/" + std::string(name); }
};

void write_file(const std::string& path, std::string_view content);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
void make_directory(const std::string& path);

// Descriptors for the in-process batch: a file opened for reading, or
// created (emptied) for writing; where one stands; closing it.
int open_file(const std::string& path, bool for_writing);
std::int64_t file_offset(int fd);
void close_file(int fd);

// Text as the program writes it on this system: LF lines, or CR LF.
std::string native_lines(std::string_view lf_text);

// The system's codes for the faults the tests provoke.
extern const int missing_file_error;    // opening a file that is not there
extern const int directory_open_error;  // opening a directory as a data file
extern const int bad_descriptor_error;  // writing to a descriptor that is not open

// Runs the in-process batch on input bytes held in an unlinked temporary
// file; the output goes to another and is read back.
struct batch_run {
    batch_result result;
    std::string output;
};
batch_run run_on_bytes(std::string_view input, const batch_options& options = {});

// Runs the built program in dir, standard error captured.
struct program_run {
    int status = -1;  // exit status, or 128 + signal
    std::string error_text;
};
struct program_setup {
    std::vector<int> closed_fds;         // descriptors closed before the program starts (POSIX)
    std::vector<std::string> arguments;  // after the program's name
    std::int64_t file_size_limit = -1;   // RLIMIT_FSIZE in bytes, when not -1 (POSIX)
};
program_run run_program(const scratch_dir& dir, const program_setup& setup = {});
int start_program(const scratch_dir& dir);  // returns a process id; stderr to dir/stderr.txt
int wait_program(int pid);                  // exit status, or 128 + signal

// A test run once per kernel tier; a tier this CPU lacks is skipped with a
// message, never passed silently.
class tier_fixture : public testing::TestWithParam<const token_kernels*> {
protected:
    const token_kernels* tier = nullptr;
    void SetUp() override {
        tier = GetParam();
        if (!tier->cpu_runs()) GTEST_SKIP() << "this CPU lacks " << tier->name << "; tier not tested";
    }
};

inline std::string tier_row_name(const testing::TestParamInfo<const token_kernels*>& row) { return row.param->name; }

// A tier as GoogleTest prints it in test lists and failures: by name.
inline void PrintTo(const token_kernels* tier, std::ostream* out) { *out << tier->name; }
