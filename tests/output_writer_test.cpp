/*
 * Checks that output_writer only ever leaves whole lines in its file, however the 44-byte accepted
 * blocks and 3-byte "-1" blocks fall against the size given to init_writer. It also checks that
 * once a write fails, the writer keeps the error and flush_output reports failure.
 */
#include "output_writer.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Whatever has reached the file always ends at a line boundary, however
// the blocks fall against the buffer's size.
TEST(output_writer, file_only_ever_holds_whole_lines) {
    scratch_dir dir;
    std::string path = dir.file("out");
    int fd = open_file(path, true);
    output_writer w;
    init_writer(w, fd, 100);

    verdict wide;
    wide.accepted = true;
    wide.profile.distinct = 3;
    wide.profile.max_count = INT64_MAX;
    wide.profile.min_count = 1234567890123456789;
    verdict reject;
    std::string expected;
    // Every third block is accepted, so each round adds 44 + 3 + 3 = 50 bytes, and the line ends
    // land at a different offset against 100 each time.
    for (int i = 0; i < 200; ++i) {
        if (i % 3 == 0) {
            put_verdict(w, wide);
            expected += "3 9223372036854775807 1234567890123456789\n1\n";
        } else {
            put_verdict(w, reject);
            expected += "-1\n";
        }
        std::string now = read_file(path);
        ASSERT_TRUE(now.empty() || now.back() == '\n') << "after block " << i;
        // Whatever is on disk so far must be a prefix of the expected text, so no bytes are lost,
        // reordered or duplicated.
        ASSERT_EQ(now, expected.substr(0, now.size()));
    }
    // Adds one "-1\n" per reject, as the loop below mirrors.
    write_rejects(w, 1000);
    for (int i = 0; i < 1000; ++i) expected += "-1\n";
    EXPECT_TRUE(flush_output(w));
    EXPECT_EQ(read_file(path), expected);
    close_file(fd);
}

TEST(output_writer, later_writes_stop_after_a_failure) {
    output_writer w;
    // The error is set by the first failed write and must survive the later ones.
    init_writer(w, -1, 64);  // a bad descriptor: the first write fails
    write_rejects(w, 1000);
    EXPECT_EQ(w.error, bad_descriptor_error);
    EXPECT_FALSE(flush_output(w));
}

}  // namespace
