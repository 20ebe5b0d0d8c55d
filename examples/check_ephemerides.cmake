# The committed example ephemerides are what examples/make_ephemerides
# writes today (apart from each OEM's CREATION_DATE): a change to the model
# or the writer that would alter them shows here.
#   cmake -DGENERATOR_EXE=... -DSOURCE_DIR=examples/ephemerides -DWORK_DIR=... -P check_ephemerides.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${GENERATOR_EXE} ${WORK_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_ephemerides failed (${rc})")
endif()
foreach(name sat_10e.oem sat_13e.oem cand_7e.oem cand_16e.csv)
  file(STRINGS ${SOURCE_DIR}/${name} committed REGEX "^[^C]|^C[^R]")
  file(STRINGS ${WORK_DIR}/${name} fresh REGEX "^[^C]|^C[^R]")
  if(NOT committed STREQUAL fresh)
    message(FATAL_ERROR "examples/ephemerides/${name} differs from what make_ephemerides writes; "
                        "regenerate: make_ephemerides examples/ephemerides")
  endif()
endforeach()
