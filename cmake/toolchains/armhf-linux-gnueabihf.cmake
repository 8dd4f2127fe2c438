# Cross build for Linux on 32-bit ARM (Debian armhf: ARMv7, hard float),
# run under qemu-arm.
set(PELORAND_CROSS_ARCH armv7l)
set(PELORAND_CROSS_TRIPLET arm-linux-gnueabihf)
set(PELORAND_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
