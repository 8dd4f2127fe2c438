# Cross build for Linux on 64-bit RISC-V, run under qemu-riscv64.
set(PELORAND_CROSS_ARCH riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
