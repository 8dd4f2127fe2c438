// The NEON tier, for AArch64, where NEON is always there: whitespace found
// 16 bytes at a time as a bit mask, long runs counted two digits per table
// lookup in the nibbles of byte counters, as the AVX2 tier does with its
// byte shuffle.
#if defined(__aarch64__)

#include <arm_neon.h>

#include <array>

#include "block_walk.h"
#include "kernels.h"

namespace {

// 0xFF in each byte that is whitespace: a blank, or 0x09-0x0D (v - 9 <= 4).
inline uint8x16_t space_lanes(uint8x16_t v) {
    uint8x16_t control = vcleq_u8(vsubq_u8(v, vdupq_n_u8(9)), vdupq_n_u8(4));
    return vorrq_u8(control, vceqq_u8(v, vdupq_n_u8(' ')));
}

// Bit i of the result for lane i of four 16-byte lanes of 0xFF or 0: each
// lane keeps its own bit, and pairwise additions gather them.
inline std::uint64_t lane_bits64(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
    static const uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t w = vld1q_u8(weights);
    uint8x16_t ab = vpaddq_u8(vandq_u8(a, w), vandq_u8(b, w));
    uint8x16_t cd = vpaddq_u8(vandq_u8(c, w), vandq_u8(d, w));
    uint8x16_t all = vpaddq_u8(ab, cd);
    all = vpaddq_u8(all, all);
    return vgetq_lane_u64(vreinterpretq_u64_u8(all), 0);
}

// True when some byte of v could be whitespace (all are at most 0x20): a
// quick test before the exact one.
inline bool maybe_space(uint8x16_t v) { return vmaxvq_u8(vcleq_u8(v, vdupq_n_u8(' '))) != 0; }

// The five tables of the long-run count: x (byte - '0', at most 15) maps
// to 1 for digit 2g, 16 for digit 2g + 1, 0 otherwise.
constexpr std::array<std::array<unsigned char, 16>, 5> make_pair_tables() {
    std::array<std::array<unsigned char, 16>, 5> t{};
    for (int g = 0; g < 5; ++g) {
        t[g][2 * g] = 1;
        t[g][2 * g + 1] = 16;
    }
    return t;
}
constexpr std::array<std::array<unsigned char, 16>, 5> pair_tables = make_pair_tables();

// Sum of the sixteen byte counters of v.
inline std::int64_t byte_sum(uint8x16_t v) { return vaddlvq_u8(v); }

// The long-run count: 64 bytes a step while none of them is whitespace,
// then the rest byte by byte. A step adds four lookups to each lane's
// nibble, at most 4, so nibbles move into byte counters every 3 steps (at
// most 12), and the bytes into 64-bit sums every 21 moves (at most 252).
std::size_t tally_run_neon(digit_profile& p, const unsigned char* data, std::size_t size) {
    uint8x16_t table[5];
    for (int g = 0; g < 5; ++g) table[g] = vld1q_u8(pair_tables[g].data());
    const uint8x16_t zero_digit = vdupq_n_u8('0');
    const uint8x16_t fifteen = vdupq_n_u8(15);
    const uint8x16_t low_nibble = vdupq_n_u8(0x0F);
    uint8x16_t nibbles[5];
    uint8x16_t bytes[10];
    for (int g = 0; g < 5; ++g) nibbles[g] = vdupq_n_u8(0);
    for (int d = 0; d < 10; ++d) bytes[d] = vdupq_n_u8(0);
    std::int64_t counts[10] = {};
    int nibble_round = 0;
    int byte_round = 0;
    std::size_t i = 0;
    constexpr int steps_per_nibble = 3;
    constexpr int nibble_rounds_per_byte = 255 / 12;
    auto move_nibbles = [&]() {
        for (int g = 0; g < 5; ++g) {
            bytes[2 * g] = vaddq_u8(bytes[2 * g], vandq_u8(nibbles[g], low_nibble));
            bytes[2 * g + 1] = vaddq_u8(bytes[2 * g + 1], vshrq_n_u8(nibbles[g], 4));
            nibbles[g] = vdupq_n_u8(0);
        }
    };
    auto move_bytes = [&]() {
        for (int d = 0; d < 10; ++d) {
            counts[d] += byte_sum(bytes[d]);
            bytes[d] = vdupq_n_u8(0);
        }
    };
    while (size - i >= 64) {
        uint8x16_t v0 = vld1q_u8(data + i), v1 = vld1q_u8(data + i + 16);
        uint8x16_t v2 = vld1q_u8(data + i + 32), v3 = vld1q_u8(data + i + 48);
        uint8x16_t low = vminq_u8(vminq_u8(v0, v1), vminq_u8(v2, v3));
        if (maybe_space(low) && lane_bits64(space_lanes(v0), space_lanes(v1), space_lanes(v2), space_lanes(v3)) != 0)
            break;
        uint8x16_t x0 = vminq_u8(vsubq_u8(v0, zero_digit), fifteen), x1 = vminq_u8(vsubq_u8(v1, zero_digit), fifteen);
        uint8x16_t x2 = vminq_u8(vsubq_u8(v2, zero_digit), fifteen), x3 = vminq_u8(vsubq_u8(v3, zero_digit), fifteen);
        for (int g = 0; g < 5; ++g) {
            uint8x16_t s = vaddq_u8(vaddq_u8(vqtbl1q_u8(table[g], x0), vqtbl1q_u8(table[g], x1)),
                                    vaddq_u8(vqtbl1q_u8(table[g], x2), vqtbl1q_u8(table[g], x3)));
            nibbles[g] = vaddq_u8(nibbles[g], s);
        }
        i += 64;
        if (++nibble_round == steps_per_nibble) {
            nibble_round = 0;
            move_nibbles();
            if (++byte_round == nibble_rounds_per_byte) {
                byte_round = 0;
                move_bytes();
            }
        }
    }
    move_nibbles();
    move_bytes();
    std::int64_t digits = 0;
    for (int d = 0; d < 10; ++d) {
        p.digit_count[d] += counts[d];
        digits += counts[d];
    }
    p.other_count += static_cast<std::int64_t>(i) - digits;
    // The last stretch, under 64 bytes or holding the whitespace that ends
    // the run, as the scalar tier counts it.
    return i + scalar_kernels.tally_run(p, data + i, size - i);
}

// Whitespace of a 64-byte block, 16 bytes at a time; the digits are
// counted a byte at a time.
std::uint64_t space_mask_neon(const unsigned char* p) {
    return lane_bits64(space_lanes(vld1q_u8(p)), space_lanes(vld1q_u8(p + 16)), space_lanes(vld1q_u8(p + 32)),
                       space_lanes(vld1q_u8(p + 48)));
}

using neon_block = bytewise_block<space_mask_neon>;

__attribute__((flatten)) chunk_progress classify_chunk_neon(const unsigned char* data, std::size_t size, std::int64_t k,
                                                            std::uint64_t limit, output_writer& w,
                                                            digit_profile& open) {
    return walk_blocks<neon_block, tally_run_neon>(data, size, k, limit, w, open);
}

}  // namespace

const token_kernels neon_kernels = {kernel_tier::neon, "neon", tally_run_neon, classify_chunk_neon};

#endif
