// The portable tier: one byte at a time, for every target.
#include <bit>
#include <cstring>

#include "kernels/block_walk.h"
#include "kernels/kernels.h"

namespace {

// The run of non-whitespace bytes at the start of data[0, size).
std::size_t tally_run_scalar(digit_profile& p, const unsigned char* data, std::size_t size) {
    std::size_t len = 0;
    while (len < size && !space_bytes[data[len]]) ++len;
    tally_bytes(p, data, len);
    return len;
}

// Eight bytes as a word with p[0] in the lowest byte, on either byte order.
inline std::uint64_t load_le64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Bit i set when byte i of the word is whitespace: a blank, or 0x09-0x0D.
// Each test keeps bit 7 of a byte for its answer and works on the low seven
// bits, so that no byte carries into the next.
inline unsigned space_bits8(std::uint64_t x) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t low7 = 0x7F * ones;
    constexpr std::uint64_t top = 0x80 * ones;
    const std::uint64_t seven = x & low7;
    const std::uint64_t ascii = ~x & top;                      // bytes below 0x80
    const std::uint64_t b = seven ^ (0x20 * ones);
    const std::uint64_t blank = ~((b + low7) | b) & top;        // low seven bits are 0x20
    const std::uint64_t from9 = (seven + (0x80 - 0x09) * ones) & top;   // at least 0x09
    const std::uint64_t from14 = (seven + (0x80 - 0x0E) * ones) & top;  // at least 0x0E
    const std::uint64_t hit = (blank | (from9 & ~from14)) & ascii;
    // Bit 7 of byte i to bit i: each byte's bit lands in the top byte.
    return static_cast<unsigned>(((hit >> 7) * 0x0102040810204080u) >> 56);
}

// Whitespace of a 64-byte block, eight bytes at a time within a word.
std::uint64_t space_mask_scalar(const unsigned char* p) {
    std::uint64_t space = 0;
    for (unsigned i = 0; i < 8; ++i) space |= std::uint64_t{space_bits8(load_le64(p + 8 * i))} << (8 * i);
    return space;
}

chunk_progress classify_chunk_scalar(const unsigned char* data, std::size_t size, std::int64_t k,
                                     std::uint64_t limit, output_writer& w, digit_profile& open) {
    return walk_blocks<space_mask_scalar, tally_run_scalar>(data, size, k, limit, w, open);
}

}  // namespace

const token_kernels scalar_kernels = {"scalar", every_cpu, tally_run_scalar, classify_chunk_scalar};
