// libFuzzer target: the fuzzer's bytes are the whole of pelorand.inp.
//
// The in-process batch runs on them at the default buffer size and at a
// tiny one, with every kernel tier this CPU has, and every run must give
// the same bytes and status as a deliberately plain model of the contract
// (file_model.h). Any difference aborts, and libFuzzer keeps the input.
// The batch reads and writes memory and reuses its buffers, so a run costs
// no system call.
//
//   cmake --preset fuzz && cmake --build --preset fuzz
//   build/fuzz/fuzz/pelorand_fuzz -dict=fuzz/pelorand.dict fuzz/corpus
#include <cstdint>
#include <string_view>

#include "file_model.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    fuzz::outcome want;
    if (!fuzz::model_file(in, want)) return -1;  // not worth keeping in the corpus
    std::size_t tiny = 1 + (size == 0 ? 0 : data[size - 1] % 7);
    fuzz::check_tiers(in, want, tiny);
    return 0;
}
