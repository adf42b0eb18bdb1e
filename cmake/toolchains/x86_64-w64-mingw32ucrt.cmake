# Cross build for 64-bit Windows with Debian's mingw-w64 targeting the Universal C Runtime
# (g++-mingw-w64-ucrt64, Debian 13 on; POSIX threads), the C runtime of python.org's CPython.
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32ucrt.cmake
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ZORBIC_MINGW_TRIPLE x86_64-w64-mingw32ucrt)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
