// The built program, run in a scratch folder as a user would run it.
// Lines and the system's words for errors are as the system has them; the
// tests that need what only POSIX systems have (FIFOs, closed descriptors,
// a umask, /dev/full) are skipped elsewhere, saying so.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "batch_cases.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

// One line of ours on standard error.
std::string message(const std::string& file, const std::string& reason) {
    return native_lines("pelorand: " + file + ": " + reason + "\n");
}

// The system's words for a code, as the messages carry them: on POSIX
// systems written out here, so that a wrong code is caught.
std::string reason_for(int code, const char* posix_words) {
#ifdef _WIN32
    (void)posix_words;
    return sys_reason(code);
#else
    EXPECT_EQ(sys_reason(code), posix_words);
    return posix_words;
#endif
}

class cli_table : public testing::TestWithParam<std::size_t> {};

TEST_P(cli_table, output_status_and_stderr) {
    const batch_case& c = batch_cases()[GetParam()];
    scratch_dir dir;
    write_file(dir.file("pelorand.inp"), c.input);
    program_run run = run_program(dir);
    EXPECT_EQ(read_file(dir.file("pelorand.out")), native_lines(c.output));
    if (c.refused) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.error_text, message("pelorand.inp", "token count out of range"));
    } else {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.error_text, "");
    }
}

INSTANTIATE_TEST_SUITE_P(cases, cli_table, testing::Range<std::size_t>(0, batch_cases().size()),
                         [](const testing::TestParamInfo<std::size_t>& row) {
                             return batch_cases()[row.param].name;
                         });

TEST(cli, stale_output_is_emptied) {
    scratch_dir dir;
    write_file(dir.file("pelorand.inp"), "0 0");
    write_file(dir.file("pelorand.out"), "3 1 1\n1\nold results\n");
    program_run run = run_program(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir.file("pelorand.out")), "");
}

TEST(cli, arguments_are_ignored) {
    scratch_dir dir;
    write_file(dir.file("pelorand.inp"), "1 0 123");
    program_setup setup;
    setup.arguments = {"--help", "other.inp"};
    program_run run = run_program(dir, setup);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.error_text, "");
    EXPECT_EQ(read_file(dir.file("pelorand.out")), native_lines("3 1 1\n1\n"));
}

// Failures: each one line on standard error naming the file, exit status 1.
TEST(cli_faults, missing_input) {
    scratch_dir dir;
    program_run run = run_program(dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error_text, message("pelorand.inp", reason_for(missing_file_error, "No such file or directory")));
    ASSERT_TRUE(file_exists(dir.file("pelorand.out")));  // still created
    EXPECT_EQ(read_file(dir.file("pelorand.out")), "");
}

TEST(cli_faults, input_is_a_directory) {
    scratch_dir dir;
    make_directory(dir.file("pelorand.inp"));
    program_run run = run_program(dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error_text, message("pelorand.inp", reason_for(directory_open_error, "Is a directory")));
    EXPECT_EQ(read_file(dir.file("pelorand.out")), "");
}

TEST(cli_faults, output_is_a_directory) {
    scratch_dir dir;
    write_file(dir.file("pelorand.inp"), "1 0 123");
    make_directory(dir.file("pelorand.out"));
    program_run run = run_program(dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error_text, message("pelorand.out", reason_for(directory_open_error, "Is a directory")));
}

