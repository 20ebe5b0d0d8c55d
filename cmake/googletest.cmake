# GoogleTest for the test suite: Debian's prebuilt libraries natively; built
# from the sources Debian ships (/usr/src/googletest) when cross-compiling.
if(CMAKE_CROSSCOMPILING)
  set(GDOP_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${GDOP_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest 1.11 and later define these names themselves.
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  # Cross-built test programs run through CMAKE_CROSSCOMPILING_EMULATOR
  # (Wine), which may not start at build time and starts slowly at any
  # time (the first start creates a Wine prefix). So the tests of a
  # program are listed when ctest runs, and the listing may take minutes.
  # Callable from any directory, not only from the one that included
  # GoogleTest (whose script path is a directory variable).
  function(gtest_discover_tests target)
    if(NOT _GOOGLETEST_DISCOVER_TESTS_SCRIPT)
      set(_GOOGLETEST_DISCOVER_TESTS_SCRIPT ${CMAKE_ROOT}/Modules/GoogleTestAddTests.cmake)
    endif()
    _gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST ${ARGN} DISCOVERY_TIMEOUT 300)
  endfunction()
endif()
