// The suite's entry: GoogleTest's, and --list-tiers, which prints the kernel
// tiers this build has, one a line, so that the test registration can give
// each tier's rows a CTest test of their own.
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "kernels/kernels.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list-tiers") == 0) {
        for (const token_kernels* tier : built_tiers()) std::printf("%s\n", tier->name);
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
