# Cross-builds for 64-bit ARM Linux (Raspberry Pi OS 64-bit and the like)
# with Debian's g++-aarch64-linux-gnu, static; the tests run under
# qemu-aarch64:
#
#   cmake --preset aarch64      (build-all/aarch64, CMakePresets.json)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CROSS_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