// A read-only output cannot be opened for writing; the input is left alone.
TEST(cli_faults, read_only_output) {
    scratch_dir dir;
    write_file(dir.file("pelorand.inp"), "1 0 123");
    write_file(dir.file("pelorand.out"), "old\n");
    std::filesystem::permissions(dir.file("pelorand.out"), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::group_read |
                                                               std::filesystem::perms::others_read);
    if (std::ofstream(dir.file("pelorand.out"), std::ios::app))
        GTEST_SKIP() << "this user may write a read-only file (root, or root under Wine)";
    program_run run = run_program(dir);
    std::filesystem::permissions(dir.file("pelorand.out"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(run.status, 1);
#ifdef _WIN32
    EXPECT_EQ(run.error_text, message("pelorand.out", sys_reason(ERROR_ACCESS_DENIED)));
#else
    EXPECT_EQ(run.error_text, message("pelorand.out", reason_for(EACCES, "Permission denied")));
#endif
    EXPECT_EQ(read_file(dir.file("pelorand.out")), "old\n");
}

TEST(cli_faults, missing_input_and_unwritable_output_each_get_a_line) {
    scratch_dir dir;
    make_directory(dir.file("pelorand.out"));
    program_run run = run_program(dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error_text,
              message("pelorand.inp", reason_for(missing_file_error, "No such file or directory")) +
                  message("pelorand.out", reason_for(directory_open_error, "Is a directory")));
}

// Opening a directory for reading succeeds on POSIX systems; it is still
// refused when it is opened, so the output's failure gets its line after it.
TEST(cli_faults, input_and_output_both_directories_each_get_a_line) {
    scratch_dir dir;
    make_directory(dir.file("pelorand.inp"));
    make_directory(dir.file("pelorand.out"));
    program_run run = run_program(dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error_text, message("pelorand.inp", reason_for(directory_open_error, "Is a directory")) +
                                  message("pelorand.out", reason_for(directory_open_error, "Is a directory")));
}

TEST(cli_faults, output_on_a_full_disk) {
#ifdef _WIN32
    GTEST_SKIP() << "needs /dev/full (POSIX only)";
#else
    scratch_dir dir;
    write_file(dir.file("pelorand.inp"), "3 0 123 456 789");
    ASSERT_EQ(::symlink("/dev/full", dir.file("pelorand.out").c_str()), 0);
    program_run run = run_program(dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error_text, message("pelorand.out", reason_for(ENOSPC, "No space left on device")));
#endif
}

// Under a file size limit the write that reaches it fails like a write to a
// full disk: reported, exit status 1, never the signal that ends the process
// by default. Whatever was written below the limit is a prefix of the whole
// output. Rows: lines filled in for a huge n (handed over many buffers at a
// time), and a short output handed over only at the end. The limit holds
// for the file standard error goes to as well, so it stays above the
// message's length.
struct size_limit_case {
    const char* name;
    const char* input;
    std::int64_t limit;
};

class cli_size_limit : public testing::TestWithParam<size_limit_case> {};

TEST_P(cli_size_limit, ends_like_a_full_disk) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a file size limit (POSIX only)";
#else
    const size_limit_case& c = GetParam();
    scratch_dir dir;
    write_file(dir.file("pelorand.inp"), c.input);
    program_setup setup;
    setup.file_size_limit = c.limit;
    program_run run = run_program(dir, setup);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error_text, message("pelorand.out", reason_for(EFBIG, "File too large")));
    std::string output = read_file(dir.file("pelorand.out"));
    EXPECT_EQ(static_cast<std::int64_t>(output.size()), c.limit);
    std::string whole = "3 1 1\n1\n";
    while (whole.size() < output.size()) whole += "-1\n";
    EXPECT_EQ(output, whole.substr(0, output.size()));
#endif
}

INSTANTIATE_TEST_SUITE_P(rows, cli_size_limit,
                         testing::Values(size_limit_case{"fill_of_a_huge_n", "1000000000 0 123", 1000001},
                                         size_limit_case{"short_output_at_the_end", "40 0 123 4 5", 100}),
                         [](const auto& row) { return std::string(row.param.name); });

// An output that is the input itself is refused before either is touched:
// the input keeps its data and nothing is classified. A distinct pair, as
// the last row, still runs.
struct same_file_case {
    const char* name;
    void (*lay_out)(const scratch_dir& dir);  // makes pelorand.inp and pelorand.out
    bool refused;
};

const char* const same_file_input = "2 0\n123 112233\n";

// A symbolic link at path to target. Windows lets only privileged users
// make them: the test is skipped there when this throws.
void make_link(const std::string& target, const std::string& path) {
    std::filesystem::create_symlink(target, path);
}

