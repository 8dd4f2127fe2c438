// The portable tier: one byte at a time, for every target.
#include "kernels/block_walk.h"
#include "kernels/kernels.h"
#include "kernels/portable/space_words.h"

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

using scalar_block = bytewise_block<space_mask_words>;

chunk_progress classify_chunk_scalar(const unsigned char* data, std::size_t size, std::int64_t k,
                                     std::uint64_t limit, output_writer& w, digit_profile& open) {
    return walk_blocks<scalar_block, tally_run_scalar>(data, size, k, limit, w, open);
}

}  // namespace

const token_kernels scalar_kernels = {"scalar", every_cpu, tally_run_scalar, classify_chunk_scalar};
