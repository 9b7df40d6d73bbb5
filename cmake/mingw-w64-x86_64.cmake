# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (POSIX-thread variant, which
# std::thread and Qt need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RASTREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${RASTREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RASTREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${RASTREL_MINGW_TRIPLE}-windres)

# Look for libraries and headers only in the mingw sysroot and in the prefixes given on the
# command line (CMAKE_PREFIX_PATH is searched under these roots as well as directly).
set(CMAKE_FIND_ROOT_PATH /usr/${RASTREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The cross-built Qt and SQLite live in one private prefix (scripts/windows.sh passes it).
if(DEFINED ENV{RASTREL_WIN_PREFIX})
  set(RASTREL_WIN_PREFIX "$ENV{RASTREL_WIN_PREFIX}")
endif()
if(RASTREL_WIN_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${RASTREL_WIN_PREFIX}")
endif()
