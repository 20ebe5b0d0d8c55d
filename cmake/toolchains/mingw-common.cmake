# Shared part of the MinGW-w64 cross toolchains; the per-target files set
# GDOP_MINGW_TRIPLET and GDOP_MINGW_PROCESSOR, then include this one.
#
# Compilers: the posix thread model of Debian's mingw-w64 when it is
# installed (std::thread and std::mutex need it with GCC 12), otherwise the
# plain triplet-named compilers. Runtime: libgcc, libstdc++ and winpthread
# are linked statically into every binary, so that a DLL or test program
# needs nothing beside the system's DLLs. Programs run under Wine through
# tools/wine-run.sh, with a Wine prefix of their own in the build tree.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${GDOP_MINGW_PROCESSOR})

set(_gdop_triplet ${GDOP_MINGW_TRIPLET})
find_program(_gdop_mingw_cc NAMES ${_gdop_triplet}-gcc-posix ${_gdop_triplet}-gcc NO_CACHE REQUIRED)
find_program(_gdop_mingw_cxx NAMES ${_gdop_triplet}-g++-posix ${_gdop_triplet}-g++ NO_CACHE REQUIRED)
set(CMAKE_C_COMPILER ${_gdop_mingw_cc})
set(CMAKE_CXX_COMPILER ${_gdop_mingw_cxx})
set(CMAKE_RC_COMPILER ${_gdop_triplet}-windres)
set(CMAKE_OBJDUMP ${_gdop_triplet}-objdump CACHE FILEPATH "Cross objdump")

set(CMAKE_FIND_ROOT_PATH /usr/${_gdop_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(_gdop_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_gdop_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_gdop_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_gdop_static_runtime}")

# Wine runs the cross-built programs: add_test() with a target name,
# gtest_discover_tests() and custom commands all go through the emulator.
# The prefix lives in the top build directory, so parallel builds do not
# share one, and it is created on first use.
get_filename_component(_gdop_source_dir "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${_gdop_source_dir}/tools/wine-run.sh;--prefix=${CMAKE_BINARY_DIR}/wine-prefix")
