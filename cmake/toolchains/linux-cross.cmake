# What the Linux cross builds share: the Debian cross compiler for
# PELORAND_CROSS_ARCH (g++-<arch>-linux-gnu), its libraries, and qemu-user
# (Debian: qemu-user) to run what is built, with the target's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${PELORAND_CROSS_ARCH})
set(CMAKE_C_COMPILER ${PELORAND_CROSS_ARCH}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${PELORAND_CROSS_ARCH}-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${PELORAND_CROSS_ARCH}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(QEMU_PROGRAM qemu-${PELORAND_CROSS_ARCH} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM} -L /usr/${PELORAND_CROSS_ARCH}-linux-gnu)
