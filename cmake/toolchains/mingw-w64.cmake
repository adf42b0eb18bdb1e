# Shared part of the mingw-w64 cross toolchains: set ZORBIC_MINGW_TRIPLE, then include this.
# Debian's compilers come in two thread models; the "-posix" ones carry std::thread and
# std::mutex, which the platform layer and its tests use.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)

find_program(CMAKE_C_COMPILER NAMES ${ZORBIC_MINGW_TRIPLE}-gcc-posix ${ZORBIC_MINGW_TRIPLE}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ZORBIC_MINGW_TRIPLE}-g++-posix ${ZORBIC_MINGW_TRIPLE}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ZORBIC_MINGW_TRIPLE}-windres)

# Headers and libraries of the target only; programs (the host's tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZORBIC_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine (64-bit programs and, where wine32 is installed, 32-bit ones).
find_program(ZORBIC_WINE NAMES wine wine64)
if(ZORBIC_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZORBIC_WINE}")
endif()
