// Every vector tier against the scalar one, on the same bytes: the run
// tally, the per-token loop, and the whole batch at buffer sizes that make
// tokens straddle refills. The per-token loop of every tier, the scalar one
// included, is also held to a plain model built on classify_token. A tier
// this CPU lacks is skipped with a message.
#include "kernels/kernels.h"

#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "batch.h"
#include "digit_profile.h"
#include "test_support.h"

namespace {

// The tiers held to the scalar one: every other tier of this build.
std::vector<const token_kernels*> vector_tiers() {
    std::vector<const token_kernels*> v;
    for (const token_kernels* tier : built_tiers())
        if (tier != &scalar_kernels) v.push_back(tier);
    return v;
}

const char space_chars[] = {' ', '\t', '\n', '\v', '\f', '\r'};

// Bytes with the slack the kernels may read past the end. The slack holds
// digits, so a kernel that counts past the end is caught.
std::vector<unsigned char> padded(const std::string& s) {
    std::vector<unsigned char> bytes(s.begin(), s.end());
    bytes.resize(s.size() + kernel_padding, '7');
    return bytes;
}

std::string profile_text(const digit_profile& p) {
    std::string s;
    for (std::int64_t c : p.digit_count) s += std::to_string(c) + ",";
    return s + "other " + std::to_string(p.other_count);
}

// A token's bytes: mostly digits from a few kinds, so that many tokens are
// accepted, sometimes a byte that is neither a digit nor whitespace.
std::string random_token(std::mt19937_64& rng, std::size_t len) {
    static const unsigned char others[] = {'a', '+', '-', '/', ':', 0x00, 0x7F, 0x80, 0xA0, 0xFF, 0x1F, 0x08, 0x0E};
    int kinds = 1 + static_cast<int>(rng() % 8);
    int first = static_cast<int>(rng() % 10);
    bool dirty = rng() % 6 == 0;
    std::string t;
    for (std::size_t i = 0; i < len; ++i) {
        if (dirty && rng() % 16 == 0)
            t += static_cast<char>(others[rng() % sizeof others]);
        else
            t += static_cast<char>('0' + (first + static_cast<int>(rng() % kinds)) % 10);
    }
    return t;
}

std::string random_space(std::mt19937_64& rng) {
    std::string s;
    std::size_t n = 1 + (rng() % 4 == 0 ? rng() % 40 : 0);
    for (std::size_t i = 0; i < n; ++i) s += space_chars[rng() % 6];
    return s;
}

// Tokens of every length class: short ones around the block sizes, and
// now and then a long one past the nibble and byte counter limits.
std::size_t random_length(std::mt19937_64& rng) {
    switch (rng() % 10) {
    case 0: return 1 + rng() % 300;
    case 1: return rng() % 4 == 0 ? 1 + rng() % 20000 : 60 + rng() % 10;
    default: return 1 + rng() % 34;
    }
}

class tier_test : public tier_fixture {};

// One run: its length and tally must match the scalar tier's.
void expect_same_run(const token_kernels& tier, const std::string& bytes, std::size_t from, const std::string& what) {
    std::vector<unsigned char> data = padded(bytes);
    digit_profile want, got;
    // Start from non-zero counters: the kernels add to what is there.
    want.digit_count[3] = got.digit_count[3] = 5;
    want.other_count = got.other_count = 2;
    std::size_t want_len = scalar_kernels.tally_run(want, data.data() + from, bytes.size() - from);
    std::size_t got_len = tier.tally_run(got, data.data() + from, bytes.size() - from);
    ASSERT_EQ(got_len, want_len) << what;
    ASSERT_EQ(profile_text(got), profile_text(want)) << what;
}

TEST_P(tier_test, run_ends_at_every_position_and_every_whitespace_byte) {
    std::mt19937_64 rng(1);
    for (std::size_t len = 0; len <= 200; ++len) {
        std::string token = random_token(rng, len);
        for (char space : space_chars)
            expect_same_run(*tier, token + space + "123", 0, "length " + std::to_string(len));
        // No whitespace: the run goes to the end of the data.
        expect_same_run(*tier, token, 0, "unended, length " + std::to_string(len));
    }
}

TEST_P(tier_test, run_at_every_alignment) {
    std::mt19937_64 rng(2);
    std::string bytes = std::string(64, ' ') + random_token(rng, 1000) + " 42";
    for (std::size_t from = 0; from < 64; ++from)
        expect_same_run(*tier, bytes, from, "from " + std::to_string(from));
}

// One digit in every byte: each lane's counters grow as fast as they can,
// past every limit at which they are moved on. A run starts in the low gear
// (512 bytes in AVX2, 1024 in AVX-512); the high gear's adder tree puts out
// a plane every sixteen vectors (512 and 1024 bytes again) and derives the
// eights and nines from the sum of the digits. NEON moves its nibbles every
// 192 bytes and its bytes every 4032. The planes are summed in 2-bit
// fields moved on every 3 planes and 4-bit ones every 15 (AVX2 at 2048 and
// 8192 bytes, AVX-512BW at 4096 and 16384, NEON on AArch64, which has no
// low gear, at 768 and 3840); the Ice Lake tier sums them in bytes moved
// on every 31 (at 32768 and 64512). SSE2 sums its byte counters every 127
// pairs of vectors (4064 bytes).
TEST_P(tier_test, long_runs_of_one_digit_do_not_overflow_the_counters) {
    for (std::size_t len : {511u,   512u,   513u,   991u,   992u,   993u,   1023u,  1024u,  1025u,  1983u,  1984u,
                            1985u,  2047u,  2048u,  2049u,  4095u,  4096u,  4097u,  8191u,  8192u,  8193u,  8671u,
                            8672u,  8673u,  16383u, 16384u, 16385u, 17343u, 17344u, 17345u, 191u,   192u,   193u,
                            767u,   768u,   769u,   3839u,  3840u,  3841u,  4031u,  4032u,  4033u,  32767u, 32768u,
                            32769u, 64511u, 64512u, 64513u, 4063u,  4064u,  4065u,  70000u}) {
        for (char digit : {'0', '7', '8', '9'}) {
            std::string run(len, digit);
            expect_same_run(*tier, run + "\n", 0, "length " + std::to_string(len));
            digit_profile p;
            std::vector<unsigned char> data = padded(run);
            ASSERT_EQ(tier->tally_run(p, data.data(), len), len);
            EXPECT_EQ(p.digit_count[digit - '0'], static_cast<std::int64_t>(len));
        }
    }
}

// A long run with one byte that is not a digit, or a whitespace byte that
// ends it, at every position over the low gear and the first groups of the
// high gear: every quad the high gear can stop at, every vector of it.
TEST_P(tier_test, one_odd_byte_at_every_position_of_a_long_run) {
    std::mt19937_64 rng(4);
    std::string run(3200, '0');
    for (char& c : run) c = static_cast<char>('0' + rng() % 10);
    for (std::size_t at = 0; at < 3000; ++at) {
        for (char odd : {'a', '\n'}) {
            std::string bytes = run;
            bytes[at] = odd;
            expect_same_run(*tier, bytes + " 5", 0, std::string(odd == 'a' ? "stray" : "end") + " at " + std::to_string(at));
        }
    }
}

TEST_P(tier_test, long_random_runs) {
    std::mt19937_64 rng(3);
    for (std::size_t len : {1000u, 4097u, 65536u, 300001u})
        expect_same_run(*tier, random_token(rng, len) + "\r", 0, "length " + std::to_string(len));
}

// The per-token loop over one buffer: the same blocks, the same bytes
// consumed and tokens done, the same open token, for any limit.
struct chunk_outcome {
    std::string output;
    chunk_progress progress;
    std::string open;
};

chunk_outcome run_chunk(const token_kernels& kernels, const std::string& bytes, std::int64_t k, std::uint64_t limit) {
    std::vector<unsigned char> data = padded(bytes);
    output_writer w;
    init_writer(w, -1, 64 * bytes.size() + 128);  // never flushed
    digit_profile open;
    chunk_outcome out;
    out.progress = kernels.classify_chunk(data.data(), bytes.size(), k, limit, w, open);
    out.output.assign(w.buffer.data(), w.used);
    if (out.progress.open) out.open = profile_text(open);
    return out;
}

// What classify_chunk must give, token by token with classify_token: the
// blocks of the tokens ended by whitespace, up to the limit; a token that
// runs to the end of the data is the open one, tallied but not judged.
chunk_outcome model_chunk(const std::string& bytes, std::int64_t k, std::uint64_t limit) {
    chunk_outcome out;
    std::size_t i = 0;
    auto is_space = [](char c) { return space_bytes[static_cast<unsigned char>(c)]; };
    while (out.progress.tokens < limit) {
        while (i < bytes.size() && is_space(bytes[i])) ++i;
        if (i == bytes.size()) break;
        std::size_t start = i;
        while (i < bytes.size() && !is_space(bytes[i])) ++i;
        std::string_view token(bytes.data() + start, i - start);
        if (i == bytes.size()) {
            out.progress.open = true;
            out.open = profile_text(profile_digits(token));
            break;
        }
        ++i;
        verdict v = classify_token(token, k);
        out.output += v.accepted ? std::to_string(v.profile.distinct) + " " + std::to_string(v.profile.max_count) +
                                       " " + std::to_string(v.profile.min_count) + "\n1\n"
                                 : "-1\n";
        ++out.progress.tokens;
    }
    out.progress.consumed = i;
    return out;
}

void expect_chunk(const chunk_outcome& want, const chunk_outcome& got, const std::string& what) {
    ASSERT_EQ(got.output, want.output) << what;
    ASSERT_EQ(got.progress.consumed, want.progress.consumed) << what;
    ASSERT_EQ(got.progress.tokens, want.progress.tokens) << what;
    ASSERT_EQ(got.progress.open, want.progress.open) << what;
    ASSERT_EQ(got.open, want.open) << what;
}

// The tier against the scalar tier, and both against the model.
void expect_same_chunk(const token_kernels& tier, const std::string& bytes, std::int64_t k, std::uint64_t limit,
                       const std::string& what) {
    chunk_outcome want = model_chunk(bytes, k, limit);
    ASSERT_NO_FATAL_FAILURE(expect_chunk(want, run_chunk(scalar_kernels, bytes, k, limit), what + ", scalar"));
    ASSERT_NO_FATAL_FAILURE(expect_chunk(want, run_chunk(tier, bytes, k, limit), what));
}

// A token at every start and every end position of the first blocks, both
// ended by whitespace and running up to the end of the data.
TEST_P(tier_test, token_at_every_position_of_the_first_blocks) {
    std::mt19937_64 rng(4);
    for (std::size_t start = 0; start <= 65; ++start)
        for (std::size_t len = 1; len <= 70; ++len) {
            std::string lead(start, ' ');
            std::string token = random_token(rng, len);
            std::string what = "start " + std::to_string(start) + " length " + std::to_string(len);
            expect_same_chunk(*tier, lead + token + "\n", 1, UINT64_MAX, what);
            expect_same_chunk(*tier, lead + token, 1, UINT64_MAX, what + ", open");
            expect_same_chunk(*tier, lead + token + "\t12\n" + token + " ", 0, UINT64_MAX, what + ", three");
        }
}

TEST_P(tier_test, random_buffers_of_tokens) {
    std::mt19937_64 rng(5);
    const std::int64_t ks[] = {INT64_MIN, -1, 0, 1, 2, 7, INT64_MAX};
    for (int round = 0; round < 300; ++round) {
        std::string bytes = rng() % 2 == 0 ? "" : random_space(rng);
        std::size_t tokens = 1 + rng() % 60;
        for (std::size_t t = 0; t < tokens; ++t) {
            bytes += random_token(rng, random_length(rng));
            if (t + 1 < tokens || rng() % 2 == 0) bytes += random_space(rng);
        }
        std::int64_t k = ks[rng() % 7];
        std::string what = "round " + std::to_string(round);
        expect_same_chunk(*tier, bytes, k, UINT64_MAX, what);
        expect_same_chunk(*tier, bytes, k, rng() % (tokens + 1), what + ", limited");
    }
}

TEST_P(tier_test, whitespace_only_and_empty_buffers) {
    for (std::size_t len : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 200u})
        for (char space : space_chars)
            expect_same_chunk(*tier, std::string(len, space), 0, UINT64_MAX, "length " + std::to_string(len));
}

