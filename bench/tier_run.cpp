// Runs the batch once with a chosen kernel tier, for timing the tiers as
// whole processes (bench/run_bench.py) and counting the instructions each
// executes under an emulator (bench/count_instructions.py):
//
//   pelorand_tier_run <tier> <input> <output> [<input buffer bytes>]
//   pelorand_tier_run --list
//
// tier is a name as the kernels give it (scalar, sse2, avx2, avx512bw,
// icelake, neon); --list prints the tiers this CPU runs, one a line, the
// one pelorand chooses last. The input buffer is pelorand's (128 KiB)
// unless given, for measuring other sizes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "batch.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--list") {
        for (const token_kernels* tier : built_tiers())
            if (tier->cpu_runs()) std::printf("%s\n", tier->name);
        return 0;
    }
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr,
                     "usage: pelorand_tier_run <tier> <input> <output> [<input buffer bytes>]\n"
                     "       pelorand_tier_run --list\n");
        return 2;
    }
    const token_kernels* chosen = nullptr;
    if (const token_kernels* k = find_tier(argv[1]); k != nullptr && k->cpu_runs()) chosen = k;
    if (chosen == nullptr) {
        std::fprintf(stderr, "pelorand_tier_run: no tier %s on this CPU\n", argv[1]);
        return 2;
    }
    int in = ::open(argv[2], O_RDONLY);
    int out = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        std::fprintf(stderr, "pelorand_tier_run: cannot open the files\n");
        return 2;
    }
    batch_options options;
    options.kernels = chosen;
    if (argc == 5) {
        const unsigned long long bytes = std::strtoull(argv[4], nullptr, 10);
        if (bytes < 4096) {
            std::fprintf(stderr, "pelorand_tier_run: an input buffer of at least 4096 bytes\n");
            return 2;
        }
        options.input_buffer_size = static_cast<std::size_t>(bytes);
    }
    batch_result r = run_batch(in, out, options);
    return r.input_error != 0 || r.input_truncated || r.output_error != 0 || r.count_out_of_range ? 1 : 0;
}
