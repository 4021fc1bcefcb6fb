# Installation: libraries with their SONAME links, headers, the plugin
# kit, the front end, sample plugins and configuration, pkg-config and a
# CMake package. Three components: runtime (the libraries and their plugin
# directory), dev (what building against them needs) and tools (the front
# end, its manual page, the samples).
include(CMakePackageConfigHelpers)

# Installed as qxadb::plugin_kit and qxadb::jni.
set_target_properties(qxadb_plugin_kit PROPERTIES EXPORT_NAME plugin_kit)
set_target_properties(qxadb_jni_headers PROPERTIES EXPORT_NAME jni)
install(TARGETS qxacs qxadb qxadb_plugin_kit qxadb_jni_headers
  EXPORT qxadbTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The helper of isolated plugins, beside the framework library, which finds
# it in qxa/ of its own directory.
install(TARGETS qxadb_plugin_helper RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/qxa
  COMPONENT runtime)
# The plugin directory exists even when no plugin is installed into it;
# so does the provider files' drop-in directory, an empty, valid
# configuration into which each package that ships a plugin puts its
# own <plugin>.ini.
install(DIRECTORY DESTINATION ${QXA_PLUGIN_INSTALL_DIR} COMPONENT runtime)
install(DIRECTORY DESTINATION ${QXA_CONFIG_INSTALL_DIR}/qxprv32.d COMPONENT runtime)
install(FILES
  ${PROJECT_SOURCE_DIR}/include/qxacs.h
  ${PROJECT_SOURCE_DIR}/include/qxadb.h
  ${PROJECT_SOURCE_DIR}/include/qxadb_jni.h
  ${PROJECT_SOURCE_DIR}/include/qxadb_plugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# The .pc files name the prefix outright, as installed (`cmake --install
# --prefix` included), normalised, so that --libs and the variables give
# plain paths; a tree moved after installation is found by pkg-config
# --define-prefix, from where the .pc file lies. localplugindir: where a
# plugin of one's own goes, searched first: for a system install the one
# below /usr/local, where CMake's default prefix puts a kit-built plugin;
# otherwise the install's own plugin directory.
if(IS_ABSOLUTE "${QXA_CONFIG_INSTALL_DIR}")
  set(QXADB_PC_CONFIG_DIR "${QXA_CONFIG_INSTALL_DIR}")
else()
  set(QXADB_PC_CONFIG_DIR "\${prefix}/${QXA_CONFIG_INSTALL_DIR}")
endif()
if(QXA_LOCAL_PLUGIN_DIR)
  set(QXADB_PC_LOCAL_PLUGIN_DIR "${QXA_LOCAL_PLUGIN_DIR}")
else()
  set(QXADB_PC_LOCAL_PLUGIN_DIR "\${plugindir}")
endif()
set(QXADB_PC_JNI_CFLAGS "-I${JAVA_INCLUDE_PATH} -I${JAVA_INCLUDE_PATH2}")
set(QXADB_PC_PREFIX "@QXADB_PC_PREFIX@") # filled in at install time
# Written at install time straight into the install, from the prefix it
# is installed into; no file of the build tree is rewritten, so installs
# of one build into several prefixes at once do not meet.
foreach(pc qxadb qxadb-jni)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc.in @ONLY)
  install(CODE "
    get_filename_component(QXADB_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    cmake_path(NORMAL_PATH QXADB_PC_PREFIX)
    string(REGEX REPLACE \"(.)/$\" \"\\\\1\" QXADB_PC_PREFIX \"\${QXADB_PC_PREFIX}\")
    set(qxadb_pc_file \"\$ENV{DESTDIR}\${QXADB_PC_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/${pc}.pc\")
    message(STATUS \"Installing: \${qxadb_pc_file}\")
    configure_file(\"${PROJECT_BINARY_DIR}/${pc}.pc.in\" \"\${qxadb_pc_file}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${qxadb_pc_file}\")"
    COMPONENT dev)
endforeach()

set(QXADB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qxadb)
install(EXPORT qxadbTargets NAMESPACE qxadb:: DESTINATION ${QXADB_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qxadbConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qxadbConfig.cmake INSTALL_DESTINATION ${QXADB_CMAKE_DIR}
  PATH_VARS QXA_PLUGIN_INSTALL_DIR QXA_CONFIG_INSTALL_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qxadbConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qxadbConfig.cmake ${PROJECT_BINARY_DIR}/qxadbConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/QxadbPlugin.cmake ${QXADB_ENTRY_POINTS_FILE}
  ${PROJECT_SOURCE_DIR}/cmake/qxadb_plugin_fuzzer.c
  DESTINATION ${QXADB_CMAKE_DIR} COMPONENT dev)
