# Cross-builds the 32-bit Windows executable (i686), which runs on 32-bit and
# 64-bit Windows alike, on Linux with MinGW-w64, the posix-thread variant of
# Debian's g++-mingw-w64-i686-posix:
#
#   cmake --preset windows32    (build-all/windows32, CMakePresets.json)
#
# Test programs run through the 32-bit Wine launcher of Debian's wine32:i386;
# pass -DWINE_EXECUTABLE=... when it is not found.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINGW_TRIPLE i686-w64-mingw32)
set(MINGW_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
