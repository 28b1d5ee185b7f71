# Cross-builds the 64-bit Windows executable (x86_64) on Linux with
# MinGW-w64, the posix-thread variant of Debian's g++-mingw-w64-x86-64-posix:
#
#   cmake --preset windows64    (build-all/windows64, CMakePresets.json)
#
# Test programs run through Debian's wine64 launcher; pass
# -DWINE_EXECUTABLE=... when it is not found.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLE x86_64-w64-mingw32)
set(MINGW_WINE_NAMES wine64 wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
