#include "batch.h"

#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "batch_cases.h"
#include "test_support.h"

namespace {

// Small sizes make every header field, sign and token straddle refills.
const std::size_t buffer_sizes[] = {1, 2, 3, 4, 5, 7, 8, 13, 64, 4096, batch_options{}.input_buffer_size};

using batch_row = std::tuple<std::size_t, std::size_t, const token_kernels*>;

class batch_table : public testing::TestWithParam<batch_row> {};

TEST_P(batch_table, same_output_at_every_buffer_size_and_tier) {
    const batch_case& c = batch_cases()[std::get<0>(GetParam())];
    batch_options options;
    options.input_buffer_size = std::get<1>(GetParam());
    options.kernels = std::get<2>(GetParam());
    if (!options.kernels->cpu_runs()) GTEST_SKIP() << "this CPU lacks " << options.kernels->name << "; tier not tested";
    batch_run run = run_on_bytes(c.input, options);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.result.count_out_of_range, c.refused);
    EXPECT_EQ(run.result.input_error, 0);
    EXPECT_EQ(run.result.output_error, 0);
}

INSTANTIATE_TEST_SUITE_P(
    cases, batch_table,
    testing::Combine(testing::Range<std::size_t>(0, batch_cases().size()), testing::ValuesIn(buffer_sizes),
                     testing::ValuesIn(built_tiers())),
    [](const testing::TestParamInfo<batch_row>& row) {
        return batch_cases()[std::get<0>(row.param)].name + "_buffer_" + std::to_string(std::get<1>(row.param)) +
               "_" + std::get<2>(row.param)->name;
    });

// The system's text rules, which each platform sets: Windows ends lines
// with CR LF and ends the input at a Ctrl-Z byte; elsewhere lines end with
// LF and 0x1A is a byte like any other. Run here with either set of rules,
// at input buffers that cut the input at every kind of place and at a small
// output buffer that splits the widened lines across writes.
struct text_case {
    std::string name;
    std::string input;
    text_rules rules;
    std::string output;
};

std::string repeated(const std::string& s, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += s;
    return out;
}

const text_rules lf_rules = {false, -1};
const text_rules windows_rules = {true, 0x1A};

std::vector<text_case> text_cases() {
    return {
        {"lf_ctrl_z_is_an_ordinary_byte", "2 0 123\x1a 456", lf_rules, "-1\n3 1 1\n1\n"},
        {"crlf_lines", "2 0\r\n112233\r\n1123\r\n", windows_rules, "3 2 2\r\n1\r\n-1\r\n"},
        {"ctrl_z_ends_the_input", "3 0 123\x1a 456", windows_rules, "3 1 1\r\n1\r\n-1\r\n-1\r\n"},
        {"ctrl_z_ends_a_token", "2 0 123\x1a" "456 123", windows_rules, "3 1 1\r\n1\r\n-1\r\n"},
        {"ctrl_z_first", "\x1a" "1 0 123", windows_rules, ""},
        {"ctrl_z_in_the_header", "2\x1a 0 123", windows_rules, "-1\r\n-1\r\n"},
        {"missing_blocks_in_bulk", "100000 0", windows_rules, repeated("-1\r\n", 100000)},
        {"many_lines", "300 1" + repeated(" 1123 12 9990011", 100), windows_rules,
         repeated("3 2 1\r\n1\r\n-1\r\n3 3 2\r\n1\r\n", 100)},
    };
}

class text_table : public testing::TestWithParam<std::size_t> {};

TEST_P(text_table, lines_and_end_of_input_follow_the_rules) {
    const text_case c = text_cases()[GetParam()];
    for (std::size_t input_buffer : {1u, 3u, 7u, 64u, 4096u})
        for (std::size_t output_buffer : {1u, 65536u}) {
            batch_options options;
            options.text = c.rules;
            options.input_buffer_size = input_buffer;
            options.output_buffer_size = output_buffer;  // 1 is raised to the longest block
            batch_run run = run_on_bytes(c.input, options);
            EXPECT_EQ(run.output, c.output) << "input buffer " << input_buffer << ", output buffer " << output_buffer;
            EXPECT_EQ(run.result.input_error, 0);
            EXPECT_EQ(run.result.output_error, 0);
        }
}

INSTANTIATE_TEST_SUITE_P(cases, text_table, testing::Range<std::size_t>(0, text_cases().size()),
                         [](const testing::TestParamInfo<std::size_t>& row) { return text_cases()[row.param].name; });

// A small output buffer is flushed many times; the lines must come out
// whole and in order.
TEST(batch, small_output_buffer_keeps_every_line) {
    std::string input = "300 1";
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        input += i % 3 == 0 ? " 1123" : i % 3 == 1 ? " 12" : " 9990011";
        expected += i % 3 == 0 ? "3 2 1\n1\n" : i % 3 == 1 ? "-1\n" : "3 3 2\n1\n";
    }
    batch_options options;
    options.input_buffer_size = 5;
    options.output_buffer_size = 1;  // raised to the longest block
    EXPECT_EQ(run_on_bytes(input, options).output, expected);
}

// Reading stops after the n-th token: one buffer read, not the rest.
TEST(batch, stops_reading_after_the_last_token) {
    scratch_dir dir;
    std::string input = "1 0 123 " + std::string(1 << 20, '7');
    write_file(dir.file("in"), input);
    int in = open_file(dir.file("in"), false);
    int out = open_file(dir.file("out"), true);
    batch_options options;
    options.input_buffer_size = 4096;
    batch_result result = run_batch(in, out, options);
    EXPECT_EQ(file_offset(in), 4096);
    close_file(in);
    close_file(out);
    EXPECT_EQ(result.input_error, 0);
    EXPECT_EQ(read_file(dir.file("out")), "3 1 1\n1\n");
}

TEST(batch, read_error_is_reported_and_nothing_is_invented) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a directory opened for reading (POSIX only)";
#else
    scratch_dir dir;
    int in = ::open(dir.path.c_str(), O_RDONLY);  // reading a directory fails
    int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    batch_result result = run_batch(in, out);
    ::close(in);
    ::close(out);
    EXPECT_EQ(result.input_error, EISDIR);
    EXPECT_EQ(result.output_error, 0);
    EXPECT_EQ(read_file(dir.file("out")), "");
#endif
}

// A full disk is reported; with a count that has no end in sight the batch
// must stop rather than go on filling a buffer it can never write.
TEST(batch, write_error_is_reported_and_stops_the_batch) {
#ifdef _WIN32
    GTEST_SKIP() << "needs /dev/full (POSIX only)";
#else
    for (const char* input : {"3 0 123 456 789", "9223372036854775807 0 123"}) {
        scratch_dir dir;
        write_file(dir.file("in"), input);
        int in = ::open(dir.file("in").c_str(), O_RDONLY);
        int out = ::open("/dev/full", O_WRONLY);
        ASSERT_GE(out, 0);
        batch_result result = run_batch(in, out);
        ::close(in);
        ::close(out);
        EXPECT_EQ(result.output_error, ENOSPC) << input;
        EXPECT_EQ(result.input_error, 0) << input;
    }
#endif
}

}  // namespace
