// The portable tier: one byte at a time, for every target.
#include "block_walk.h"
#include "kernels.h"

namespace {

// Length of the run of non-whitespace bytes at the start of data[0, size).
std::size_t token_length(const unsigned char* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size && !space_bytes[data[i]]) ++i;
    return i;
}

std::size_t tally_run_scalar(digit_profile& p, const unsigned char* data, std::size_t size) {
    std::size_t len = token_length(data, size);
    tally_bytes(p, data, len);
    return len;
}

// The 64-byte block of the per-token loop, from a byte table.
struct scalar_block {
    static constexpr int lanes = 16;
    const unsigned char* p;
    std::uint64_t space = 0;
    explicit scalar_block(const unsigned char* at) : p(at) {
        for (unsigned i = 0; i < 64; ++i) space |= std::uint64_t{space_bytes[p[i]]} << i;
    }
    void add_counts(unsigned char* slot, std::uint64_t range) const { add_counts_bytewise(slot, p, range); }
};

chunk_progress classify_chunk_scalar(const unsigned char* data, std::size_t size, std::int64_t k,
                                     std::uint64_t limit, output_writer& w, digit_profile& open) {
    return walk_blocks<scalar_block, tally_run_scalar>(data, size, k, limit, w, open);
}

}  // namespace

const token_kernels scalar_kernels = {kernel_tier::scalar, "scalar", tally_run_scalar, classify_chunk_scalar};
