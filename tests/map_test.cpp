// A large input file is mapped a window at a time rather than read. These
// tests map every file, with windows of a page or two, so that windows end
// everywhere a token can be; the reading batch is the reference. Then the
// file is truncated under the mapping, at chosen points.
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "batch.h"
#include "batch_cases.h"
#include "platform.h"
#include "test_support.h"

namespace {

batch_options mapped_options(const token_kernels* tier, std::size_t window) {
    batch_options options;
    options.kernels = tier;
    options.mapping = sys_mapping;
    options.map_least = 0;
    options.map_window = window;
    return options;
}

#define SKIP_WITHOUT_MAPPING() \
    if (sys_mapping == nullptr) GTEST_SKIP() << "input files are read, never mapped, on this system"

// The windows: one page (a window edge every page) and the default.
const std::size_t window_pages[] = {1, 0};

std::size_t window_of(std::size_t pages) { return pages == 0 ? batch_options{}.map_window : pages * sys_map_unit(); }

std::string window_name(std::size_t pages) { return pages == 0 ? "default_window" : "page_window"; }

// The whole table of batch cases, mapped.
using case_row = std::tuple<std::size_t, std::size_t, const token_kernels*>;
class mapped_table : public testing::TestWithParam<case_row> {};

TEST_P(mapped_table, same_output_as_the_cases_say) {
    SKIP_WITHOUT_MAPPING();
    const batch_case& c = batch_cases()[std::get<0>(GetParam())];
    const token_kernels* tier = std::get<2>(GetParam());
    if (!tier->cpu_runs()) GTEST_SKIP() << "this CPU lacks " << tier->name << "; tier not tested";
    batch_run run = run_on_bytes(c.input, mapped_options(tier, window_of(std::get<1>(GetParam()))));
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.result.count_out_of_range, c.refused);
    EXPECT_EQ(run.result.input_error, 0);
    EXPECT_FALSE(run.result.input_shrank);
    EXPECT_EQ(run.result.output_error, 0);
}

INSTANTIATE_TEST_SUITE_P(cases, mapped_table,
                         testing::Combine(testing::Range<std::size_t>(0, batch_cases().size()),
                                          testing::ValuesIn(window_pages), testing::ValuesIn(built_tiers())),
                         [](const testing::TestParamInfo<case_row>& row) {
                             return batch_cases()[std::get<0>(row.param)].name + "_" +
                                    window_name(std::get<1>(row.param)) + "_" + std::get<2>(row.param)->name;
                         });

// Tokens of digits (from a few, so that some are accepted) and stray bytes
// between mixed whitespace, exactly size bytes in all: a header "n 2 " with
// n two more than the tokens, then tokens up to longest bytes long. The
// last byte is a digit (the last token runs to the end of the file) or
// whitespace.
std::string token_file(std::size_t size, std::size_t longest, bool ends_in_token, unsigned seed) {
    std::mt19937 random(seed);
    std::string body;
    std::size_t tokens = 0;
    const std::string header_room(24, ' ');
    while (header_room.size() + body.size() < size) {
        std::size_t length = 1 + random() % longest;
        for (std::size_t i = 0; i < length; ++i) body += random() % 50 == 0 ? 'x' : static_cast<char>('1' + random() % 4);
        ++tokens;
        body += " \n\t\r\v\f"[random() % 6];
        if (random() % 8 == 0) body += ' ';
    }
    std::string header = std::to_string(tokens + 2) + " 2 ";
    header.resize(header_room.size(), ' ');
    std::string file = header + body;
    file.resize(size);
    while (file.back() == 'x') file.back() = '5';
    if (ends_in_token && space_bytes[static_cast<unsigned char>(file.back())]) file.back() = '7';
    if (!ends_in_token) file.back() = '\n';
    return file;
}

std::string reference_output(const std::string& input) {
    batch_options options;
    options.kernels = &scalar_kernels;
    return run_on_bytes(input, options).output;
}

// Sizes around the ends of pages and of the kernels' slack, and files of
// many windows with tokens longer than a window.
struct size_case {
    const char* name;
    std::int64_t pages;   // whole pages
    std::int64_t extra;   // bytes more (or fewer)
    std::size_t longest;  // the longest token
};

const size_case size_cases[] = {
    {"empty", 0, 0, 4},
    {"under_the_slack", 0, 40, 4},
    {"page_less_65", 1, -65, 20},
    {"page_less_64", 1, -64, 20},
    {"page_less_63", 1, -63, 20},
    {"page_less_1", 1, -1, 20},
    {"one_page", 1, 0, 20},
    {"page_and_1", 1, 1, 20},
    {"page_and_64", 1, 64, 20},
    {"two_pages", 2, 0, 40},
    {"many_pages_short_tokens", 24, 17, 24},
    {"many_pages_long_tokens", 24, 0, 9000},
};

