# The entry points of each kind: the library's own list, installed beside
# this file.
if(NOT QXADB_ENTRY_POINTS_FILE)
  set(QXADB_ENTRY_POINTS_FILE "${CMAKE_CURRENT_LIST_DIR}/QxadbEntryPoints.cmake")
endif()
include("${QXADB_ENTRY_POINTS_FILE}")

# The entry points a plugin of <kind> defines: <given> when the caller
# named them, else every entry point of the kind (plugin when no kind).
function(_qxadb_plugin_entry_points out caller kind)
  if(NOT kind)
    set(kind plugin)
  endif()
  set(entry_points ${ARGN})
  if(NOT entry_points)
    get_property(entry_points GLOBAL PROPERTY QXADB_ENTRY_POINTS_${kind})
  endif()
  if(NOT entry_points)
    message(FATAL_ERROR "${caller}: no entry points of the kind '${kind}'")
  endif()
  set(${out} ${entry_points} PARENT_SCOPE)
endfunction()

# Refuses a plugin name that the loader cannot use: other than lower-case
# letters and digits, or so long that an export name <name>_<ep> of the
# given entry points passes 255 characters: the loader does not look up
# an export name that it would have to cut.
function(_qxadb_plugin_check_name caller name)
  if(NOT name MATCHES "^[a-z0-9]+$")
    message(FATAL_ERROR "${caller}: '${name}' is not lower-case letters and digits")
  endif()
  foreach(ep IN LISTS ARGN)
    string(LENGTH "${name}_${ep}" length)
    if(length GREATER 255)
      string(LENGTH "${name}" name_length)
      message(FATAL_ERROR "${caller}: the name is too long (${name_length} characters): "
              "its export ${name}_${ep} has ${length} characters, more than the loader's 255")
    endif()
  endforeach()
endfunction()

# What a plugin's sources are compiled with, for its library and for its
# fuzzer alike: QXA_HAVE_<ep>=1 for each entry point, QXA_PLUGIN_NAME, the
# caller's definitions, and the plugin header from qxadb::plugin_kit.
function(_qxadb_plugin_sources target name caller)
  cmake_parse_arguments(SRC "" "" "ENTRY_POINTS;DEFINITIONS" ${ARGN})
  foreach(ep IN LISTS SRC_ENTRY_POINTS)
    target_compile_definitions(${target} PRIVATE "QXA_HAVE_${ep}=1")
  endforeach()
  target_compile_definitions(${target} PRIVATE "QXA_PLUGIN_NAME=${name}" ${SRC_DEFINITIONS})
  if(NOT TARGET qxadb::plugin_kit)
    message(FATAL_ERROR "${caller}: no target qxadb::plugin_kit; call find_package(qxadb) first")
  endif()
  target_link_libraries(${target} PRIVATE qxadb::plugin_kit)
endfunction()

