// The Ice Lake tier: AVX-512 with the byte permutes and compresses of VBMI
// and VBMI2 and the vector population count of VPOPCNTDQ, which Intel CPUs
// from Ice Lake on and AMD ones from Zen 4 on have. Short tokens are taken
// eight at a time, one per 64-bit lane, from a window of 64 bytes: where
// they start and end comes from compressing the byte positions under the
// start and end masks, each one's digits are counted with one population
// count per digit for all eight, they are judged in the same lanes, and
// their result lines are built in 16-byte slots by a byte permute and
// packed by a byte compress. A window whose tokens are all one or two bytes
// long (rejected, whatever their digits) writes their lines in bulk.
//
// Everything else (stretches of tokens of 32 bytes or more, the last bytes
// of the data, the last few tokens before the limit, a writer without room)
// goes to the AVX-512BW tier's walk, which every CPU of this tier runs; its
// long run tally is this tier's too.
#if defined(__x86_64__)

// GCC 12 reports the deliberately undefined vectors inside some AVX-512
// intrinsics as maybe uninitialized (fixed in GCC 13); the report points
// into the header, so it is silenced for the header alone. (The first two
// lines keep GCC and clang quiet about the warning names each lacks.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <array>
#include <type_traits>

#include "block_walk.h"
#include "kernels.h"

#define ICELAKE_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512vpopcntdq,bmi,bmi2,popcnt")))

extern const token_kernels avx512_kernels;

namespace {

// The tokens of one window, at most this many: one per 64-bit lane.
constexpr unsigned window_tokens = 8;

// A second window fills the lanes when the first took at most this many.
constexpr unsigned second_window_up_to = 6;

// The window loop's stock of output room: the two 64-byte stores of a
// window land at most 8 lines of 10 bytes on from where it starts.
constexpr std::size_t window_room = 256;

struct icelake_tables {
    alignas(64) unsigned char position[64];  // 0, 1, ..., 63
    alignas(64) unsigned char tens[64];   // '0' + v / 10 for v below 64
    alignas(64) unsigned char ones[64];   // '0' + v % 10
    alignas(64) unsigned char frame[64];  // the fixed characters of a line: "-1\n "
    alignas(64) unsigned char slot[2][64];  // where each byte of four line slots comes from
    alignas(64) unsigned char nine[64];
    // Constants of the 64-bit lanes, each broadcast from memory when used.
    std::int64_t minus_one, one, three, ten, times_257, from_ones, keep_reject, keep_accept, high_tens, low_tens;
};

// A token's line slot, 16 bytes: "-1\n", then the profile line and "1":
//   0 '-'  1 '1'  2 '\n'  3 distinct  4 ' '  5-6 largest count  7 ' '
//   8-9 smallest count  10 '\n'  11 '1'  12 '\n'
// A rejected token keeps bytes 0-2, an accepted one 3-12 but for a tens
// digit that is zero. The slot takes its bytes from the token's characters
// (its 64-bit lane: distinct, largest count's tens and ones, smallest
// count's tens and ones) or, with 64 added, from the frame.
constexpr unsigned keep_rejected = 0x0007;
constexpr unsigned keep_accepted = 0x1FF8;
constexpr unsigned high_tens_bit = 1u << 5;
constexpr unsigned low_tens_bit = 1u << 8;

constexpr icelake_tables make_tables() {
    icelake_tables t{};
    for (int i = 0; i < 64; ++i) {
        t.position[i] = static_cast<unsigned char>(i);
        t.tens[i] = static_cast<unsigned char>('0' + i / 10);
        t.ones[i] = static_cast<unsigned char>('0' + i % 10);
    }
    for (auto& b : t.nine) b = 9;
    t.minus_one = -1;
    t.one = 1;
    t.three = 3;
    t.ten = 10;
    t.times_257 = 0x101;
    // Bit 6 of the characters' bytes 0, 2 and 4: those are read from the
    // ones table, the others from the tens table.
    t.from_ones = 0x40'0040'0040;
    t.keep_reject = keep_rejected;
    t.keep_accept = keep_accepted;
    t.high_tens = high_tens_bit;
    t.low_tens = low_tens_bit;
    t.frame[0] = '-';
    t.frame[1] = '1';
    t.frame[2] = '\n';
    t.frame[3] = ' ';
    constexpr int frame = 64;
    for (int half = 0; half < 2; ++half)
        for (int s = 0; s < 4; ++s) {
            const int lane = 8 * (4 * half + s);
            const int from[16] = {frame + 0, frame + 1, frame + 2, lane + 0, frame + 3, lane + 1, lane + 2, frame + 3,
                                  lane + 3,  lane + 4,  frame + 2, frame + 1, frame + 2, frame + 3, frame + 3, frame + 3};
            for (int i = 0; i < 16; ++i) t.slot[half][16 * s + i] = static_cast<unsigned char>(from[i]);
        }
    return t;
}
alignas(64) constexpr icelake_tables tables = make_tables();

// A table through a pointer the compiler cannot see through: it then uses
// its rows as memory operands, where it would otherwise rebuild every
// constant in registers inside the loop, on the busy shuffle port.
template <class table>
inline const table& opaque(const table& x) {
    const table* t = &x;
    asm("" : "+r"(t));
    return *t;
}

ICELAKE_TARGET inline __m512i table_512(const unsigned char* t) { return _mm512_load_si512(t); }
ICELAKE_TARGET inline __m512i lanes_of(const std::int64_t& c) { return _mm512_set1_epi64(c); }

// Bits of the whitespace bytes of v (space_nibbles in kernels.h).
ICELAKE_TARGET inline std::uint64_t space_bits(const space_nibble_table<64>& spaces, __m512i v) {
    return _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(table_512(spaces.lanes), v), v);
}

