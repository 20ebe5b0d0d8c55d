# 32-bit Windows (the library's first hosts), cross-built with MinGW-w64:
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake
# CMAKE_SYSTEM_PROCESSOR i686 makes gdop_options add -msse2 -mfpmath=sse.
set(GDOP_MINGW_TRIPLET i686-w64-mingw32)
set(GDOP_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
