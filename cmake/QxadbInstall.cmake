# Installation: libraries with their SONAME links, headers, plugin kit.
install(TARGETS qxacs qxadb
  EXPORT qxadbTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/qxacs.h
  ${PROJECT_SOURCE_DIR}/include/qxadb.h
  ${PROJECT_SOURCE_DIR}/include/qxadb_jni.h
  ${PROJECT_SOURCE_DIR}/include/qxadb_plugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
