# The lane-wise map kernels against the plain sequence (included from
# tests/CMakeLists.txt).
add_executable(test_fast_kernels ${CMAKE_CURRENT_LIST_DIR}/test_fast_kernels.cpp)
target_link_libraries(test_fast_kernels PRIVATE gdop::core GTest::gtest_main gdop_options)
gtest_discover_tests(test_fast_kernels DISCOVERY_TIMEOUT 60)