// Why the window loop stopped: the tokens ahead suit the walk better, or
// what the windows need ran out.
enum class window_stop { walk, rest };

// The walk takes over where a window holds at most one whole token (tokens
// of 32 bytes or more: the walk counts a long token's blocks at less than
// a window's cost, and tallies a token of 64 bytes or more, which no window
// holds). It takes a stretch ended at whitespace, then the windows try
// again. A stretch starts at the shortest length, so that a long token now
// and then among short ones keeps few of them from the windows, and doubles
// each time the windows hand straight back, up to the longest, so that a
// run of long tokens pays for the hand-overs seldom.
constexpr std::size_t shortest_stretch = 256;
constexpr std::size_t longest_stretch = 16384;

struct window_state {
    std::size_t p = 0;         // the next window's start: never inside a token
    std::size_t done = 0;      // just past the whitespace that ended the last token written
    std::uint64_t tokens = 0;  // tokens written
};

// The 64 bytes of a window and where its tokens are. A window never starts
// inside a token.
struct window {
    __m512i v;
    std::uint64_t space;
    std::uint64_t starts;  // the first byte of each token
    std::uint64_t closed;  // the whitespace byte that ends each token
    std::uint64_t long_bytes;  // the third byte of a token and any after it
    unsigned ended;        // tokens ended in the window
};

ICELAKE_TARGET inline window scan_window(const space_nibble_table<64>& spaces, const unsigned char* at) {
    window w;
    w.v = _mm512_loadu_si512(at);
    w.space = space_bits(spaces, w.v);
    const std::uint64_t in_token = ~w.space;
    const std::uint64_t before = in_token << 1;  // bit i: byte i - 1 is a token's
    w.starts = in_token & ~before;
    w.closed = w.space & before;
    w.long_bytes = in_token & before & (before << 1);
    w.ended = static_cast<unsigned>(_mm_popcnt_u64(w.closed));
    return w;
}

// Where the window after one that took `taken` tokens starts: at the first
// token not taken, or past the window when there is none (tzcnt of 0 is 64).
ICELAKE_TARGET inline unsigned advance_past(const window& w, unsigned taken) {
    return static_cast<unsigned>(_tzcnt_u64(_pdep_u64(std::uint64_t{1} << taken, w.starts)));
}

// Just past the whitespace that ended the last token taken from a window
// at `at` that advances by `advance`, or `done` when it took none.
ICELAKE_TARGET inline std::size_t done_after(const window& w, std::size_t at, unsigned advance, std::size_t done) {
    const std::uint64_t taken_ends = _bzhi_u64(w.closed, advance);
    return taken_ends != 0 ? at + 64 - static_cast<unsigned>(__builtin_clzll(taken_ends)) : done;
}

