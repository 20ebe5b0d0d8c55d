# The lane-wise map kernels against the plain sequence (included from
# tests/CMakeLists.txt), with the batch inverse that checks the lane-wise
# 3x3 inverse on its own, and the rows' status pass against the per-node
# horizon test.
add_executable(test_fast_kernels ${CMAKE_CURRENT_LIST_DIR}/test_fast_kernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_status_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/inverse_batch.cpp)
target_include_directories(test_fast_kernels PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(test_fast_kernels PRIVATE gdop::core GTest::gtest_main gdop_options)
if(GDOP_AVX2)
  target_sources(test_fast_kernels PRIVATE ${CMAKE_CURRENT_LIST_DIR}/kernels/inverse_batch_avx2.cpp)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/kernels/inverse_batch_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2")
  target_compile_definitions(test_fast_kernels PRIVATE GDOP_HAVE_AVX2)
endif()
if(GDOP_AVX512)
  target_sources(test_fast_kernels PRIVATE ${CMAKE_CURRENT_LIST_DIR}/kernels/inverse_batch_avx512.cpp)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/kernels/inverse_batch_avx512.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx512f")
  target_compile_definitions(test_fast_kernels PRIVATE GDOP_HAVE_AVX512)
endif()
gtest_discover_tests(test_fast_kernels DISCOVERY_TIMEOUT 60)