// The whole batch, in-process, on random files at buffer sizes that cut
// tokens and header fields at every kind of place: the same bytes as the
// scalar tier with the default buffer.
TEST_P(tier_test, batch_matches_scalar_at_small_buffer_sizes) {
    std::mt19937_64 rng(6);
    for (int round = 0; round < 40; ++round) {
        std::size_t tokens = rng() % 50;
        std::string input = std::to_string(tokens + rng() % 3) + random_space(rng) + std::to_string(rng() % 4) +
                            random_space(rng);
        for (std::size_t t = 0; t < tokens; ++t) input += random_token(rng, random_length(rng)) + random_space(rng);
        batch_options scalar;
        scalar.kernels = &scalar_kernels;
        std::string want = run_on_bytes(input, scalar).output;
        for (std::size_t size : {1u, 2u, 3u, 5u, 7u, 13u, 31u, 32u, 33u, 64u, 100u, 4096u}) {
            batch_options options;
            options.kernels = tier;
            options.input_buffer_size = size;
            batch_run run = run_on_bytes(input, options);
            ASSERT_EQ(run.output, want) << "round " << round << " buffer " << size;
            ASSERT_EQ(run.result.input_error, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(tiers, tier_test, testing::ValuesIn(vector_tiers()), tier_row_name);
// A build with no tier but the scalar one (s390x) has no rows here.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(tier_test);

// The edges of the block walk, for every tier, the scalar one included:
// blocks of 64 bytes, groups of 64 tokens, and the 255-byte limit past which
// a token goes to the run tally.
class block_walk_test : public tier_fixture {};

// A token that uses four digits evenly, so that its block shows its counts.
std::string even_token(std::size_t len, int first = 1) {
    std::string t;
    for (std::size_t i = 0; i < len; ++i) t += static_cast<char>('0' + (first + static_cast<int>(i % 4)) % 10);
    return t;
}

TEST_P(block_walk_test, every_whitespace_byte_at_every_position_of_two_blocks) {
    for (std::size_t at = 0; at < 130; ++at)
        for (char space : space_chars) {
            std::string bytes = even_token(140);
            bytes[at] = space;
            std::string what = "byte " + std::to_string(static_cast<int>(space)) + " at " + std::to_string(at);
            expect_same_chunk(*tier, bytes + "\n", 3, UINT64_MAX, what);
            expect_same_chunk(*tier, bytes, 3, UINT64_MAX, what + ", open");
        }
}

// Every byte value inside a token, at every position of a block: only the
// six whitespace bytes end it, and only digits keep it acceptable.
TEST_P(block_walk_test, every_byte_value_at_every_position) {
    for (int value = 0; value < 256; ++value) {
        std::string bytes;
        for (std::size_t at = 0; at < 64; ++at) {
            std::string token = even_token(70);
            token[at] = static_cast<char>(value);
            bytes += token + "\n";
        }
        expect_same_chunk(*tier, bytes, 100, UINT64_MAX, "byte " + std::to_string(value));
    }
}

// Every token length on either side of each limit of the walk (a block, two
// blocks, the run tally's hand-over), at every offset within a block.
TEST_P(block_walk_test, token_lengths_around_every_limit_at_every_offset) {
    std::vector<std::size_t> lengths;
    for (std::size_t len = 1; len <= 70; ++len) lengths.push_back(len);
    for (std::size_t len : {126u, 127u, 128u, 129u, 130u, 190u, 191u, 192u, 193u, 194u, 254u, 255u, 256u, 257u, 258u,
                            319u, 320u, 321u, 1000u})
        lengths.push_back(len);
    for (std::size_t offset = 0; offset < 64; ++offset)
        for (std::size_t len : lengths) {
            std::string lead(offset, ' ');
            std::string what = "offset " + std::to_string(offset) + " length " + std::to_string(len);
            std::string token = even_token(len, static_cast<int>(offset));
            expect_same_chunk(*tier, lead + token + "\t" + token + "\n" + token, 1000, UINT64_MAX, what);
            // One byte repeated: a single counter takes the whole length.
            std::string same(len, '7');
            expect_same_chunk(*tier, lead + same + "123\n" + same, 1000, UINT64_MAX, what + ", one digit");
            expect_same_chunk(*tier, lead + std::string(len, 'a') + "123\n", 1000, UINT64_MAX, what + ", others");
        }
}

// Tokens ending exactly at a block's edge, and blocks of nothing but
// whitespace between tokens.
TEST_P(block_walk_test, block_edges_and_blocks_of_whitespace) {
    for (std::size_t gap : {1u, 63u, 64u, 65u, 128u, 200u})
        for (std::size_t len : {63u, 64u, 65u, 127u, 128u}) {
            std::string what = "gap " + std::to_string(gap) + " length " + std::to_string(len);
            std::string bytes = even_token(len) + std::string(gap, '\n') + even_token(len, 5) + std::string(gap, ' ');
            expect_same_chunk(*tier, bytes, 2, UINT64_MAX, what);
            expect_same_chunk(*tier, std::string(gap, '\r') + bytes, 2, UINT64_MAX, what + ", leading");
        }
}

// Groups of 64 tokens: counts of tokens around a group's size, and limits
// that fall inside a group, at its end and just after.
TEST_P(block_walk_test, limits_around_groups) {
    std::mt19937_64 rng(7);
    for (std::size_t tokens : {1u, 63u, 64u, 65u, 127u, 128u, 129u, 300u}) {
        std::string bytes;
        for (std::size_t t = 0; t < tokens; ++t) bytes += random_token(rng, 1 + rng() % 12) + random_space(rng);
        for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{63}, std::uint64_t{64},
                                    std::uint64_t{65}, std::uint64_t{128}, std::uint64_t{tokens - 1},
                                    std::uint64_t{tokens}, UINT64_MAX})
            expect_same_chunk(*tier, bytes, 1, limit,
                              std::to_string(tokens) + " tokens, limit " + std::to_string(limit));
    }
}

// Accepted tokens whose largest count has one, two or three decimal digits
// (a hundreds digit of 1 or 2) and whose smallest has one or two (with
// three digits or more in at most 250 bytes, the smallest count is below
// 100), with rejected ones between them, starting at every lane of a group:
// every shape of result line is written from every lane.
TEST_P(block_walk_test, result_lines_of_every_shape) {
    const std::size_t counts[] = {1, 7, 9, 10, 42, 99, 100, 101, 180, 199, 200, 201, 246};
    std::vector<std::string> tokens;
    for (std::size_t high : counts)
        for (std::size_t low : counts) {
            if (low > high || high + 2 * low > 250) continue;
            // Three digits: 5 `high` times, 2 and 8 `low` times each; and
            // six digits, the last three once more than `low` or `high`.
            tokens.push_back(std::string(high, '5') + std::string(low, '2') + std::string(low, '8'));
            if (high + 4 * low + 4 <= 250)
                tokens.push_back(std::string(low, '0') + std::string(high, '1') + std::string(low, '3') +
                                 std::string(low, '4') + std::string(low + 1, '6') + std::string(high, '9'));
            // Spread high - 1: over the limit of 150 when high is 180.
            tokens.push_back(std::string(high, '5') + "12");
            tokens.push_back(std::string(low, '7'));  // one digit: rejected
        }
    for (std::size_t skip = 0; skip < 17; ++skip) {
        std::string bytes;
        for (std::size_t t = skip; t < tokens.size(); ++t) bytes += tokens[t] + (t % 3 == 0 ? "\n" : " ");
        expect_same_chunk(*tier, bytes, 250, UINT64_MAX, "from token " + std::to_string(skip));
        expect_same_chunk(*tier, bytes, 150, UINT64_MAX, "from token " + std::to_string(skip) + ", k 150");
    }
}

// Tokens longer than group_token_limit whose digits are spread stay in a
// group until a count could pass it, then go to the run tally: each count
// around the hand-over (191 to 193 at a block's start), tokens from 190 to
// 2,200 bytes, and accepted ones whose smallest count has three digits.
TEST_P(block_walk_test, long_tokens_kept_in_the_group_while_their_counts_fit) {
    std::vector<std::string> tokens;
    for (std::size_t len : {190u, 192u, 200u, 255u, 256u, 257u, 300u, 511u, 512u, 513u, 1000u, 2200u})
        for (int kinds : {2, 4, 10}) {
            std::string t;
            for (std::size_t i = 0; i < len; ++i) t += static_cast<char>('0' + static_cast<int>(i) % kinds);
            tokens.push_back(t);
        }
    // Three digits, `low` times each and one of them `high` times, so that
    // the largest count reaches 191-193 (or 255) at various places.
    for (std::size_t low : {99u, 100u, 101u, 150u, 191u, 192u})
        for (std::size_t high : {low, std::size_t{191}, std::size_t{192}, std::size_t{193}, std::size_t{255}}) {
            if (high < low) continue;
            tokens.push_back(std::string(low, '3') + std::string(high, '7') + std::string(low, '5'));
            tokens.push_back(std::string(high, '7') + std::string(low, '3') + std::string(low, '5') + "x");
        }
    for (std::size_t lead = 0; lead < 64; lead += 7) {
        std::string bytes(lead, ' ');
        for (std::size_t t = 0; t < tokens.size(); ++t) bytes += tokens[t] + (t % 2 ? "\n" : " ") + "12 345 ";
        for (std::int64_t k : {std::int64_t{0}, std::int64_t{100}, std::int64_t{1000}})
            expect_same_chunk(*tier, bytes, k, UINT64_MAX, "lead " + std::to_string(lead) + ", k " + std::to_string(k));
    }
}

// Short tokens taken many at a time (fifteen a round in the Ice Lake tier,
// a group of 64 in the others): every accepted line a token shorter than 64
// bytes can have, with a largest and a smallest count of one or two digits,
// from every lane; tokens of one or two bytes and of 48 to 64 bytes among
// them; each token ending at every offset of a block.
TEST_P(block_walk_test, short_token_lines_of_every_shape_from_every_lane) {
    std::vector<std::string> tokens;
    for (std::size_t high = 1; high <= 61; ++high)
        for (std::size_t low = 1; low <= high && high + 2 * low <= 63; low += low < 12 ? 1 : 7) {
            tokens.push_back(std::string(high, '4') + std::string(low, '0') + std::string(low, '9'));
            if (high + 5 * low <= 63)  // six digits
                tokens.push_back(std::string(low, '1') + std::string(low, '2') + std::string(high, '3') +
                                 std::string(low, '5') + std::string(low, '6') + std::string(low, '7'));
        }
    // Each followed by a short token, so that a block holds more than one
    // token; among them tokens of one and two bytes, and of 48 to 64 bytes.
    std::vector<std::string> mixed;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        mixed.push_back(tokens[t]);
        mixed.push_back(t % 3 == 0 ? "7" : t % 3 == 1 ? "12" : "3456");
        if (t % 23 == 3) mixed.push_back(even_token(48 + t % 17, static_cast<int>(t)));
    }
    // From every lane: 0 to 8 tokens ahead of them.
    for (std::size_t lead = 0; lead < 9; ++lead) {
        std::string bytes;
        for (std::size_t t = 0; t < lead; ++t) bytes += "1234 ";
        for (std::size_t t = 0; t < mixed.size(); ++t) bytes += mixed[t] + (t % 4 == 0 ? "\n" : " ");
        for (std::int64_t k : {std::int64_t{63}, std::int64_t{5}})
            expect_same_chunk(*tier, bytes, k, UINT64_MAX, "lead " + std::to_string(lead) + ", k " + std::to_string(k));
    }
}

// Tokens of one and two bytes only (rejected whatever their digits, and
// written in bulk by some tiers), with limits falling among them, then a
// token that is accepted; a round's worth of them ending in a longer one.
TEST_P(block_walk_test, tiny_tokens_with_limits_among_them) {
    std::mt19937_64 rng(23);
    for (std::size_t tokens : {5u, 31u, 32u, 33u, 200u}) {
        std::string bytes;
        for (std::size_t t = 0; t < tokens; ++t)
            bytes += std::string(1 + rng() % 2, static_cast<char>('0' + rng() % 10)) + (rng() % 4 ? " " : "\n\t");
        bytes += "123\n";
        for (std::uint64_t limit : {std::uint64_t{7}, std::uint64_t{8}, std::uint64_t{9}, std::uint64_t{31},
                                    std::uint64_t{32}, std::uint64_t{33}, std::uint64_t{tokens}, UINT64_MAX}) {
            std::string what = std::to_string(tokens) + " tokens, limit " + std::to_string(limit);
            expect_same_chunk(*tier, bytes, 0, limit, what);
            expect_same_chunk(*tier, bytes + "4567", 0, limit, what + ", open");
        }
    }
}

// The spread limit at its edges, on short tokens: none allowed, negative
// (every token rejected), and beyond every count; one token in eight has a
// byte that is not a digit: first, last or anywhere.
TEST_P(block_walk_test, short_tokens_with_k_at_its_edges) {
    std::mt19937_64 rng(17);
    std::string bytes;
    const char others[] = {'\0', 'x', '/', ':', '\x1A', '\x80', '\xFF', '-'};
    for (int t = 0; t < 3000; ++t) {
        std::size_t len = 1 + rng() % 40;
        int kinds = 1 + static_cast<int>(rng() % 7);
        std::string token;
        for (std::size_t i = 0; i < len; ++i) token += static_cast<char>('0' + rng() % kinds);
        if (rng() % 8 == 0) {  // first, last or anywhere
            const std::size_t at[] = {0, len - 1, static_cast<std::size_t>(rng() % len)};
            token[at[rng() % 3]] = others[rng() % sizeof others];
        }
        bytes += token + random_space(rng);
    }
    for (int even = 0; even < 200; ++even) bytes += even_token(4 * (1 + even % 12), even) + " ";  // spread 0
    for (std::int64_t k : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, INT64_MIN, std::int64_t{62},
                           std::int64_t{63}, std::int64_t{255}, std::int64_t{256}, INT64_MAX})
        expect_same_chunk(*tier, bytes, k, UINT64_MAX, "k " + std::to_string(k));
}

