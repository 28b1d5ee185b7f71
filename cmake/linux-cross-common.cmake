# What the Linux cross builds share, included by aarch64-linux-gnu.cmake,
# s390x-linux-gnu.cmake and i686-linux-gnu.cmake after they set
# CMAKE_SYSTEM_PROCESSOR, CROSS_TRIPLE (the compilers' prefix) and, where
# the qemu-user emulator is not qemu-<processor>, QEMU_PROCESSOR (i386 for
# i686).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++)

# Headers and libraries from the target's tree only, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static executables: qemu runs them as they are, with no sysroot (-L) to
# find the target's loader and libraries in, and the emulator stays one
# program that every test command can put in front of the executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under qemu-user; pass -DQEMU_EXECUTABLE=... when it is
# not found.
if(NOT QEMU_PROCESSOR)
  set(QEMU_PROCESSOR ${CMAKE_SYSTEM_PROCESSOR})
endif()
if(NOT QEMU_EXECUTABLE)
  find_program(QEMU_EXECUTABLE
               NAMES qemu-${QEMU_PROCESSOR} qemu-${QEMU_PROCESSOR}-static
               NO_CMAKE_FIND_ROOT_PATH)
endif()
set(QEMU_EXECUTABLE "${QEMU_EXECUTABLE}" CACHE FILEPATH
    "qemu-user emulator that runs the ${CMAKE_SYSTEM_PROCESSOR} test programs")
if(QEMU_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QEMU_EXECUTABLE}")
endif()
