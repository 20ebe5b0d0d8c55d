# Install the header, the shared libraries, a CMake package (find_package(gdop),
# targets gdop::gdop and gdop::nothrow) and pkg-config files (gdop,
# gdop_nothrow).
include(CMakePackageConfigHelpers)

install(TARGETS gdop gdop_nothrow EXPORT gdopTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/gdop)

set(GDOP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/gdop)
install(EXPORT gdopTargets NAMESPACE gdop:: DESTINATION ${GDOP_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/gdopConfig.cmake.in
  ${PROJECT_BINARY_DIR}/gdopConfig.cmake INSTALL_DESTINATION ${GDOP_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/gdopConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/gdopConfig.cmake ${PROJECT_BINARY_DIR}/gdopConfigVersion.cmake
  DESTINATION ${GDOP_CMAKE_DIR})

# Relocatable: the prefix is found from where the .pc file lies.
file(RELATIVE_PATH GDOP_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" GDOP_PC_TO_PREFIX "${GDOP_PC_TO_PREFIX}")
foreach(GDOP_PC_NAME gdop gdop_nothrow)
  if(GDOP_PC_NAME STREQUAL "gdop_nothrow")
    set(GDOP_PC_NOTE "; exports return NULL instead of throwing")
  else()
    set(GDOP_PC_NOTE "")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/gdop.pc.in ${PROJECT_BINARY_DIR}/${GDOP_PC_NAME}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${GDOP_PC_NAME}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# Windows: the module-definition files from which other toolchains make
# import libraries.
if(MINGW)
  install(FILES $<TARGET_FILE_DIR:gdop>/gdop.def $<TARGET_FILE_DIR:gdop_nothrow>/gdop_nothrow.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The C++ engine (gdop::engine, header gdop/engine.hpp) for front ends
# written against it.
if(TARGET gdop_engine)
  install(TARGETS gdop_engine EXPORT gdopTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/gdop)
endif()

# gdop_installed: everything cmake --install copies, so that a build of only
# some targets (tools/run-example.sh) can still be installed. An install()
# of a new target adds that target here.
add_custom_target(gdop_installed)
foreach(GDOP_INSTALLED gdop gdop_nothrow gdop_engine gdop_cli gdop_python gdop_python_sources)
  if(TARGET ${GDOP_INSTALLED})
    add_dependencies(gdop_installed ${GDOP_INSTALLED})
  endif()
endforeach()
