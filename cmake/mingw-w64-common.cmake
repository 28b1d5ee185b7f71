# What the Windows cross builds share, included by mingw-w64-x86_64.cmake and
# mingw-w64-i686.cmake after they set CMAKE_SYSTEM_PROCESSOR, MINGW_TRIPLE
# (the compilers' prefix) and MINGW_WINE_NAMES (the Wine launchers that run
# that kind of executable).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

# Headers and libraries from the target's tree only, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A static executable: the C++ runtime, libgcc and winpthread are linked in,
# so ct2kestrix.exe needs nothing beside it but Windows' own DLLs. No link
# time in the PE header, so that the same sources give the same bytes; and
# a Release build linked stripped, since strip would write a new time stamp
# (the time of stripping, or SOURCE_DATE_EPOCH).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Debian installs its Wine launchers outside PATH, in /usr/lib/wine.
if(NOT WINE_EXECUTABLE)
  find_program(WINE_EXECUTABLE NAMES ${MINGW_WINE_NAMES}
               HINTS /usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin
               NO_CMAKE_FIND_ROOT_PATH)
endif()
set(WINE_EXECUTABLE "${WINE_EXECUTABLE}" CACHE FILEPATH "Wine launcher that runs the Windows test programs")
if(WINE_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${WINE_EXECUTABLE}")
endif()