INSTANTIATE_TEST_SUITE_P(tiers, block_walk_test, testing::ValuesIn(built_tiers()), tier_row_name);

// The edges of counting by stretches (the Ice Lake tier counts a stretch of up
// to 8 KiB at a time, each token's counts the difference of running counts
// at token ends, in 16-bit fields; a token that reaches 1 KiB goes to the
// run tally): one row per edge, each a few inputs, every tier held to the
// model and to the scalar tier, whole, with the last token left open, and
// with limits that stop among the tokens.
struct stretch_edge {
    const char* name;
    std::int64_t k;
    std::vector<std::string> (*inputs)();
};

// Short tokens up to `size` bytes (the last one cut to fit, then a blank).
std::string short_tokens_to(std::size_t size) {
    static const char* const tokens[] = {"1223", "90", "445566", "1", "707", "31415"};
    std::string s;
    for (std::size_t i = 0; s.size() + 8 < size; ++i) s += std::string(tokens[i % 6]) + (i % 7 == 0 ? "\n" : " ");
    s += std::string(size - 1 - s.size(), '8');
    return s + " ";
}

// A token of `len` bytes: mostly digit 1, then a 2 and a 3 (or as many of
// them as fit), so that its largest count is len - 2 and it is accepted
// when k allows.
std::string lopsided_token(std::size_t len) {
    if (len <= 2) return std::string(len, '2');
    return std::string(len - 2, '1') + "23";
}

