// The list of tiers, and the choice of the best one for the CPU at hand.
#include "kernels.h"

namespace {

bool always() { return true; }

#if defined(__x86_64__)
bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
}

bool cpu_has_avx512bw() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("popcnt");
}
#endif

struct tier_entry {
    const token_kernels* kernels;
    bool (*cpu_runs)();
};

// Every tier of this build, from the portable one to the most preferred;
// select_kernels takes the last one the CPU runs. A new tier is a file of
// its own, one line here and one in CMake.
const tier_entry tier_list[] = {
    {&scalar_kernels, always},
#if defined(__x86_64__)
    {&sse2_kernels, always},  // part of every x86-64 CPU
    {&avx2_kernels, cpu_has_avx2},
    {&avx512_kernels, cpu_has_avx512bw},
#endif
#if defined(__aarch64__)
    {&neon_kernels, always},  // part of every AArch64 CPU
#endif
};

}  // namespace

const char* tier_name(kernel_tier tier) {
    for (const tier_entry& e : tier_list)
        if (e.kernels->tier == tier) return e.kernels->name;
    return "unknown";
}

const std::vector<kernel_tier>& built_tiers() {
    static const std::vector<kernel_tier> tiers = [] {
        std::vector<kernel_tier> v;
        for (const tier_entry& e : tier_list) v.push_back(e.kernels->tier);
        return v;
    }();
    return tiers;
}

const token_kernels* kernels_for(kernel_tier tier) {
    for (const tier_entry& e : tier_list)
        if (e.kernels->tier == tier) return e.cpu_runs() ? e.kernels : nullptr;
    return nullptr;
}

const token_kernels& select_kernels() {
    static const token_kernels* const chosen = [] {
        const token_kernels* best = &scalar_kernels;
        for (const tier_entry& e : tier_list)
            if (e.cpu_runs()) best = e.kernels;
        return best;
    }();
    return *chosen;
}
