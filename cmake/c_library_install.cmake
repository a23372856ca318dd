# The C library as `cmake --install` puts it (GNUInstallDirs' folders under
# the prefix): libtavlin with its SONAME link and its development link, the
# two headers a C program includes (tavlin/tavlin.h and the tavlin_math.h it
# includes), a pkg-config file tavlin.pc and a CMake package (tavlinConfig,
# tavlinConfigVersion, the exported target tavlin::tavlin), with the licence.
# Nothing else of TAVLIN has install rules: the Python package, the MEX
# modules, the tests and the benchmark stay in the build folder. Components:
# Runtime (the library, its SONAME link, the licence) and Development (the
# rest). The pkg-config and CMake files find everything relative to
# themselves, so an installed tree may be moved (scripts/package.sh ships
# one as a tarball).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TAVLIN_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavlin)

install(TARGETS tavlin EXPORT tavlinTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/engine/include/tavlin/tavlin.h
              ${PROJECT_SOURCE_DIR}/engine/include/tavlin/tavlin_math.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavlin COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tavlin COMPONENT Runtime)

# find_package(tavlin [version]): the release's version; a request is met by
# any release of the same major version.
install(EXPORT tavlinTargets NAMESPACE tavlin:: DESTINATION ${TAVLIN_PACKAGE_DIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tavlinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/c_library/tavlinConfig.cmake INSTALL_DESTINATION ${TAVLIN_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/c_library/tavlinConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/c_library/tavlinConfig.cmake ${PROJECT_BINARY_DIR}/c_library/tavlinConfigVersion.cmake
  DESTINATION ${TAVLIN_PACKAGE_DIR} COMPONENT Development)

# tavlin.pc: its prefix is found from its own folder (pkg-config's
# ${pcfiledir}) when the folders are relative to the prefix, as they are by
# default; absolute folders are written as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(TAVLIN_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(TAVLIN_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
endif()
foreach(folder IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${folder}}")
    set(TAVLIN_PC_${folder} ${CMAKE_INSTALL_${folder}})
  else()
    set(TAVLIN_PC_${folder} "\${prefix}/${CMAKE_INSTALL_${folder}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/tavlin.pc.in ${PROJECT_BINARY_DIR}/c_library/tavlin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/c_library/tavlin.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
