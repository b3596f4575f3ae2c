# SPDX-License-Identifier: MIT
# Install rules, included when REGEXP_INSTALL is on (by default at the top
# level only): the library (static, or shared with BUILD_SHARED_LIBS) with
# its public headers (regexp.h and the header-only C++ layer regexp.hpp, in
# include/regexp/, included as <regexp/regexp.h>), the rxdemo tool and its
# man page when the tool is built, the license, an exported CMake package
# (find_package(regexp 0.3) gives the target regexp::regexp) and a
# pkg-config file.  The private header program.h stays in the source tree.
# Checked by tests/install_test.sh.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(REGEXP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/regexp)
set(REGEXP_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS regexp EXPORT regexpTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/regexp/regexp.h ${PROJECT_SOURCE_DIR}/regexp/regexp.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/regexp)
if(TARGET rxdemo)
  install(TARGETS rxdemo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/man/rxdemo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(EXPORT regexpTargets NAMESPACE regexp:: DESTINATION ${REGEXP_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/regexpConfig.cmake.in
  ${PROJECT_BINARY_DIR}/regexpConfig.cmake
  INSTALL_DESTINATION ${REGEXP_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/regexpConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/regexpConfig.cmake ${PROJECT_BINARY_DIR}/regexpConfigVersion.cmake
  DESTINATION ${REGEXP_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so the installed tree
# may be moved or installed with `cmake --install --prefix`.
file(RELATIVE_PATH REGEXP_PC_TO_PREFIX /prefix/${REGEXP_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" REGEXP_PC_TO_PREFIX "${REGEXP_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/regexp.pc.in ${PROJECT_BINARY_DIR}/regexp.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/regexp.pc DESTINATION ${REGEXP_PKGCONFIG_DIR})
