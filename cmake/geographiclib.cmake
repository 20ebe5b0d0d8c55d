# GeographicLib (Debian libgeographiclib-dev) as the imported target
# GeographicLib::GeographicLib. Debian installs no CMake package for it, only
# a find module outside CMake's search path, so it is found here directly.
# Sets GDOP_HAVE_GEOGRAPHICLIB; cross builds (the Windows DLL) do without it.
if(NOT TARGET GeographicLib::GeographicLib)
  find_path(GEOGRAPHICLIB_INCLUDE_DIR GeographicLib/Geodesic.hpp)
  find_library(GEOGRAPHICLIB_LIBRARY NAMES GeographicLib Geographic)
  mark_as_advanced(GEOGRAPHICLIB_INCLUDE_DIR GEOGRAPHICLIB_LIBRARY)
  if(GEOGRAPHICLIB_INCLUDE_DIR AND GEOGRAPHICLIB_LIBRARY)
    add_library(GeographicLib::GeographicLib UNKNOWN IMPORTED GLOBAL)
    set_target_properties(GeographicLib::GeographicLib PROPERTIES
      IMPORTED_LOCATION ${GEOGRAPHICLIB_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${GEOGRAPHICLIB_INCLUDE_DIR})
  endif()
endif()
if(TARGET GeographicLib::GeographicLib)
  set(GDOP_HAVE_GEOGRAPHICLIB ON)
elseif(NOT CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "GeographicLib not found: install libgeographiclib-dev (tools/install-deps.sh)")
else()
  set(GDOP_HAVE_GEOGRAPHICLIB OFF)
endif()