constexpr std::size_t stretch_size = 8192;

const stretch_edge stretch_edges[] = {
    {"token_ends_at_and_around_the_stretch_end", 2,
     [] {
         std::vector<std::string> v;
         for (std::size_t end = stretch_size - 20; end <= stretch_size + 20; ++end)
             v.push_back(short_tokens_to(end) + "5566 123 " + even_token(40) + "\n");
         return v;
     }},
    {"token_crosses_the_stretch_end", 3,
     [] {
         std::vector<std::string> v;
         for (std::size_t start = stretch_size - 70; start < stretch_size + 5; start += 3)
             v.push_back(short_tokens_to(start) + even_token(90) + " 1234\n");
         return v;
     }},
    {"stretch_with_no_token_end", 1,
     [] {
         return std::vector<std::string>{std::string(9000, ' ') + "1233 ", "12 " + std::string(20000, '\n') + "123",
                                         "445 " + std::string(stretch_size - 4, '\t') + "445\n" + std::string(stretch_size, ' '),
                                         std::string(3 * stretch_size, '\r')};
     }},
    {"tokens_around_the_long_token_limit", 2000,
     [] {
         std::vector<std::string> v;
         for (std::size_t len : {1000u, 1023u, 1024u, 1025u, 1087u, 1088u, 1089u, 1100u, 2047u, 8191u, 8192u, 8193u})
             for (std::size_t lead : {0u, 37u})
                 v.push_back(short_tokens_to(lead + 10) + lopsided_token(len) + " 1223 " + lopsided_token(len) + "\n9");
         return v;
     }},
    {"tokens_at_the_16_bit_limits", INT64_MAX,
     [] {
         std::vector<std::string> v;
         for (std::size_t len : {65535u, 65536u, 65537u}) {
             v.push_back("12 " + lopsided_token(len) + " 3344\n");
             v.push_back(even_token(len) + "\n" + even_token(len, 3) + " 5 ");
         }
         return v;
     }},
    {"stray_byte_in_a_token_that_crosses_the_stretch_end", 5,
     [] {
         std::vector<std::string> v;
         for (std::size_t at : {stretch_size - 2, stretch_size - 1, stretch_size, stretch_size + 1})
             for (char stray : {'x', '\0', '\x80'}) {
                 std::string s = short_tokens_to(stretch_size - 30) + even_token(60) + " 1234\n";
                 s[at] = stray;
                 v.push_back(s);
             }
         return v;
     }},
    {"counts_of_three_and_four_digits", 5000,
     [] {
         std::vector<std::string> v;
         for (std::size_t high : {99u, 100u, 255u, 256u, 257u, 999u, 1000u, 1021u}) {
             std::string s;
             for (int i = 0; i < 20; ++i) s += (i % 3 == 0 ? lopsided_token(high + 2) : std::string("1234")) + "\n";
             v.push_back(s);
         }
         return v;
     }},
    // NEON and SVE2 count a round's tokens from 16-byte slices of each
    // token's span (the bytes from the end before: the token and the
    // whitespace before it), up to three of them: spans of every length
    // around one, two and three slices, and past them.
    {"spans_around_the_slice_sizes", 3,
     [] {
         std::vector<std::string> v;
         for (std::size_t blanks : {0u, 1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 60u}) {
             std::string s;
             for (std::size_t len = 1; len <= 52; ++len)
                 s += std::string(blanks, len % 3 == 0 ? '\n' : ' ') + even_token(len, static_cast<int>(len)) + " ";
             v.push_back(s);
         }
         return v;
     }},
    // A NEON slice's masked lanes, before a token's span, may reach back
    // before its stretch: stray bytes there, from 0xB0 to 0xB9 (which less
    // 0xB0 look like digits), must not count in a stretch without them.
    {"stray_bytes_just_before_a_stretch", 4,
     [] {
         std::vector<std::string> v;
         for (std::size_t len : {15u, 16u, 20u, 33u, 40u, 47u, 48u})
             for (std::size_t stray : {1u, 10u, 30u}) {
                 std::string s = short_tokens_to(stretch_size - 12 - stray);
                 for (std::size_t i = 0; i < stray; ++i) s += static_cast<char>(0xB0 + i % 10);
                 s += " " + even_token(len) + " 12 3 " + even_token(7, 2) + "\n" + even_token(9, 5) + "\n";
                 v.push_back(s);
             }
         return v;
     }},
    {"token_ends_far_apart", 100,
     [] {
         std::vector<std::string> v;
         // Besides even tokens: one whose largest counts are of 8 and 9,
         // and one that a stray byte just before its end rejects.
         const auto token = [](int i) { return i % 4 == 1 ? "998887" : i % 4 == 3 ? "98x7" : even_token(3 + i % 5); };
         for (std::size_t gap : {990u, 1000u, 1023u, 1024u, 1025u, 2000u, 5000u, 8150u}) {
             std::string s;
             for (int i = 0; i < 20; ++i) s += token(i) + std::string(gap, i % 2 == 0 ? ' ' : '\n');
             v.push_back(s);
             v.push_back(std::string(gap, ' ') + lopsided_token(900) + std::string(gap, ' ') + "123 " +
                         lopsided_token(1000) + "\n");
         }
         return v;
     }},
};

