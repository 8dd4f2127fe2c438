// Fault drills through the in-process batch: an input that trickles one
// byte per read, a read that fails midway, a file that ends before its
// size (cut short while it is read) or grows, a write that fails midway;
// and through the program, a file truncated by another process while it is
// read, and that standard error is silent exactly when the exit status is 0.
#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "batch.h"
#include "batch_cases.h"
#include "digit_profile.h"
#include "kernels/kernels.h"
#include "platform/platform.h"
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The stand-in system calls keep their state here; each test sets it.
std::size_t read_budget = 0;   // bytes still delivered before reads fail
std::size_t write_budget = 0;  // bytes still accepted before writes fail

std::int64_t read_one_byte(int fd, void* buffer, std::size_t, int& error) { return sys_read(fd, buffer, 1, error); }

std::int64_t read_then_fail(int fd, void* buffer, std::size_t size, int& error) {
    if (read_budget == 0) {
        error = EIO;
        return -1;
    }
    std::int64_t got = sys_read(fd, buffer, std::min(size, read_budget), error);
    if (got > 0) read_budget -= static_cast<std::size_t>(got);
    return got;
}

// Delivers read_budget bytes, then the end of the file: what reads see of
// a file that another process has cut short.
std::int64_t read_then_end(int fd, void* buffer, std::size_t size, int& error) {
    if (read_budget == 0) return 0;
    std::int64_t got = sys_read(fd, buffer, std::min(size, read_budget), error);
    if (got > 0) read_budget -= static_cast<std::size_t>(got);
    return got;
}

// Before the first read, appends grow_by to the file at grow_path: a file
// that grows after the batch has begun.
std::string grow_path;
std::string grow_by;
std::int64_t read_after_growing(int fd, void* buffer, std::size_t size, int& error) {
    if (!grow_by.empty()) {
        std::FILE* f = std::fopen(grow_path.c_str(), "ab");
        if (f != nullptr) {
            std::fwrite(grow_by.data(), 1, grow_by.size(), f);
            std::fclose(f);
        }
        grow_by.clear();
    }
    return sys_read(fd, buffer, size, error);
}

// Accepts the first write_budget bytes, as a device that fills up would:
// the call that reaches the limit is cut short, the next one fails.
std::int64_t write_then_fail(int fd, const out_piece* piece, int count, int& error) {
    if (write_budget == 0) {
        error = ENOSPC;
        return -1;
    }
    std::vector<out_piece> allowed;
    std::size_t room = write_budget;
    for (int i = 0; i < count && room > 0; ++i) {
        std::size_t len = std::min(piece[i].size, room);
        allowed.push_back({piece[i].data, len});
        room -= len;
    }
    std::int64_t done = sys_write(fd, allowed.data(), static_cast<int>(allowed.size()), error);
    if (done > 0) write_budget -= static_cast<std::size_t>(done);
    return done;
}

class fault_test : public tier_fixture {};

TEST_P(fault_test, input_trickling_one_byte_per_read) {
    for (const batch_case& c : batch_cases()) {
        batch_options options;
        options.kernels = tier;
        options.read_fn = read_one_byte;
        batch_run run = run_on_bytes(c.input, options);
        EXPECT_EQ(run.output, c.output) << c.name;
        EXPECT_EQ(run.result.count_out_of_range, c.refused) << c.name;
        EXPECT_EQ(run.result.input_error, 0) << c.name;
    }
}

// A batch of 120 tokens of every kind, behind a plain two-number header.
struct token_file {
    std::string input;
    std::vector<std::size_t> token_end;  // offset of the whitespace byte after each token
    std::vector<std::string> block;      // each token's result block
};

token_file make_token_file(int tokens = 120) {
    std::mt19937_64 rng(11);
    token_file f;
    f.input = std::to_string(tokens) + " 1\n";
    const char spaces[] = " \t\n\v\f\r";
    for (int t = 0; t < tokens; ++t) {
        std::string token;
        std::size_t len = t % 10 == 9 ? 300 + rng() % 300 : 1 + rng() % 24;
        int kinds = 2 + static_cast<int>(rng() % 6);
        for (std::size_t i = 0; i < len; ++i) token += static_cast<char>('0' + rng() % kinds);
        if (t % 17 == 5) token[len / 2] = 'x';
        f.input += token;
        f.token_end.push_back(f.input.size());
        f.input += spaces[rng() % 6];
        verdict v = classify_token(token, 1);
        f.block.push_back(v.accepted ? std::to_string(v.profile.distinct) + " " + std::to_string(v.profile.max_count) +
                                           " " + std::to_string(v.profile.min_count) + "\n1\n"
                                     : "-1\n");
    }
    return f;
}

// The blocks of the tokens of f whose ending whitespace lies before offset
// cut: what a run keeps when the input stops there.
std::string blocks_before(const token_file& f, std::size_t cut) {
    std::string blocks;
    for (std::size_t t = 0; t < f.token_end.size() && f.token_end[t] < cut; ++t) blocks += f.block[t];
    return blocks;
}