using size_row = std::tuple<std::size_t, bool, std::size_t, const token_kernels*>;
class mapped_sizes : public testing::TestWithParam<size_row> {};

TEST_P(mapped_sizes, same_output_as_reading) {
    SKIP_WITHOUT_MAPPING();
    const size_case& c = size_cases[std::get<0>(GetParam())];
    const token_kernels* tier = std::get<3>(GetParam());
    if (!tier->cpu_runs()) GTEST_SKIP() << "this CPU lacks " << tier->name << "; tier not tested";
    const auto page = static_cast<std::int64_t>(sys_map_unit());
    const auto size = static_cast<std::size_t>(c.pages * page + c.extra);
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const std::string input = size == 0 ? "" : token_file(size, c.longest, std::get<1>(GetParam()), seed);
        ASSERT_EQ(input.size(), size);
        batch_run run = run_on_bytes(input, mapped_options(tier, window_of(std::get<2>(GetParam()))));
        EXPECT_EQ(run.output, reference_output(input)) << "seed " << seed;
        EXPECT_EQ(run.result.input_error, 0);
        EXPECT_FALSE(run.result.input_shrank);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, mapped_sizes,
                         testing::Combine(testing::Range<std::size_t>(0, std::size(size_cases)), testing::Bool(),
                                          testing::ValuesIn(window_pages), testing::ValuesIn(built_tiers())),
                         [](const testing::TestParamInfo<size_row>& row) {
                             return std::string(size_cases[std::get<0>(row.param)].name) +
                                    (std::get<1>(row.param) ? "_token_at_end_" : "_space_at_end_") +
                                    window_name(std::get<2>(row.param)) + "_" + std::get<3>(row.param)->name;
                         });

#ifndef _WIN32

// The result blocks of an output: a block ends with its line "1" or "-1".
std::vector<std::string> blocks_of(const std::string& output) {
    std::vector<std::string> blocks;
    std::string block;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        std::string line = output.substr(start, end - start);
        block += line + "\n";
        if (line == "1" || line == "-1") {
            blocks.push_back(block);
            block.clear();
        }
        start = end + 1;
    }
    return blocks;
}

// How many of the file's tokens end, at a whitespace byte, before offset
// cut: the ones that keep their results when the file is cut there. The
// header is "n k" then whitespace, as token_file makes it.
std::size_t tokens_ending_before(const std::string& input, std::size_t cut) {
    std::size_t at = input.find(' ');
    at = input.find_first_not_of(' ', at);  // k
    at = input.find(' ', at);               // the whitespace after k
    if (at >= cut) return 0;
    std::size_t count = 0;
    bool in_token = false;
    for (std::size_t i = at; i < cut; ++i) {
        const bool space = space_bytes[static_cast<unsigned char>(input[i])];
        if (space && in_token) ++count;
        in_token = !space;
    }
    return count;
}

// The mapping seam: the real calls, but at the given call of map the file
// is first cut to the given size, through a descriptor of its own.
struct truncation {
    int call = 0;           // which call of map truncates (from 1)
    std::int64_t size = 0;  // to what size
    int fd = -1;
    int calls = 0;
} cut_plan;

const unsigned char* map_and_truncate(int file, std::int64_t offset, std::size_t length, int& error) {
    if (++cut_plan.calls == cut_plan.call && ::ftruncate(cut_plan.fd, cut_plan.size) != 0) {
        error = errno;
        return nullptr;
    }
    return sys_mapping->map(file, offset, length, error);
}

struct truncation_case {
    const char* name;
    int call;             // the call of map that truncates: window number call - 1 with one-page windows
    std::int64_t pages;   // the size it truncates to: pages and bytes
    std::int64_t extra;
};

const truncation_case truncation_cases[] = {
    {"to_nothing_before_the_header", 1, 0, 0},
    {"inside_the_header", 1, 0, 2},
    {"inside_a_page_ahead", 3, 2, 1000},      // read as zeros past the cut
    {"at_a_page_ahead", 3, 5, 0},             // a page that is not there
    {"inside_a_page_ahead_far", 3, 7, 77},    // a page not there, zeros before it
    {"behind_what_was_read", 6, 1, 300},      // below the window being mapped
    {"at_the_window_being_mapped", 4, 3, 0},  // exactly where the next window starts
    {"last_byte", 12, 11, 4095},
    {"in_the_slack_of_the_end", 12, 11, 4096 - 40},
};

using truncation_row = std::tuple<std::size_t, const token_kernels*>;
class mapped_truncation : public testing::TestWithParam<truncation_row> {};

