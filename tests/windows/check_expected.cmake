# Fails when the native library's results differ from the committed table
# that the Windows hosts compare against (tests/windows/expected_values.h).
execute_process(COMMAND ${GENERATOR} OUTPUT_VARIABLE now RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${rc}")
endif()
file(READ ${EXPECTED} committed)
if(NOT now STREQUAL committed)
  message(FATAL_ERROR "The native results differ from ${EXPECTED}.\n"
    "If the change is intended, regenerate it:\n  ${GENERATOR} > ${EXPECTED}")
endif()