class stretch_edge_test : public testing::TestWithParam<std::tuple<stretch_edge, const token_kernels*>> {};

TEST_P(stretch_edge_test, same_as_the_model) {
    const stretch_edge& edge = std::get<0>(GetParam());
    const token_kernels* tier = std::get<1>(GetParam());
    if (!tier->cpu_runs()) GTEST_SKIP() << "this CPU lacks " << tier->name << "; tier not tested";
    const std::vector<std::string> inputs = edge.inputs();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string& bytes = inputs[i];
        const std::string what = "input " + std::to_string(i);
        const std::uint64_t tokens = model_chunk(bytes, edge.k, UINT64_MAX).progress.tokens;
        expect_same_chunk(*tier, bytes, edge.k, UINT64_MAX, what);
        expect_same_chunk(*tier, bytes.substr(0, bytes.find_last_not_of(" \n\t\r") + 1), edge.k, UINT64_MAX,
                          what + ", open");
        for (std::uint64_t limit : {tokens / 2, tokens - 1, tokens})
            expect_same_chunk(*tier, bytes, edge.k, limit, what + ", limit " + std::to_string(limit));
    }
}

INSTANTIATE_TEST_SUITE_P(edges, stretch_edge_test, testing::Combine(testing::ValuesIn(stretch_edges), testing::ValuesIn(built_tiers())),
                         [](const testing::TestParamInfo<std::tuple<stretch_edge, const token_kernels*>>& row) {
                             return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param)->name;
                         });

