# Installation: libraries with their SONAME links, headers, the plugin
# kit, the front end, sample plugins and configuration, pkg-config and a
# CMake package.
include(CMakePackageConfigHelpers)

install(TARGETS qxacs qxadb qxadb_plugin_kit
  EXPORT qxadbTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/qxacs.h
  ${PROJECT_SOURCE_DIR}/include/qxadb.h
  ${PROJECT_SOURCE_DIR}/include/qxadb_jni.h
  ${PROJECT_SOURCE_DIR}/include/qxadb_plugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/config/qxprv32.ini
  DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/qxa)

# Relocatable: the prefix is found from where the .pc file lies.
file(RELATIVE_PATH QXADB_PC_TO_PREFIX "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" QXADB_PC_TO_PREFIX "${QXADB_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qxadb.pc.in ${PROJECT_BINARY_DIR}/qxadb.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qxadb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(QXADB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qxadb)
install(EXPORT qxadbTargets NAMESPACE qxadb:: DESTINATION ${QXADB_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qxadbConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qxadbConfig.cmake INSTALL_DESTINATION ${QXADB_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qxadbConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qxadbConfig.cmake ${PROJECT_BINARY_DIR}/qxadbConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/QxadbPlugin.cmake DESTINATION ${QXADB_CMAKE_DIR})