const same_file_case same_file_cases[] = {
    {"output_links_to_input",
     [](const scratch_dir& dir) {
         write_file(dir.file("pelorand.inp"), same_file_input);
         make_link("pelorand.inp", dir.file("pelorand.out"));
     },
     true},
    {"input_links_to_output",
     [](const scratch_dir& dir) {
         write_file(dir.file("pelorand.out"), same_file_input);
         make_link("pelorand.out", dir.file("pelorand.inp"));
     },
     true},
    {"hard_link",
     [](const scratch_dir& dir) {
         write_file(dir.file("pelorand.inp"), same_file_input);
         std::filesystem::create_hard_link(dir.file("pelorand.inp"), dir.file("pelorand.out"));
     },
     true},
    {"both_link_to_a_third_file",
     [](const scratch_dir& dir) {
         write_file(dir.file("data.txt"), same_file_input);
         make_link("data.txt", dir.file("pelorand.inp"));
         make_link(dir.file("data.txt"), dir.file("pelorand.out"));
     },
     true},
    {"distinct_files",
     [](const scratch_dir& dir) {
         write_file(dir.file("pelorand.inp"), same_file_input);
         write_file(dir.file("pelorand.out"), "stale\n");
     },
     false},
};

void PrintTo(const same_file_case& c, std::ostream* out) { *out << c.name; }

class cli_same_file : public testing::TestWithParam<same_file_case> {};

TEST_P(cli_same_file, output_that_is_the_input_is_refused) {
    const same_file_case& c = GetParam();
    scratch_dir dir;
    try {
        c.lay_out(dir);
    } catch (const std::filesystem::filesystem_error& e) {
        GTEST_SKIP() << "cannot make the links here: " << e.what();
    }
    program_run run = run_program(dir);
    EXPECT_EQ(read_file(dir.file("pelorand.inp")), same_file_input);
    if (c.refused) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.error_text, message("pelorand.out", "is the same file as pelorand.inp"));
    } else {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.error_text, "");
        EXPECT_EQ(read_file(dir.file("pelorand.out")), native_lines("3 1 1\n1\n3 2 2\n1\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(cases, cli_same_file, testing::ValuesIn(same_file_cases),
                         [](const testing::TestParamInfo<same_file_case>& row) { return row.param.name; });

// Something other than a regular file in the output's place is written to
// as it is, never emptied first.
TEST(cli, output_on_a_character_device_is_not_emptied) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a link to /dev/null (POSIX only)";
#else
    scratch_dir dir;
    write_file(dir.file("pelorand.inp"), "1 0 123");
    ASSERT_EQ(::symlink("/dev/null", dir.file("pelorand.out").c_str()), 0);
    program_run run = run_program(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.error_text, "");
#endif
}

