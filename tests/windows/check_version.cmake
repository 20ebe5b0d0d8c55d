# Reads the version resource of a gdop DLL back with the cross windres and
# checks it against the project:
#   cmake -DWINDRES=... -DOBJDUMP=... -DDLL=... -DNAME=gdop -DVERSION=1.0.0
#         -DPRODUCT=gdop -DDESCRIPTION=... -DCOPYRIGHT=... -P check_version.cmake
# The fixed part (FILEVERSION, PRODUCTVERSION: four numbers, the last 0,
# FILETYPE VFT_DLL) and the strings Windows shows in a file's properties.
execute_process(COMMAND ${OBJDUMP} -h ${DLL} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT sections MATCHES "\\.rsrc")
  message(FATAL_ERROR "${DLL}: no .rsrc section")
endif()
execute_process(COMMAND ${WINDRES} -i ${DLL} -O rc OUTPUT_VARIABLE res RESULT_VARIABLE rc
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${WINDRES} -i ${DLL}: ${err}")
endif()

string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 patch)
set(numbers "${major}, ${minor}, ${patch}, 0")
set(errors "")
foreach(line
    "FILEVERSION ${numbers}\n"
    "PRODUCTVERSION ${numbers}\n"
    "FILETYPE 0x2\n"
    "VALUE \"FileVersion\", \"${VERSION}\"\n"
    "VALUE \"ProductVersion\", \"${VERSION}\"\n"
    "VALUE \"ProductName\", \"${PRODUCT}\"\n"
    "VALUE \"FileDescription\", \"${DESCRIPTION}\"\n"
    "VALUE \"LegalCopyright\", \"${COPYRIGHT}\"\n"
    "VALUE \"OriginalFilename\", \"${NAME}.dll\"\n"
    "VALUE \"InternalName\", \"${NAME}\"\n")
  string(FIND "${res}" "${line}" at)
  if(at EQUAL -1)
    string(STRIP "${line}" shown)
    string(APPEND errors "  missing: ${shown}\n")
  endif()
endforeach()
if(errors)
  message(FATAL_ERROR "${DLL}: version resource\n${errors}read back:\n${res}")
endif()
message(STATUS "${DLL}: version ${VERSION}, ${PRODUCT}, ${COPYRIGHT}")
