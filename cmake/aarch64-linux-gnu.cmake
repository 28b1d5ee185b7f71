# Cross-builds for 64-bit ARM Linux (Raspberry Pi OS 64-bit and the like)
# with Debian's g++-aarch64-linux-gnu, static; the tests run under
# qemu-aarch64:
#
#   cmake -S . -B build-all/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CROSS_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