// k at its edges, around the spreads of tokens counted in stretches: spreads
// of 0 to 3, 254 to 257, 999 to 1001, and 65,533 to 65,535 (in tokens the
// run tally takes).
TEST_P(block_walk_test, spreads_against_k_at_its_edges) {
    std::string bytes;
    for (std::size_t spread : {0u, 1u, 2u, 3u, 254u, 255u, 256u, 257u, 999u, 1000u, 1001u, 65533u, 65534u, 65535u})
        bytes += std::string(spread + 1, '4') + "56\n" + "12 ";
    for (std::int64_t k : {INT64_MIN, std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}, std::int64_t{2},
                           std::int64_t{255}, std::int64_t{256}, std::int64_t{1000}, std::int64_t{65534},
                           std::int64_t{65535}, std::int64_t{65536}, std::int64_t{INT32_MAX},
                           std::int64_t{INT32_MAX} + 1, std::int64_t{UINT32_MAX}, INT64_MAX})
        expect_same_chunk(*tier, bytes, k, UINT64_MAX, "k " + std::to_string(k));
}

// Output buffers with room for less than a round of lines, or little
// more: short tokens, many of them accepted, through the whole batch,
// against the scalar tier with the default buffer.
TEST_P(block_walk_test, output_buffers_smaller_than_a_round) {
    std::mt19937_64 rng(11);
    std::string input = "3000 2\n";
    for (int t = 0; t < 3000; ++t) input += random_token(rng, 3 + rng() % 8) + random_space(rng);
    batch_options scalar;
    scalar.kernels = &scalar_kernels;
    const std::string want = run_on_bytes(input, scalar).output;
    for (std::size_t size : {max_block_size, std::size_t{100}, std::size_t{255}, std::size_t{320}, std::size_t{321},
                             std::size_t{1000}}) {
        batch_options options;
        options.kernels = tier;
        options.output_buffer_size = size;
        ASSERT_EQ(run_on_bytes(input, options).output, want) << "output buffer " << size;
    }
}

