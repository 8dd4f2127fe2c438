# Cross build for Linux on AArch64, run under qemu-aarch64.
set(PELORAND_CROSS_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
