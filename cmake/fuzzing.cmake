# Fuzz targets and their regression replays.
#
#   gdop_add_fuzzer(<name> <source>
#                   [LIBRARIES <lib>...]     default: gdop::core
#                   [CORPUS <dir>]           default: fuzz/corpus/<name>
#                   [REGRESSIONS <dir>])     default: fuzz/regressions/<name>
#
# <source> defines
#   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
# and checks what must hold for every input (it aborts otherwise).
#
# With GDOP_FUZZ=ON (clang; preset fuzz) <name> is a libFuzzer executable
# in <build>/fuzzers/, listed in <build>/fuzzers.txt for tools/ci/fuzz.sh,
# and part of the target gdop_fuzzers. Otherwise <name> is the same source
# built with a small main (fuzz/replay_main.cpp) that feeds it files, with
# any compiler and sanitizer. In both cases the CTest test
# fuzz_replay.<name> runs the seed corpus and every input that once made the
# target fail (REGRESSIONS) through it, so found faults stay tested.
#
# Any part of the project (for instance a command-line tool with its own
# parser) includes this file and calls gdop_add_fuzzer; its corpus lives in
# fuzz/corpus/<name>/ beside the library's.
include_guard(GLOBAL)

set(GDOP_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR}/../fuzz)
cmake_path(NORMAL_PATH GDOP_FUZZ_DIR)
set(GDOP_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzzers.txt)
file(WRITE ${GDOP_FUZZ_LIST} "")
add_custom_target(gdop_fuzzers)

if(GDOP_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "GDOP_FUZZ needs clang (libFuzzer); use the preset fuzz")
endif()

function(gdop_add_fuzzer name source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "CORPUS;REGRESSIONS" "LIBRARIES")
  # The variables above belong to the directory that included this file
  # first; callers in other directories see them again from here.
  set(GDOP_FUZZ_DIR ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../fuzz)
  cmake_path(NORMAL_PATH GDOP_FUZZ_DIR)
  set(GDOP_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzzers.txt)
  if(NOT arg_LIBRARIES)
    set(arg_LIBRARIES gdop::core)
  endif()
  if(NOT arg_CORPUS)
    set(arg_CORPUS ${GDOP_FUZZ_DIR}/corpus/${name})
  endif()
  if(NOT arg_REGRESSIONS)
    set(arg_REGRESSIONS ${GDOP_FUZZ_DIR}/regressions/${name})
  endif()

  add_executable(${name} ${source})
  target_include_directories(${name} PRIVATE ${GDOP_FUZZ_DIR})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} gdop_options)
  if(GDOP_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
    add_dependencies(gdop_fuzzers ${name})
    file(APPEND ${GDOP_FUZZ_LIST} "${name}\t${arg_CORPUS}\t${arg_REGRESSIONS}\n")
    add_test(NAME fuzz_replay.${name} COMMAND ${name} -runs=0 ${arg_CORPUS} ${arg_REGRESSIONS})
  else()
    target_sources(${name} PRIVATE ${GDOP_FUZZ_DIR}/replay_main.cpp)
    add_test(NAME fuzz_replay.${name} COMMAND ${name} ${arg_CORPUS} ${arg_REGRESSIONS})
  endif()
endfunction()
