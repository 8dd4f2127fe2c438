// The AVX-512BW tier: AVX-512 without the byte permutes, byte compresses
// and vector population count of the Ice Lake tier (Skylake-SP, Cascade
// Lake and Cooper Lake servers). Short tokens take the AVX2 tier's rounds
// (avx2_stretch.h), which on these CPUs beat rounds in 512-bit vectors; a
// token that reaches long_token_bytes goes to the 512-bit run tally
// (avx512_tally.h), which counts a long run at 2.7 times the speed of
// AVX2's there.
//
// Only the functions marked with the target attribute use AVX-512, so
// nothing else in this file can reach a CPU without it.
#if defined(__x86_64__)

#define AVX512_TARGET __attribute__((target("avx512f,avx512bw,bmi,bmi2,popcnt")))
#define AVX512_TIER_TARGET AVX512_TARGET
#define ROUND_TARGET AVX512_TARGET

#include "kernels/kernels.h"
#include "kernels/x86/avx512_tally.h"
#include "kernels/x86/avx2_stretch.h"

namespace {

// The high gear, kept out of line, and the whole run (run_tally.h).
AVX512_TARGET __attribute__((noinline, flatten)) std::size_t
tally_long_avx512bw(std::int64_t (&counts)[10], const unsigned char* data, std::size_t size, std::size_t i) {
    return tally_long<avx512_tally>(counts, data, size, i);
}

AVX512_TARGET __attribute__((flatten)) std::size_t
tally_run_avx512bw(digit_profile& p, const unsigned char* data, std::size_t size) {
    return tally_run_in_gears<avx512_tally, tally_long_avx512bw>(p, data, size);
}

// The stretch loop, compiled whole for this tier: AVX2's rounds.
AVX512_TARGET __attribute__((flatten)) chunk_progress classify_chunk_avx512bw(const unsigned char* data,
                                                                        std::size_t size, std::int64_t k,
                                                                        std::uint64_t limit, output_writer& w,
                                                                        digit_profile& open) {
    return classify_by_counts<stretch_steps<avx2_steps, tally_run_avx512bw>>(data, size, k, limit, w, open);
}

bool cpu_has_avx512bw() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

}  // namespace

// The table the tier list in kernels.cpp names.
extern const token_kernels avx512bw_kernels = {"avx512bw", cpu_has_avx512bw, tally_run_avx512bw, classify_chunk_avx512bw};

#endif
