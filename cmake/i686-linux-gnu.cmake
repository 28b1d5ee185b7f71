# Cross-builds for 32-bit x86 Linux with Debian's g++-i686-linux-gnu, static;
# the tests run under qemu-i386. The same word sizes as the 32-bit Windows
# executable (4-byte pointers, size_t and long) and the same arithmetic from
# the same GCC: doubles on the x87 unit, its default here as in MinGW-w64's
# i686 compiler (no SSE2). tools/ci/check_cross.sh i686 checks both.
#
#   cmake --preset i686         (build-all/i686, CMakePresets.json)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CROSS_TRIPLE i686-linux-gnu)
set(QEMU_PROCESSOR i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
