// The list of tiers, and the choice of the best one for the CPU at hand.
#include "kernels/kernels.h"

// Each tier's table, defined in its own file with the check of the CPU it
// needs; the x86 ones exist only on x86-64 builds, NEON only on AArch64 and
// 32-bit ARM, SVE2 only on AArch64.
#if defined(__x86_64__)
extern const token_kernels sse2_kernels;
extern const token_kernels avx2_kernels;
extern const token_kernels avx512bw_kernels;
extern const token_kernels icelake_kernels;
#endif
#if defined(__aarch64__) || defined(__arm__)
extern const token_kernels neon_kernels;
#endif
#if defined(__aarch64__)
extern const token_kernels sve2_kernels;
#endif

namespace {

// Every tier of this build, from the portable one to the most preferred;
// select_kernels takes the last one the CPU runs. A new tier is a file of
// its own, its table here and one line in CMake.
const token_kernels* const tier_list[] = {
    &scalar_kernels,
#if defined(__x86_64__)
    &sse2_kernels,
    &avx2_kernels,
    &avx512bw_kernels,
    &icelake_kernels,
#endif
#if defined(__aarch64__) || defined(__arm__)
    &neon_kernels,
#endif
#if defined(__aarch64__)
    &sve2_kernels,
#endif
};

}  // namespace

const std::vector<const token_kernels*>& built_tiers() {
    static const std::vector<const token_kernels*> tiers(std::begin(tier_list), std::end(tier_list));
    return tiers;
}

const token_kernels* find_tier(std::string_view name) {
    for (const token_kernels* tier : tier_list)
        if (name == tier->name) return tier;
    return nullptr;
}

const token_kernels& select_kernels() {
    static const token_kernels* const chosen = [] {
        const token_kernels* best = &scalar_kernels;
        for (const token_kernels* tier : tier_list)
            if (tier->cpu_runs()) best = tier;
        return best;
    }();
    return *chosen;
}
