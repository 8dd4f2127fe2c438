# Cross build for Linux on s390x (big-endian), run under qemu-s390x.
set(PELORAND_CROSS_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
