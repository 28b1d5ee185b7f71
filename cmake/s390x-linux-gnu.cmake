# Cross-builds for Linux on IBM Z (s390x) with Debian's g++-s390x-linux-gnu:
# a big-endian host, where a number read in the host's byte order instead of
# the log's little-endian one shows at once.
#
#   cmake -S . -B build-all/s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
#
# Test programs run under qemu-user (CMAKE_CROSSCOMPILING_EMULATOR); pass
# -DQEMU_EXECUTABLE=... when it is not found below.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(CROSS_TRIPLE s390x-linux-gnu)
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

if(NOT QEMU_EXECUTABLE)
  find_program(QEMU_EXECUTABLE NAMES qemu-s390x qemu-s390x-static NO_CMAKE_FIND_ROOT_PATH)
endif()
set(QEMU_EXECUTABLE "${QEMU_EXECUTABLE}" CACHE FILEPATH "qemu-user emulator that runs the s390x test programs")
if(QEMU_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QEMU_EXECUTABLE}")
endif()
