# What the Linux cross builds share: the Debian cross compiler for
# PELORAND_CROSS_ARCH (g++-<triplet>, the triplet <arch>-linux-gnu unless
# PELORAND_CROSS_TRIPLET says otherwise), its libraries, and qemu-user
# (Debian: qemu-user) to run what is built, with the target's libraries;
# the emulator is qemu-<arch> unless PELORAND_CROSS_QEMU names another.
if(NOT PELORAND_CROSS_TRIPLET)
  set(PELORAND_CROSS_TRIPLET ${PELORAND_CROSS_ARCH}-linux-gnu)
endif()
if(NOT PELORAND_CROSS_QEMU)
  set(PELORAND_CROSS_QEMU qemu-${PELORAND_CROSS_ARCH})
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${PELORAND_CROSS_ARCH})
set(CMAKE_C_COMPILER ${PELORAND_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PELORAND_CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${PELORAND_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(QEMU_PROGRAM ${PELORAND_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM} -L /usr/${PELORAND_CROSS_TRIPLET})
