# Cross-builds for Linux on IBM Z (s390x) with Debian's g++-s390x-linux-gnu,
# static; the tests run under qemu-s390x. A big-endian host, where a number
# read in the host's byte order instead of the log's little-endian one shows
# at once:
#
#   cmake --preset s390x        (build-all/s390x, CMakePresets.json)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CROSS_TRIPLE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