// Takes the tokens of two windows at a time from s.p on, eight at most:
// all but the ninth and later of the first, and as many of the second,
// which starts at the first token not taken, as fill the lanes. It goes on
// while the data holds two whole windows, the limit at least eight tokens
// and the writer room (flushed as it fills). Stops at a first window the
// walk suits better (walk, s.p at its start), or when one of those runs
// out (rest); a failed write also stops it, with the writer's error set.
ICELAKE_TARGET window_stop take_windows(const unsigned char* data, std::size_t size, std::int64_t k,
                                        std::uint64_t limit, output_writer& w, window_state& s) {
    const icelake_tables& t = opaque(tables);
    const auto& digits = opaque(digit_lanes<64>).lanes;
    const auto& spaces = opaque(space_nibbles<64>);
    const __m512i spread_limit = _mm512_set1_epi64(lane_spread_limit(k));
    const __mmask8 allow = k < 0 ? 0 : 0xFF;

    std::size_t p = s.p;
    std::size_t done = s.done;
    std::uint64_t tokens = s.tokens;
    char* const base = w.buffer.data();
    char* out = base + w.used;
    char* const end = base + w.buffer.size();
    window_stop stop = window_stop::rest;
    while (size - p >= 128 && limit - tokens >= window_tokens) {
        if (static_cast<std::size_t>(end - out) < window_room) {
            // Written out, or left to the walk when the buffer is too
            // small for a window.
            w.used = static_cast<std::size_t>(out - base);
            const bool flushed = flush_output(w);
            out = base + w.used;
            if (!flushed || w.buffer.size() - w.used < window_room) break;
        }
        const window a = scan_window(spaces, data + p);
        if (a.long_bytes == 0) {
            // No token of the window reaches three bytes: every one ended
            // here is rejected, whatever its digits, and their lines are
            // laid down in bulk, up to 32 of them.
            const std::uint64_t room = limit - tokens;
            const unsigned taken = a.ended < room ? a.ended : static_cast<unsigned>(room);
            const unsigned next = advance_past(a, taken);
            _mm512_storeu_si512(out, _mm512_loadu_si512(reject_lines));
            _mm512_storeu_si512(out + 64, _mm512_loadu_si512(reject_lines + 64));
            out += 3 * taken;
            tokens += taken;
            done = done_after(a, p, next, done);
            p += next;
            continue;
        }
        const unsigned count_a = a.ended < window_tokens ? a.ended : window_tokens;
        const unsigned advance_a = advance_past(a, count_a);
        // (advance_a is 0 when a token fills the whole window.)
        if (count_a <= 1) {
            stop = window_stop::walk;
            break;
        }
        // The second window, when the first leaves lanes enough free: its
        // tokens go into the lanes after the first's. (Its own work, about
        // a third of a window's, pays for itself only when it brings two
        // tokens or more: with seven or eight in the first, the next round
        // takes them at less.)
        const std::size_t q = p + advance_a;
        // The lines of count_a tokens of the first window and count_b of
        // the second (none when has_second is false, b then unused).
        auto put_windows = [&](const window& b, unsigned count_b, auto has_second) ICELAKE_TARGET {
            const unsigned count = count_a + count_b;
            const __mmask8 present = static_cast<__mmask8>(_bzhi_u32(0xFF, count));
            const __mmask8 second = static_cast<__mmask8>(0xFF << count_a);

            // Start and end of each token in a lane, the second window's
            // expanded into the lanes after the first's; the bits of its bytes.
            const __mmask16 second_bytes = static_cast<__mmask16>(0xFFFF << count_a);
            __m128i first_at = _mm512_castsi512_si128(_mm512_maskz_compress_epi8(a.starts, table_512(t.position)));
            __m128i last_at = _mm512_castsi512_si128(_mm512_maskz_compress_epi8(a.closed, table_512(t.position)));
            if constexpr (has_second) {
                first_at = _mm_mask_expand_epi8(first_at, second_bytes,
                                                _mm512_castsi512_si128(_mm512_maskz_compress_epi8(b.starts, table_512(t.position))));
                last_at = _mm_mask_expand_epi8(last_at, second_bytes,
                                               _mm512_castsi512_si128(_mm512_maskz_compress_epi8(b.closed, table_512(t.position))));
            }
            const __m512i range = _mm512_andnot_si512(_mm512_sllv_epi64(lanes_of(t.minus_one), _mm512_cvtepu8_epi64(last_at)),
                                                      _mm512_sllv_epi64(lanes_of(t.minus_one), _mm512_cvtepu8_epi64(first_at)));

            // Counts in lanes, each lane's against the digit mask of its
            // window: the largest, one less than the smallest that is not zero
            // (a zero count wraps to the top and is never the least), and how
            // many are not zero.
            __m512i high = _mm512_setzero_si512();
            __m512i low_less = lanes_of(t.minus_one);
            __m512i distinct = _mm512_setzero_si512();
#pragma GCC unroll 10
            for (int d = 0; d < 10; ++d) {
                const std::uint64_t mask_a = _mm512_cmpeq_epi8_mask(a.v, table_512(digits[d]));
                __m512i mask = _mm512_set1_epi64(static_cast<long long>(mask_a));
                if constexpr (has_second)
                    mask = _mm512_mask_set1_epi64(mask, second,
                                                  static_cast<long long>(_mm512_cmpeq_epi8_mask(b.v, table_512(digits[d]))));
                const __m512i c = _mm512_popcnt_epi64(_mm512_and_si512(range, mask));
                high = _mm512_max_epu64(high, c);
                low_less = _mm512_min_epu64(low_less, _mm512_add_epi64(c, lanes_of(t.minus_one)));
                distinct = _mm512_add_epi64(distinct, _mm512_min_epu64(c, lanes_of(t.one)));
            }
            const __m512i low = _mm512_add_epi64(low_less, lanes_of(t.one));
            const std::uint64_t other_a =
                ~(a.space | _mm512_cmple_epu8_mask(_mm512_sub_epi8(a.v, table_512(digits[0])), table_512(t.nine)));
            __m512i other = _mm512_set1_epi64(static_cast<long long>(other_a));
            if constexpr (has_second) {
                const std::uint64_t other_b =
                    ~(b.space | _mm512_cmple_epu8_mask(_mm512_sub_epi8(b.v, table_512(digits[0])), table_512(t.nine)));
                other = _mm512_mask_set1_epi64(other, second, static_cast<long long>(other_b));
            }

            // Judged: digits only, 3 to 6 of them, a spread within the limit.
            __mmask8 accepted = _mm512_mask_testn_epi64_mask(present & allow, range, other);
            accepted = _mm512_mask_cmple_epu64_mask(accepted, _mm512_sub_epi64(distinct, lanes_of(t.three)), lanes_of(t.three));
            accepted = _mm512_mask_cmple_epu64_mask(accepted, _mm512_sub_epi64(high, low), spread_limit);

            // The characters: distinct (a rejected token's may be wrong: it is
            // not written), then each count as two digits.
            __m512i x = _mm512_or_si512(distinct, _mm512_slli_epi64(_mm512_mul_epu32(high, lanes_of(t.times_257)), 8));
            x = _mm512_ternarylogic_epi64(x, _mm512_slli_epi64(_mm512_mul_epu32(low, lanes_of(t.times_257)), 24),
                                          lanes_of(t.from_ones), 0xFE);
            const __m512i chars = _mm512_permutex2var_epi8(table_512(t.tens), x, table_512(t.ones));

            // Which bytes of each slot to keep.
            __m512i keep = _mm512_mask_mov_epi64(lanes_of(t.keep_reject), accepted, lanes_of(t.keep_accept));
            keep = _mm512_mask_xor_epi64(keep, _mm512_mask_cmplt_epu64_mask(accepted, high, lanes_of(t.ten)), keep,
                                         lanes_of(t.high_tens));
            keep = _mm512_mask_xor_epi64(keep, _mm512_mask_cmplt_epu64_mask(accepted, low, lanes_of(t.ten)), keep,
                                         lanes_of(t.low_tens));
            const __m128i keep_bits = _mm512_maskz_cvtepi64_epi16(present, keep);
            const std::uint64_t keep0 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(keep_bits));
            const std::uint64_t keep1 = static_cast<std::uint64_t>(_mm_extract_epi64(keep_bits, 1));

            // The lines, packed in registers and stored whole: the writer's
            // room is past them. (The compress into memory is slow on Zen 4.)
            const __m512i lines0 = _mm512_permutex2var_epi8(chars, table_512(t.slot[0]), table_512(t.frame));
            const __m512i lines1 = _mm512_permutex2var_epi8(chars, table_512(t.slot[1]), table_512(t.frame));
            _mm512_storeu_si512(out, _mm512_mask_compress_epi8(lines0, keep0, lines0));
            out += _mm_popcnt_u64(keep0);
            _mm512_storeu_si512(out, _mm512_mask_compress_epi8(lines1, keep1, lines1));
            out += _mm_popcnt_u64(keep1);
        };
        unsigned count_b = 0;
        unsigned advance_b = 0;
        if (count_a <= second_window_up_to) {
            const window b = scan_window(spaces, data + q);
            count_b = b.ended < window_tokens - count_a ? b.ended : window_tokens - count_a;
            advance_b = advance_past(b, count_b);
            put_windows(b, count_b, std::true_type{});
            done = done_after(b, q, advance_b, done_after(a, p, advance_a, done));
        } else {
            put_windows(a, 0, std::false_type{});
            done = done_after(a, p, advance_a, done);
        }
        tokens += count_a + count_b;
        p = q + advance_b;
    }
    w.used = static_cast<std::size_t>(out - base);
    s.p = p;
    s.done = done;
    s.tokens = tokens;
    return stop;
}

