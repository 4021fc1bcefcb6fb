# Debian packages, made by CPack from the install components of a build
# for the prefix /usr (preset package: cpack --preset package):
#   libqxadb4     runtime  the two shared libraries and their plugin directory
#   libqxadb-dev  dev      headers, plugin kit, pkg-config file, CMake package,
#                          the unversioned library links
#   qxadb-tools   tools    qxadb, its manual page, the sample plugins and the
#                          sample provider file (a conffile)
option(QXADB_DEBIAN_PACKAGE "Install each Debian package's copyright file and changelog" OFF)
set(QXADB_PACKAGE_MAINTAINER "the libqxadb authors <maintainers@libqxadb.org>"
  CACHE STRING "Maintainer field of the Debian packages")
set(QXADB_DEB_RELEASE 1)
set(QXADB_DEB_VERSION "${PROJECT_VERSION}-${QXADB_DEB_RELEASE}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qxadb)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the libqxadb authors")
set(CPACK_PACKAGE_CONTACT "${QXADB_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QXADB_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE qxadb)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# System dependencies from dpkg-shlibdeps. It finds the project's own
# libraries in the build tree but knows no package for them, so the
# dependencies between the three packages are set below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
# A shlibs file: packages linked against libqxadb.so.4 or libqxacs.so.1
# then depend on libqxadb4 of at least this version.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Each package's description starts with its own synopsis line.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/debian/cpack_options.cmake)

set(same "(= ${QXADB_DEB_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqxadb4)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# ldconfig runs by the trigger. CPack also adds a call to it in postinst
# and postrm for any library in /usr/lib, which is redundant.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "plugin layer of the server-management framework
libqxadb.so.4 loads the framework's plugins by name, forwards commands to
them in 8-bit or UTF-16 form and hands their responses back; it also offers
string and exception helpers to JNI code. The package holds it, the
framework services library libqxacs.so.1, and the plugin directory that
the framework searches.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqxadb-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libqxadb4 ${same}")
# qxadb::jni and qxadb-jni.pc name the include directories of the JDK the
# library was built with; only JNI code needs them.
execute_process(COMMAND dpkg-query -S "${JAVA_INCLUDE_PATH}/jni.h"
  OUTPUT_VARIABLE jdk_package ERROR_QUIET RESULT_VARIABLE status)
if(status EQUAL 0)
  string(REGEX REPLACE "[:,].*" "" jdk_package "${jdk_package}")
  set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "${jdk_package}")
endif()
set(CPACK_DEBIAN_DEV_DESCRIPTION "plugin layer of the server-management framework - development files
Headers for host modules (qxadb.h, qxadb_jni.h) and plugin authors
(qxadb_plugin.h), the pkg-config file and the CMake package with the
plugin kit and the function qxadb_add_plugin.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qxadb-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libqxadb4 ${same}")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "plugin layer of the server-management framework - tools and samples
qxadb sends commands to the framework's plugins from the command line,
lists the installed ones and explains why a plugin does or does not load.
The package also holds the sample plugins echo, hwsrc and clipdemo and a
drop-in provider files that register the two of the plugin kind,
/etc/qxa/qxprv32.d/echo.ini and hwsrc.ini.")
set(conffiles ${PROJECT_BINARY_DIR}/debian/tools/conffiles)
file(WRITE ${conffiles} "${CMAKE_INSTALL_FULL_SYSCONFDIR}/qxa/qxprv32.d/echo.ini
${CMAKE_INSTALL_FULL_SYSCONFDIR}/qxa/qxprv32.d/hwsrc.ini\n")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${conffiles})

# Each package's /usr/share/doc/<package>: the license as its copyright
# file and the changelog, compressed as Debian wants it (gzip -9n).
if(QXADB_DEBIAN_PACKAGE)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
    ${PROJECT_BINARY_DIR}/debian/changelog.Debian @ONLY)
  set(changelog ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/debian/changelog.Debian
    DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.Debian VERBATIM)
  add_custom_target(qxadb_debian_changelog ALL DEPENDS ${changelog})
  foreach(component IN ITEMS runtime dev tools)
    string(TOUPPER ${component} upper)
    set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc} RENAME copyright
      COMPONENT ${component})
    install(FILES ${changelog} DESTINATION ${doc} COMPONENT ${component})
  endforeach()
  if(BUILD_TESTING)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/package ${PROJECT_BINARY_DIR}/tests/package)
  endif()
endif()

include(CPack)
