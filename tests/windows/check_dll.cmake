# Checks a gdop DLL with the cross objdump:
#   - image format FORMAT (pei-i386 or pei-x86-64);
#   - exactly the seven exports, by their undecorated names;
#   - imports from system DLLs only (no libgcc_s, libstdc++, winpthread);
#   - OBJECTS ('|'-separated object files of the DLL): no x87 instruction
#     that rounds or sets the control word (SSE2 does the arithmetic; x87
#     loads, stores, fabs and compares, which GCC still uses, are exact);
#     only the floating-point environment guard (core/fp_env) sets it.
set(expected_exports
  Error_Ellipse_2DFO Error_Ellipse_2X1D Error_Ellipse_DTFO
  GDOP_Matrix_2DFO GDOP_Matrix_2X1D GDOP_Matrix_DTFO freeBuff)
set(system_dlls KERNEL32.dll msvcrt.dll ntdll.dll USER32.dll ADVAPI32.dll)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
set(errors "")

if(NOT dump MATCHES "file format ${FORMAT}\n")
  string(APPEND errors "image is not ${FORMAT}\n")
endif()

# The export name table: "[Name Pointer/Ordinal] Table" followed by
# "[   k] +base[...]" rows, then one "[   k] Name" row per export.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(.*)" table "${dump}")
if(NOT table)
  string(REGEX MATCH "\\[Name Pointer/Ordinal\\] Table[^\n]*\n(.*)" table "${dump}")
endif()
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [A-Za-z_@?$0-9]+" rows "\n${CMAKE_MATCH_1}")
set(exports "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${row}")
  list(APPEND exports "${name}")
endforeach()
list(SORT exports)
if(NOT exports STREQUAL expected_exports)
  string(APPEND errors "exports are [${exports}], expected [${expected_exports}]\n")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports "")
foreach(line IN LISTS import_lines)
  string(REPLACE "DLL Name: " "" dll "${line}")
  list(APPEND imports "${dll}")
  set(known FALSE)
  foreach(s IN LISTS system_dlls)
    string(TOLOWER "${s}" s_lower)
    string(TOLOWER "${dll}" dll_lower)
    if(s_lower STREQUAL dll_lower)
      set(known TRUE)
    endif()
  endforeach()
  if(NOT known)
    string(APPEND errors "imports ${dll}, which is not a system DLL\n")
  endif()
endforeach()

if(OBJECTS)
  string(REPLACE "|" ";" objects "${OBJECTS}")
  foreach(obj IN LISTS objects)
    execute_process(COMMAND ${OBJDUMP} -d ${obj} OUTPUT_VARIABLE code)
    # The floating-point environment guard sets the control word: that is
    # its purpose (rounding to nearest, exceptions masked for the call).
    set(sets_control "|fldcw")
    if(obj MATCHES "core/fp_env\\.cpp\\.")
      set(sets_control "")
    endif()
    string(REGEX MATCHALL
      "\t(fadd|fsub|fmul|fdiv|fsqrt|fsin|fcos|fsincos|fpatan|fptan|fyl2x|fscale|fprem|frndint|fist${sets_control})[a-z0-9]*[ \n]"
      x87 "${code}")
    list(LENGTH x87 n)
    if(n GREATER 0)
      list(REMOVE_DUPLICATES x87)
      string(APPEND errors "${obj}: ${n} rounding x87 instructions (${x87})\n")
    endif()
  endforeach()
endif()

if(errors)
  message(FATAL_ERROR "${DLL}:\n${errors}")
endif()
message(STATUS "${DLL}: ${FORMAT}, exports [${exports}], imports [${imports}]")