// The file shrinks under the batch: every token that ended before the cut
// has its result, nothing after it does, and the batch says the file was
// truncated.
TEST_P(mapped_truncation, results_up_to_the_cut_and_the_reason) {
    SKIP_WITHOUT_MAPPING();
    const truncation_case& c = truncation_cases[std::get<0>(GetParam())];
    const token_kernels* tier = std::get<1>(GetParam());
    if (!tier->cpu_runs()) GTEST_SKIP() << "this CPU lacks " << tier->name << "; tier not tested";
    const auto page = static_cast<std::int64_t>(sys_map_unit());
    const std::string input = token_file(static_cast<std::size_t>(12 * page), 20, false, 7);
    const auto cut = static_cast<std::size_t>(c.pages * page + c.extra);
    const std::vector<std::string> all = blocks_of(reference_output(input));

    scratch_dir dir;
    write_file(dir.file("in"), input);
    int in = open_file(dir.file("in"), false);
    int out = open_file(dir.file("out"), true);
    cut_plan = {c.call, static_cast<std::int64_t>(cut), ::open(dir.file("in").c_str(), O_WRONLY), 0};
    ASSERT_GE(cut_plan.fd, 0);
    const map_calls truncating = {sys_mapping->file_size, map_and_truncate, sys_mapping->unmap};
    batch_options options = mapped_options(tier, sys_map_unit());
    options.mapping = &truncating;
    batch_result result = run_batch(in, out, options);
    close_file(in);
    close_file(out);
    ::close(cut_plan.fd);
    ASSERT_GE(cut_plan.calls, c.call) << "the file was never truncated";

    const std::size_t kept = tokens_ending_before(input, cut);
    std::string expected;
    for (std::size_t i = 0; i < kept; ++i) expected += all[i];
    EXPECT_EQ(read_file(dir.file("out")), expected) << kept << " tokens end before the cut";
    EXPECT_TRUE(result.input_shrank);
    EXPECT_EQ(result.input_error, 0);
    EXPECT_EQ(result.output_error, 0);
}

INSTANTIATE_TEST_SUITE_P(cases, mapped_truncation,
                         testing::Combine(testing::Range<std::size_t>(0, std::size(truncation_cases)),
                                          testing::ValuesIn(built_tiers())),
                         [](const testing::TestParamInfo<truncation_row>& row) {
                             return std::string(truncation_cases[std::get<0>(row.param)].name) + "_" +
                                    std::get<1>(row.param)->name;
                         });

// The input is truncated by another process while a mapped batch is part
// way through it. The batch runs in a child process, held back by its
// output, a FIFO that is not read until the input has been cut, so that
// it cannot get near the cut before the cut is made. The child's status:
// 0 when the batch ran clean, 3 when it found the file truncated.
TEST(mapped_truncation_elsewhere, input_truncated_by_another_process) {
    SKIP_WITHOUT_MAPPING();
    const std::string input = token_file(6 << 20, 20, false, 11);
    const std::size_t cut = (3 << 20) + 123;
    const std::vector<std::string> all = blocks_of(reference_output(input));
    const std::size_t kept = tokens_ending_before(input, cut);
    std::string expected;
    for (std::size_t i = 0; i < kept; ++i) expected += all[i];

    scratch_dir dir;
    write_file(dir.file("in"), input);
    ASSERT_EQ(::mkfifo(dir.file("out").c_str(), 0600), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int in = ::open(dir.file("in").c_str(), O_RDONLY);
        int out = ::open(dir.file("out").c_str(), O_WRONLY);  // waits for the reader
        batch_options options = mapped_options(&select_kernels(), batch_options{}.map_window);
        batch_result result = run_batch(in, out, options);
        ::_exit(result.input_shrank && result.input_error == 0 && result.output_error == 0 ? 3
                : result.input_shrank || result.input_error != 0 || result.output_error != 0 ? 1
                                                                                               : 0);
    }
    int fifo = ::open(dir.file("out").c_str(), O_RDONLY);
    ASSERT_GE(fifo, 0);
    std::string output;
    char piece[4096];
    ssize_t got = ::read(fifo, piece, sizeof piece);  // the first lines: the file is mapped by now
    ASSERT_GT(got, 0);
    output.append(piece, static_cast<std::size_t>(got));
    ASSERT_EQ(::truncate(dir.file("in").c_str(), static_cast<off_t>(cut)), 0);
    while ((got = ::read(fifo, piece, sizeof piece)) > 0) output.append(piece, static_cast<std::size_t>(got));
    ::close(fifo);

    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the batch ended by a signal: " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the batch did not find the file truncated";
    EXPECT_EQ(output.size(), expected.size());
    EXPECT_TRUE(output == expected) << "the output is not the results of the tokens before the cut";
}

#endif

}  // namespace