// Two ways the reads stop after `delivered` bytes, both a failed read: an
// error, and the end of a file that was larger when the batch began (cut
// short by another process). The file holds the blocks of the tokens whose
// ending whitespace arrived; none for the token that was cut, and no "-1"
// made up for the tokens that are gone.
struct stopped_read {
    const char* name;
    std::int64_t (*read_fn)(int, void*, std::size_t, int&);
    int error;       // input_error
    bool truncated;  // input_truncated
};
const stopped_read stopped_reads[] = {
    {"read error", read_then_fail, EIO, false},
    {"file cut short", read_then_end, 0, true},
};

TEST_P(fault_test, reads_stopping_midway_keep_the_finished_blocks_only) {
    token_file f = make_token_file();
    for (const stopped_read& stop : stopped_reads)
        for (std::size_t buffer : {1u, 7u, 64u, 4096u}) {
            for (std::size_t delivered = 0; delivered <= f.input.size(); delivered += 1 + delivered / 16) {
                batch_options options;
                options.kernels = tier;
                options.input_buffer_size = buffer;
                options.read_fn = stop.read_fn;
                read_budget = delivered;
                batch_run run = run_on_bytes(f.input, options);
                std::string where = std::string(stop.name) + ", buffer " + std::to_string(buffer) + ", after " +
                                    std::to_string(delivered);
                const std::string expected = blocks_before(f, delivered);
                if (delivered == f.input.size()) {  // everything arrived: the end of the file is never seen
                    EXPECT_EQ(run.output, expected) << where;
                    continue;
                }
                EXPECT_EQ(run.result.input_error, stop.error) << where;
                EXPECT_EQ(run.result.input_truncated, stop.truncated) << where;
                EXPECT_FALSE(run.result.count_out_of_range) << where;
                EXPECT_EQ(run.result.output_error, 0) << where;
                ASSERT_EQ(run.output, expected) << where;
            }
        }
}

// A file that grows after the batch began is read to its new end, and is
// no failure.
TEST_P(fault_test, file_grown_while_read_is_read_to_its_end) {
    const std::string head = "4 1\n123 1123 ";
    const std::string tail = "1212 9990011\n";
    batch_options plain;
    plain.kernels = tier;
    const std::string whole = run_on_bytes(head + tail, plain).output;
    ASSERT_EQ(whole, "3 1 1\n1\n3 2 1\n1\n-1\n3 3 2\n1\n");

    scratch_dir dir;
    grow_path = dir.file("in");
    grow_by = tail;
    write_file(grow_path, head);
    int in = open_file(grow_path, false);
    int out = open_file(dir.file("out"), true);
    batch_options options = plain;
    options.read_fn = read_after_growing;
    batch_result result = run_batch(in, out, options);
    close_file(in);
    close_file(out);
    EXPECT_TRUE(grow_by.empty()) << "the file was never grown";
    EXPECT_FALSE(result.input_truncated);
    EXPECT_EQ(result.input_error, 0);
    EXPECT_EQ(read_file(dir.file("out")), whole);
}

// A write fails after `accepted` bytes: the file holds exactly those bytes
// of the full output, the failure is reported, and the batch stops.
TEST_P(fault_test, write_failing_midway_is_reported_and_stops_the_batch) {
    token_file f = make_token_file();
    batch_options plain;
    plain.kernels = tier;
    std::string full = run_on_bytes(f.input, plain).output;
    ASSERT_GT(full.size(), 300u);
    // Small buffers on both sides; then the whole input in one buffer, with
    // output buffers a little over and well over what a round of short
    // tokens needs, so that the write fails while rounds are written too.
    const std::pair<std::size_t, std::size_t> buffers[] = {{64, 100}, {1 << 16, 300}, {1 << 16, 1000}};
    for (auto [input_buffer, output_buffer] : buffers)
        for (std::size_t accepted :
             std::initializer_list<std::size_t>{0, 1, 2, 50, 99, 100, 101, 299, 300, 301, full.size() / 2, full.size() - 1}) {
            batch_options options;
            options.kernels = tier;
            options.input_buffer_size = input_buffer;
            options.output_buffer_size = output_buffer;
            options.write_fn = write_then_fail;
            write_budget = accepted;
            batch_run run = run_on_bytes(f.input, options);
            std::string where = "buffers " + std::to_string(input_buffer) + " and " + std::to_string(output_buffer) +
                                ", fails after " + std::to_string(accepted);
            EXPECT_EQ(run.result.output_error, ENOSPC) << where;
            EXPECT_EQ(run.result.input_error, 0) << where;
            EXPECT_EQ(run.output, full.substr(0, accepted)) << where;
        }
}

