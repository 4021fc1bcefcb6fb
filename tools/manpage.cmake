# Writes the gzipped manual page OUTPUT of the front end TOOL.
#   cmake -DTOOL=... -DHELP2MAN=... -DINCLUDE=qxadb.h2m -DVERSION=...
#         -DOUTPUT=qxadb.1.gz -P manpage.cmake
# With help2man the page follows the help's own sections; without it the
# help text is set as is. The version comes from the build, so help2man
# never depends on what --version prints.
cmake_minimum_required(VERSION 3.25)
string(REGEX REPLACE "\\.gz$" "" page "${OUTPUT}")

function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}): ${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# help2man's include file, as roff: "[SECTION]" (or "[=SECTION]", which
# tells help2man to replace its own) starts ".SH SECTION".
function(sections_as_roff result)
  file(READ "${INCLUDE}" text)
  string(REGEX REPLACE "(^|\n)\\[=?([A-Z ]+)\\]\n" "\\1.SH \"\\2\"\n" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

if(HELP2MAN)
  run_checked(${HELP2MAN} --no-info --no-discard-stderr --section=1
    "--version-string=${VERSION}" "--include=${INCLUDE}" "--output=${page}" "${TOOL}")
else()
  run_checked("${TOOL}" --help)
  get_filename_component(name "${TOOL}" NAME)
  string(REPLACE "${TOOL}" "${name}" out "${out}")
  # Backslashes and leading dots or quotes would be read as roff requests.
  string(REPLACE "\\" "\\e" help "${out}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  sections_as_roff(sections)
  file(WRITE "${page}" ".TH QXADB 1 \"\" \"qxadb ${VERSION}\" \"User Commands\"\n${sections}"
    ".SH USAGE\n.nf\n${help}.fi\n")
endif()
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND "${GZIP}" -9nf "${page}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${page} failed")
endif()