// The output is created with mode 0666 less the umask.
TEST(cli, output_mode_follows_the_umask) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a umask (POSIX only)";
#else
    scratch_dir dir;
    write_file(dir.file("pelorand.inp"), "0 0");
    mode_t old = ::umask(027);
    program_run run = run_program(dir);
    ::umask(old);
    EXPECT_EQ(run.status, 0);
    struct stat st;
    ASSERT_EQ(::stat(dir.file("pelorand.out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif
}

// Started with a standard descriptor closed, the data files still land on
// descriptors 0 and 1, and no message lands in a data file.
struct closed_fd_case {
    const char* name;
    std::vector<int> closed;
    const char* input;  // nullptr: no input file
    int status;
    const char* output;
};

void PrintTo(const closed_fd_case& c, std::ostream* out) { *out << c.name; }

class cli_closed_fds : public testing::TestWithParam<closed_fd_case> {};

TEST_P(cli_closed_fds, files_and_messages_stay_apart) {
#ifdef _WIN32
    GTEST_SKIP() << "needs closed standard descriptors at start (POSIX only)";
#endif
    const closed_fd_case& c = GetParam();
    scratch_dir dir;
    if (c.input != nullptr) write_file(dir.file("pelorand.inp"), c.input);
    program_setup setup;
    setup.closed_fds = c.closed;
    program_run run = run_program(dir, setup);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(read_file(dir.file("pelorand.out")), c.output);
    if (c.input != nullptr) {
        EXPECT_EQ(read_file(dir.file("pelorand.inp")), c.input);
    }
}

const closed_fd_case closed_fd_cases[] = {
    {"stdin_closed", {0}, "2 0 123 11", 0, "3 1 1\n1\n-1\n"},
    {"stdout_closed", {1}, "2 0 123 11", 0, "3 1 1\n1\n-1\n"},
    {"stderr_closed", {2}, "2 0 123 11", 0, "3 1 1\n1\n-1\n"},
    {"all_closed", {0, 1, 2}, "2 0 123 11", 0, "3 1 1\n1\n-1\n"},
    {"stderr_closed_input_missing", {2}, nullptr, 1, ""},
    {"stderr_closed_count_refused", {2}, "-5 0 123", 1, ""},
    {"all_closed_input_missing", {0, 1, 2}, nullptr, 1, ""},
};

INSTANTIATE_TEST_SUITE_P(cases, cli_closed_fds, testing::ValuesIn(closed_fd_cases),
                         [](const testing::TestParamInfo<closed_fd_case>& row) { return row.param.name; });

// A slow writer on a FIFO: the lines for tokens already read are in the
// output while the program waits for more input.
TEST(cli_faults, fifo_with_a_slow_writer_sees_finished_lines) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a FIFO (POSIX only)";
#else
    scratch_dir dir;
    ASSERT_EQ(::mkfifo(dir.file("pelorand.inp").c_str(), 0600), 0);
    int pid = start_program(dir);
    int fifo = ::open(dir.file("pelorand.inp").c_str(), O_WRONLY);  // waits for the program
    ASSERT_GE(fifo, 0);
    const std::string first = "3 0\n123 112233 ";
    ASSERT_EQ(::write(fifo, first.data(), first.size()), static_cast<ssize_t>(first.size()));

    const std::string expected_early = "3 1 1\n1\n3 2 2\n1\n";
    std::string seen;
    for (int tries = 0; tries < 1000 && seen != expected_early; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = read_file(dir.file("pelorand.out"));
    }
    EXPECT_EQ(seen, expected_early);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the program should still be waiting for input";

    const std::string rest = "1212\n";
    ASSERT_EQ(::write(fifo, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    ::close(fifo);
    EXPECT_EQ(wait_program(pid), 0);
    EXPECT_EQ(read_file(dir.file("pelorand.out")), expected_early + "-1\n");
    EXPECT_EQ(read_file(dir.file("stderr.txt")), "");
#endif
}

// A reader that closes a FIFO output early: the next write fails and is
// reported as any failed write is, never the signal that ends the process
// by default.
TEST(cli_faults, fifo_output_whose_reader_leaves_early) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a FIFO (POSIX only)";
#else
    scratch_dir dir;
    write_file(dir.file("pelorand.inp"), "100000000 0");  // 300 MB of -1 lines
    ASSERT_EQ(::mkfifo(dir.file("pelorand.out").c_str(), 0600), 0);
    int pid = start_program(dir);
    int fifo = ::open(dir.file("pelorand.out").c_str(), O_RDONLY);  // waits for the program
    ASSERT_GE(fifo, 0);
    char some[10];
    ASSERT_EQ(::read(fifo, some, sizeof some), static_cast<ssize_t>(sizeof some));
    EXPECT_EQ(std::string(some, sizeof some), "-1\n-1\n-1\n-");
    ::close(fifo);
    EXPECT_EQ(wait_program(pid), 1);
    EXPECT_EQ(read_file(dir.file("stderr.txt")), message("pelorand.out", reason_for(EPIPE, "Broken pipe")));
#endif
}

// On Windows, as text files there have it, a Ctrl-Z byte ends the input
// and lines end with CR LF; elsewhere 0x1A is a byte like any other.
TEST(cli, ctrl_z_and_line_ends_as_the_system_has_them) {
    scratch_dir dir;
    write_file(dir.file("pelorand.inp"), "3 0\r\n112233\r\n1123 123\x1a" " 456\r\n");
    program_run run = run_program(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.error_text, "");
    const std::string output = read_file(dir.file("pelorand.out"));
#ifdef _WIN32
    EXPECT_EQ(output, "3 2 2\r\n1\r\n-1\r\n3 1 1\r\n1\r\n");
#else
    EXPECT_EQ(output, "3 2 2\n1\n-1\n-1\n");
#endif
}

}  // namespace