TEST(kernel_dispatch, scalar_is_always_there_and_the_choice_is_the_best_the_cpu_runs) {
    ASSERT_TRUE(scalar_kernels.cpu_runs());
    ASSERT_EQ(built_tiers().front(), &scalar_kernels);
    const token_kernels* best = &scalar_kernels;
    for (const token_kernels* tier : built_tiers()) {
        EXPECT_EQ(find_tier(tier->name), tier);
        if (tier->cpu_runs()) best = tier;
    }
    EXPECT_EQ(find_tier("no such tier"), nullptr);
    EXPECT_EQ(&select_kernels(), best) << "chose " << select_kernels().name;
#if defined(__x86_64__)
    ASSERT_NE(find_tier("sse2"), nullptr);
    EXPECT_TRUE(find_tier("sse2")->cpu_runs()) << "every x86-64 CPU has SSE2";
#endif
#if defined(__aarch64__)
    ASSERT_NE(find_tier("neon"), nullptr);
    EXPECT_TRUE(find_tier("neon")->cpu_runs()) << "every AArch64 CPU has NEON";
    ASSERT_NE(find_tier("sve2"), nullptr);
    EXPECT_STREQ(select_kernels().name, find_tier("sve2")->cpu_runs() ? "sve2" : "neon");
#endif
}

}  // namespace