// The missing blocks of an exhausted input are written in bulk; a write
// failure there stops the batch too, with nothing past the failure.
TEST_P(fault_test, write_failing_while_filling_missing_blocks) {
    for (std::size_t accepted : std::initializer_list<std::size_t>{0, 3, 1000, 65536, 65537, 200000, 1500001}) {
        batch_options options;
        options.kernels = tier;
        options.write_fn = write_then_fail;
        write_budget = accepted;
        batch_run run = run_on_bytes("1000000 0 123", options);
        std::string expected = "3 1 1\n1\n";
        while (expected.size() < accepted) expected += "-1\n";
        EXPECT_EQ(run.result.output_error, ENOSPC) << accepted;
        EXPECT_EQ(run.output, expected.substr(0, accepted)) << accepted;
    }
}

INSTANTIATE_TEST_SUITE_P(tiers, fault_test, testing::ValuesIn(built_tiers()), tier_row_name);

// The program reads a large file that another process truncates part way.
// Its output is a FIFO, read here, so the program cannot run ahead: it is
// held back by what has not been read of its output, far short of the cut,
// until the cut is made. It ends as a failed read does: the blocks of the
// tokens that ended before the cut, the message, status 1.
TEST(program_faults, input_truncated_by_another_process_while_read) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a FIFO (POSIX only)";
#else
    const token_file f = make_token_file(150000);  // about 8 MB
    const std::size_t cut = f.input.size() / 2 + 123;
    ASSERT_GT(cut, std::size_t{3} << 20);
    scratch_dir dir;
    write_file(dir.file("pelorand.inp"), f.input);
    ASSERT_EQ(::mkfifo(dir.file("pelorand.out").c_str(), 0600), 0);
    int pid = start_program(dir);
    int fifo = ::open(dir.file("pelorand.out").c_str(), O_RDONLY);  // waits for the program
    ASSERT_GE(fifo, 0);
    std::string output;
    char piece[4096];
    ssize_t got = ::read(fifo, piece, sizeof piece);  // the first lines: the program is reading by now
    ASSERT_GT(got, 0);
    output.append(piece, static_cast<std::size_t>(got));
    ASSERT_EQ(::truncate(dir.file("pelorand.inp").c_str(), static_cast<off_t>(cut)), 0);
    while ((got = ::read(fifo, piece, sizeof piece)) > 0) output.append(piece, static_cast<std::size_t>(got));
    ::close(fifo);

    EXPECT_EQ(wait_program(pid), 1);
    EXPECT_EQ(read_file(dir.file("stderr.txt")), "pelorand: pelorand.inp: file truncated while it was read\n");
    const std::string expected = blocks_before(f, cut);
    EXPECT_EQ(output.size(), expected.size());
    EXPECT_TRUE(output == expected) << "the output is not the blocks of the tokens before the cut";
#endif
}

// Through the program: silence and 0, or a message and 1, for every kind
// of run.
struct program_case {
    const char* name;
    const char* input;  // null: no input file
    bool output_dir;    // pelorand.out is a directory
    bool output_full;   // pelorand.out is a link to /dev/full (POSIX only)
    int status;
};

const program_case program_cases[] = {
    {"ordinary", "3 0 123 11 4", false, false, 0},
    {"empty_input", "", false, false, 0},
    {"fewer_tokens_than_n", "5 0 123", false, false, 0},
    {"unreadable_k", "2 x 123", false, false, 0},
    {"count_refused", "-2 0 123", false, false, 1},
    {"missing_input", nullptr, false, false, 1},
    {"output_a_directory", "1 0 123", true, false, 1},
    {"output_on_a_full_device", "1 0 123", false, true, 1},
};

void PrintTo(const program_case& c, std::ostream* out) { *out << c.name; }

class program_status : public testing::TestWithParam<program_case> {};

TEST_P(program_status, standard_error_is_silent_exactly_when_the_status_is_zero) {
    const program_case& c = GetParam();
    scratch_dir dir;
    if (c.input != nullptr) write_file(dir.file("pelorand.inp"), c.input);
    if (c.output_dir) make_directory(dir.file("pelorand.out"));
    if (c.output_full) {
#ifdef _WIN32
        GTEST_SKIP() << "needs /dev/full (POSIX only)";
#else
        std::filesystem::create_symlink("/dev/full", dir.file("pelorand.out"));
#endif
    }
    program_run run = run_program(dir);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.error_text.empty(), run.status == 0) << run.error_text;
    if (!run.error_text.empty()) {
        EXPECT_EQ(run.error_text.rfind("pelorand: ", 0), 0u) << run.error_text;
        EXPECT_EQ(std::count(run.error_text.begin(), run.error_text.end(), '\n'), 1) << run.error_text;
        EXPECT_EQ(run.error_text.back(), '\n') << run.error_text;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, program_status, testing::ValuesIn(program_cases),
                         [](const testing::TestParamInfo<program_case>& row) { return std::string(row.param.name); });

}  // namespace