// The length of the walk's stretch from p: up to just past the last
// whitespace byte of the `length` bytes from p (or of the rest of the data,
// when shorter); 0 when they hold no whitespace (a long token, which the
// walk then takes alone).
ICELAKE_TARGET std::size_t stretch_from(const unsigned char* data, std::size_t size, std::size_t p, std::size_t length) {
    const auto& spaces = opaque(space_nibbles<64>);
    std::size_t end = size - p < length ? size : p + length;
    while (end > p) {
        const std::size_t from = end - p >= 64 ? end - 64 : p;
        const std::uint64_t space = space_bits(spaces, _mm512_loadu_si512(data + from)) & low_bits(static_cast<unsigned>(end - from));
        if (space != 0) return from + 64 - static_cast<unsigned>(__builtin_clzll(space)) - p;
        end = from;
    }
    return 0;
}

ICELAKE_TARGET std::size_t tally_run_icelake(digit_profile& p, const unsigned char* data, std::size_t size) {
    return avx512_kernels.tally_run(p, data, size);
}

// The windows, and the AVX-512BW walk for what they leave: stretches of
// long tokens, and at the end the rest of the data.
ICELAKE_TARGET chunk_progress classify_chunk_icelake(const unsigned char* data, std::size_t size, std::int64_t k,
                                                     std::uint64_t limit, output_writer& w, digit_profile& open) {
    window_state s;
    if (limit == 0) return {};
    std::size_t stretch_length = shortest_stretch;
    for (;;) {
        if (w.error != 0) return {s.done, s.tokens, false};
        const std::size_t from = s.p;
        const window_stop stop = take_windows(data, size, k, limit, w, s);
        if (w.error != 0 || s.tokens == limit) return {s.done, s.tokens, false};
        stretch_length = s.p != from ? shortest_stretch
                         : stretch_length < longest_stretch ? 2 * stretch_length
                                                            : longest_stretch;
        std::size_t stretch = size - s.p;
        std::uint64_t take = limit - s.tokens;
        if (stop == window_stop::walk) {
            stretch = stretch_from(data, size, s.p, stretch_length);
            if (stretch == 0) {  // the walk takes the next token alone
                stretch = size - s.p;
                take = 1;
            }
        }
        const chunk_progress c = avx512_kernels.classify_chunk(data + s.p, stretch, k, take, w, open);
        s.tokens += c.tokens;
        if (c.open) return {size, s.tokens, true};
        if (c.tokens == 0 && w.error != 0) return {s.done, s.tokens, false};  // the output failed first
        s.p += c.consumed;
        s.done = s.p;
        if (stop == window_stop::rest || s.tokens == limit || w.error != 0) return {s.p, s.tokens, false};
    }
}

bool cpu_has_icelake() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("avx512vpopcntdq") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

}  // namespace

// The table the tier list in kernels.cpp names.
extern const token_kernels icelake_kernels = {"icelake", cpu_has_icelake, tally_run_icelake, classify_chunk_icelake};

#endif
