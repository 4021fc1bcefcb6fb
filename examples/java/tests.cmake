# The front end's tests in the library's build, through the real java
# launcher, under -Xcheck:jni, with the build's configuration and plugins.
find_package(Java 17 REQUIRED COMPONENTS Runtime)
get_target_property(frontend_jar qxadb_java_jar JAR_FILE)

# java_case(NAME STATUS PATTERN ARGS... [JVM option...] [ENV var=value...]
#           [FIXTURES]): one run of the front end; PATTERN is matched against
#           its output; with FIXTURES, of the test plugins, each counted as
#           installed.
function(java_case name status pattern)
  cmake_parse_arguments(C "FIXTURES" "" "ENV;JVM" ${ARGN})
  set(env "QXA_CONFIG_DIR=${qxadb_SOURCE_DIR}/examples/config")
  if(C_FIXTURES)
    list(APPEND env "QXA_PLUGIN_PATH=${CMAKE_BINARY_DIR}/fixtures" "MNF_BYPASS_PLUGIN_INSTALL_CHECK=")
  else()
    list(APPEND env "QXA_PLUGIN_PATH=${CMAKE_BINARY_DIR}/plugins")
  endif()
  add_test(NAME java.${name}
    COMMAND ${qxadb_SOURCE_DIR}/tests/cli/expect.sh ${status} ${pattern}
      ${Java_JAVA_EXECUTABLE} -Xcheck:jni -Djava.library.path=$<TARGET_FILE_DIR:qxadbjava>
      ${C_JVM} -jar ${frontend_jar} ${C_UNPARSED_ARGUMENTS})
  set_tests_properties(java.${name} PROPERTIES LABELS java
    FAIL_REGULAR_EXPRESSION "WARNING in native method;WARNING: JNI local refs"
    ENVIRONMENT "${env};${C_ENV}")
endfunction()
# The JVM decodes arguments in the locale's charset, so a non-ASCII
# argument needs a UTF-8 locale (C.UTF-8 is built into the C library);
# the answer is UTF-8 whatever the JVM's default charset.
java_case(send 0 "^a=1 b=é$" send echo a=1 b=é ENV LC_ALL=C.UTF-8)
java_case(send_utf8_out 0 "^a=1 b=é$" send echo a=1 b=é JVM -Dfile.encoding=ISO-8859-1
          ENV LC_ALL=C.UTF-8)
# No locale at all: ASCII passes through unchanged.
java_case(send_c_locale 0 "^a=1 b=2$" send echo a=1 b=2 ENV LC_ALL=C)
# A plugin that does not load: the library's reason, exit 1, no stack trace.
java_case(not_installed 1
          "^QxadbFrontEnd: plugin \"clipdemo\" does not load: .*no section \\[clipdemo\\]$"
          send clipdemo a=1)
# An answer in standard UTF-8, 4-byte sequence included, and one with a
# byte that begins no sequence, as the plugin's bytes say.
java_case(answer_utf8 0 "^x😀y é$" send bytes hex=78f09f98807920c3a9 FIXTURES)
java_case(answer_bad_byte 0 "^a�b$" send bytes hex=61ff62 FIXTURES)
# A plugin that answers nothing (bytes does for a hex it cannot read): no
# failure, exit 0.
java_case(answer_nothing 0 "^\\(no response\\)$" send bytes hex=zz FIXTURES)
# The plugin gets its arguments in standard UTF-8.
java_case(argument_utf8 0 "^613df09f9880c3a9$" send bytes a=😀é FIXTURES ENV LC_ALL=C.UTF-8)
# A hundred arguments: no local reference kept per argument.
set(hundred "")
foreach(i RANGE 99)
  list(APPEND hundred "a${i}=${i}")
endforeach()
java_case(hundred_arguments 0 "^a0=0 a1=1 .* a98=98 a99=99$" send echo ${hundred})
java_case(chassis 0 "^not modular$" chassis)
java_case(usage 2 "usage:" frobnicate)
# The same front end with its plugins in helper processes, and the unruly
# fixture whose crash, abort or exit would otherwise end the JVM: each a
# failed call, told with the library's reason, exit 1.
java_case(send_isolated 0 "^a=1 b=é$" send echo a=1 b=é ENV LC_ALL=C.UTF-8 QXA_ISOLATE=echo)
java_case(chassis_isolated 0 "^not modular$" chassis ENV QXA_ISOLATE=hwsrc)
set(isolated_config ${CMAKE_CURRENT_BINARY_DIR}/isolated-config)
file(MAKE_DIRECTORY ${isolated_config})
file(WRITE ${isolated_config}/qxprv32.ini "[unruly]\napp=x\nisolated=1\nisolated_deadline=1\n")
set(unruly_env QXA_CONFIG_DIR=${isolated_config} QXA_PLUGIN_PATH=${CMAKE_BINARY_DIR}/fixtures)
foreach(fault crash abort exit)
  java_case(isolated_${fault} 1
            "^QxadbFrontEnd: the call failed: plugin unruly: its helper process .*unruly_sendCmd"
            send unruly ${fault}= ENV ${unruly_env})
endforeach()
java_case(isolated_hang 1
          "^QxadbFrontEnd: the call failed: plugin unruly: unruly_sendCmd ran past its deadline of 1 s"
          send unruly hang= ENV ${unruly_env})
java_case(isolated_sound 0 "^pid [0-9]+$" send unruly pid= ENV ${unruly_env})
