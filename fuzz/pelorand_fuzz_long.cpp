// libFuzzer target for long tokens and large files.
//
// The fuzzer's bytes describe a file as runs of one byte repeated
// (run_model.h). The batch, on every tier and at the default and the small
// buffer size, must match a model that works on the runs alone. A
// description with a huge run (about 4 GiB) is left to pelorand_stress
// --huge: it takes seconds on every tier, which would starve the search.
//
//   build/fuzz/fuzz/pelorand_fuzz_long -max_len=128 fuzz/corpus_long
#include <cstdint>

#include "fuzz_support.h"
#include "run_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::run_file described;  // reused, with the room of its vectors
    if (!fuzz::expand_runs(data, size, described) || described.huge) return -1;
    fuzz::check_tiers(described.input, described.want, described.small_buffer);
    return 0;
}