# qxadb_add_plugin(<name> SOURCES <src>...
#                  [KIND plugin|clip] [ENTRY_POINTS <ep>...]
#                  [TARGET <target>] [OUTPUT_NAME <file>] [OUTPUT_DIRECTORY <dir>]
#                  [LINK_LIBRARIES <lib>...] [DEFINITIONS <def>...]
#                  [DESTINATION <dir> | NO_INSTALL] [ALLOW_UNDEFINED])
#
# Builds lib<name>.so, a plugin of the plugin layer, as a MODULE library
# target named <name> (or <target>), which the caller goes on using as any
# target it made itself (target_link_libraries(<name> ...)).
#
#   <name>            lower-case letters and digits: the loader finds the
#                     plugin by that name, and the exports are <name>_<ep>.
#                     Each <name>_<ep> holds at most 255 characters, as
#                     the loader looks them up: a name of at most 245
#                     characters for every plugin entry point, 233 for a
#                     CLI plugin.
#   SOURCES           the plugin's C or C++ sources.
#   KIND              plugin (default; loaded through QXDBPluginGetIDByName)
#                     or clip (a CLI plugin).
#   ENTRY_POINTS      the entry points it defines, each exported as
#                     <name>_<ep> and announced as QXA_HAVE_<ep>=1 (one
#                     that the sources do not define fails the link); by
#                     default every entry point of the kind (plugin:
#                     sendCmd sendCmdW freeData freeDataW; clip: sendRequest
#                     freeResponse getRequiredUserRights destroyCLIP).
#   TARGET            the target's name when <name> is taken by another
#                     target (a second build of the same plugin).
#   OUTPUT_NAME       the file is lib<file>.so instead of lib<name>.so.
#   OUTPUT_DIRECTORY  where the build puts the file.
#   LINK_LIBRARIES    libraries it links, privately.
#   DEFINITIONS       compile definitions of its own.
#   DESTINATION       where `cmake --install` puts it. By default the
#                     plugin directory below the install prefix
#                     (qxadb_PLUGIN_INSTALL_DIR, <libdir>/qxa/plugins as
#                     this package was installed): a plugin installed into
#                     the prefix of the library is found with no setting.
#   NO_INSTALL        no install rule.
#   ALLOW_UNDEFINED   no -z defs: leaves symbols for the host process to
#                     provide. Without it, an unresolved symbol fails the
#                     plugin's build instead of its load (except in a
#                     sanitized build, where the sanitizer runtime comes
#                     from the executable).
#
# Every build: hidden visibility, a version script that exports exactly
# the entry points, and QXA_PLUGIN_NAME=<name> so that QXA_ENTRY(sendCmd)
# spells <name>_sendCmd; the plugin header comes from qxadb::plugin_kit.
function(qxadb_add_plugin name)
  cmake_parse_arguments(PLUGIN "NO_INSTALL;ALLOW_UNDEFINED"
                        "KIND;TARGET;OUTPUT_NAME;DESTINATION;OUTPUT_DIRECTORY"
                        "ENTRY_POINTS;SOURCES;LINK_LIBRARIES;DEFINITIONS" ${ARGN})
  _qxadb_plugin_entry_points(PLUGIN_ENTRY_POINTS qxadb_add_plugin "${PLUGIN_KIND}" ${PLUGIN_ENTRY_POINTS})
  _qxadb_plugin_check_name(qxadb_add_plugin "${name}" ${PLUGIN_ENTRY_POINTS})
  set(target "${name}")
  if(PLUGIN_TARGET)
    set(target "${PLUGIN_TARGET}")
  endif()
  if(TARGET ${target})
    message(FATAL_ERROR "qxadb_add_plugin: a target '${target}' exists; name another with TARGET")
  endif()

  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
  set(exports "")
  foreach(ep IN LISTS PLUGIN_ENTRY_POINTS)
    string(APPEND exports "    ${name}_${ep};\n")
  endforeach()
  # Written only when it changes: a new time stamp would relink the plugin.
  set(content "{\n  global:\n${exports}  local: *;\n};\n")
  set(previous "")
  if(EXISTS "${script}")
    file(READ "${script}" previous)
  endif()
  if(NOT previous STREQUAL content)
    file(WRITE "${script}" "${content}")
  endif()

  add_library(${target} MODULE ${PLUGIN_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "lib" OUTPUT_NAME "${name}" SUFFIX ".so"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
    LINK_DEPENDS "${script}")
  if(PLUGIN_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${PLUGIN_OUTPUT_NAME}")
  endif()
  if(PLUGIN_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${PLUGIN_OUTPUT_DIRECTORY}")
  endif()
  target_link_options(${target} PRIVATE "-Wl,--version-script=${script}")
  # An entry point named here but missing from the sources fails the link,
  # not the load.
  foreach(ep IN LISTS PLUGIN_ENTRY_POINTS)
    target_link_options(${target} PRIVATE "LINKER:--require-defined=${name}_${ep}")
  endforeach()
  _qxadb_plugin_sources(${target} ${name} qxadb_add_plugin
    ENTRY_POINTS ${PLUGIN_ENTRY_POINTS} DEFINITIONS ${PLUGIN_DEFINITIONS})
  if(NOT PLUGIN_ALLOW_UNDEFINED)
    get_directory_property(dir_flags COMPILE_OPTIONS)
    get_directory_property(dir_link_flags LINK_OPTIONS)
    string(JOIN " " flags ${dir_flags} ${dir_link_flags} "${CMAKE_C_FLAGS}" "${CMAKE_CXX_FLAGS}"
           "${CMAKE_MODULE_LINKER_FLAGS}")
    if(NOT flags MATCHES "-fsanitize=")
      target_link_options(${target} PRIVATE "LINKER:-z,defs")
    endif()
  endif()
  if(PLUGIN_LINK_LIBRARIES)
    target_link_libraries(${target} PRIVATE ${PLUGIN_LINK_LIBRARIES})
  endif()
  if(NOT PLUGIN_NO_INSTALL)
    if(NOT PLUGIN_DESTINATION)
      set(PLUGIN_DESTINATION "${qxadb_PLUGIN_INSTALL_DIR}")
    endif()
    if(NOT PLUGIN_DESTINATION)
      message(FATAL_ERROR "qxadb_add_plugin: no DESTINATION and no qxadb_PLUGIN_INSTALL_DIR")
    endif()
    install(TARGETS ${target} LIBRARY DESTINATION "${PLUGIN_DESTINATION}")
  endif()
  # The target's name, for callers that did not choose it.
  set(QXADB_LAST_PLUGIN_TARGET ${target} PARENT_SCOPE)
endfunction()

# The fuzz driver that ships with the kit, beside this file in the source
# tree and in an install alike.
set(QXADB_PLUGIN_FUZZER_DRIVER "${CMAKE_CURRENT_LIST_DIR}/qxadb_plugin_fuzzer.c")

# qxadb_add_plugin_fuzzer(NAME SOURCES src... [KIND plugin|clip] [ENTRY_POINTS ep...]
#                         [SEEDS dir-or-file...] [TIMEOUT seconds]
#                         [LINK_LIBRARIES lib...] [DEFINITIONS def...])
#
# With clang: builds fuzz_<NAME>, a libFuzzer executable that compiles the
# plugin's SOURCES with the kit's driver (qxadb_plugin_fuzzer.c) under
# AddressSanitizer and UndefinedBehaviorSanitizer, and calls the plugin's
# entry points directly: each input goes to the send and then its free, in
# both widths where the plugin has them (a CLI plugin: send, free, rights
# query, destroy). KIND and ENTRY_POINTS as for qxadb_add_plugin.
#
# Input format: the strings of one vector, each ending in a NUL byte;
# bytes after the last NUL make one more string; an empty input is
# skipped. `printf 'qxacmd=getchassisprops\0oid=2\0'` is a seed of two
# strings. The wide pair gets the same strings read as UTF-8, a byte that
# begins no well-formed sequence becoming the unit of its own value and
# ED A0 80 .. ED BF BF the lone surrogates D800 .. DFFF.
#
# SEEDS (files, or directories whose files are taken; each must exist)
# are copied to <binary dir>/fuzz_<NAME>_seeds, the seed corpus, kept in
# the target's property QXADB_FUZZ_SEEDS; without SEEDS it is empty and the
# fuzzer starts from nothing.
#
# TIMEOUT (default 10): the seconds one input may take, the send and its
# free together, before the fuzzer stops and keeps the input as
# timeout-<hash> (a hang, or a path that slow); a -timeout= on the
# fuzzer's command line takes its place.
# Run: fuzz_<NAME> -timeout=10 -max_total_time=60 corpus/ seeds/
#
# Without clang the function says so and builds nothing.
function(qxadb_add_plugin_fuzzer name)
  cmake_parse_arguments(FUZZ "" "KIND;TIMEOUT" "ENTRY_POINTS;SOURCES;SEEDS;LINK_LIBRARIES;DEFINITIONS"
                        ${ARGN})
  if(NOT DEFINED FUZZ_TIMEOUT)
    set(FUZZ_TIMEOUT 10)
  endif()
  if(NOT FUZZ_TIMEOUT MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "qxadb_add_plugin_fuzzer: TIMEOUT '${FUZZ_TIMEOUT}' is not a whole number of seconds")
  endif()
  set(target "fuzz_${name}")
  _qxadb_plugin_entry_points(FUZZ_ENTRY_POINTS qxadb_add_plugin_fuzzer "${FUZZ_KIND}" ${FUZZ_ENTRY_POINTS})
  _qxadb_plugin_check_name(qxadb_add_plugin_fuzzer "${name}" ${FUZZ_ENTRY_POINTS})
  set(seed_paths "")
  foreach(seed IN LISTS FUZZ_SEEDS)
    cmake_path(ABSOLUTE_PATH seed BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${seed}")
      message(FATAL_ERROR "qxadb_add_plugin_fuzzer: SEEDS: no file or directory ${seed} "
                          "(make it, with one file per seed, or leave SEEDS out)")
    endif()
    list(APPEND seed_paths "${seed}")
  endforeach()
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "C" IN_LIST languages OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(STATUS "qxadb_add_plugin_fuzzer: ${target} not built: libFuzzer needs clang as the C compiler")
    return()
  endif()
  foreach(source IN LISTS FUZZ_SOURCES)
    if(source MATCHES "\\.(cpp|cc|cxx|C)$" AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      message(STATUS "qxadb_add_plugin_fuzzer: ${target} not built: ${source} needs clang++")
      return()
    endif()
  endforeach()

  add_executable(${target} "${QXADB_PLUGIN_FUZZER_DRIVER}" ${FUZZ_SOURCES})
  set(sanitizers -fsanitize=fuzzer,address,undefined)
  target_compile_options(${target} PRIVATE ${sanitizers} -fno-sanitize-recover=undefined
                         -fno-omit-frame-pointer -g)
  target_link_options(${target} PRIVATE ${sanitizers})
  _qxadb_plugin_sources(${target} ${name} qxadb_add_plugin_fuzzer
    ENTRY_POINTS ${FUZZ_ENTRY_POINTS} DEFINITIONS ${FUZZ_DEFINITIONS})
  target_compile_definitions(${target} PRIVATE "QXA_FUZZ_TIMEOUT=${FUZZ_TIMEOUT}")
  if(FUZZ_LINK_LIBRARIES)
    target_link_libraries(${target} PRIVATE ${FUZZ_LINK_LIBRARIES})
  endif()

  set(seeds "${CMAKE_CURRENT_BINARY_DIR}/${target}_seeds")
  file(REMOVE_RECURSE "${seeds}")
  file(MAKE_DIRECTORY "${seeds}")
  foreach(seed IN LISTS seed_paths)
    if(IS_DIRECTORY "${seed}")
      file(GLOB files CONFIGURE_DEPENDS "${seed}/*")
    else()
      set(files "${seed}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${seed}")
    endif()
    file(COPY ${files} DESTINATION "${seeds}")
  endforeach()
  set_target_properties(${target} PROPERTIES QXADB_FUZZ_SEEDS "${seeds}")
endfunction()
