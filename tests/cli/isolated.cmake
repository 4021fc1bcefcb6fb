# Plugins in a helper process, through every subcommand that loads one.
# Included from tests/cli/CMakeLists.txt: ${run}, ${qxadb}, check_case.
set(iso_config ${CMAKE_CURRENT_BINARY_DIR}/isolated-config)
file(MAKE_DIRECTORY ${iso_config})
file(WRITE ${iso_config}/qxprv32.ini
  "[echo]\napp=echo\nisolated=1\n[hwsrc]\napp=hwsrc\n[faulty]\napp=faulty\n"
  "[unruly]\napp=x\nisolated_deadline=0.5\n[unrulyload]\napp=x\nisolated=1\n")
set(iso $<TARGET_FILE:qxadb_cli> --config-dir ${iso_config}
        --plugin-path ${CMAKE_BINARY_DIR}/plugins:${QXADB_FIXTURE_DIR})

# iso_case(NAME STATUS PATTERN ARGS... [ENV var=value] [STDERR]): one row
# on the isolated configuration.
function(iso_case name status pattern)
  cmake_parse_arguments(C "STDERR" "" "ENV" ${ARGN})
  set(only "")
  if(C_STDERR)
    set(only --stderr)
  endif()
  add_test(NAME isolated.${name}
    COMMAND ${run} ${only} ${status} ${pattern} ${iso} ${C_UNPARSED_ARGUMENTS})
  set_tests_properties(isolated.${name} PROPERTIES LABELS "cli;isolated" ENVIRONMENT "${C_ENV}")
endfunction()

# Marked in the provider file: no option, and list and doctor say so.
iso_case(marked_send 0 "loaded .*/libecho.so in a helper process" send echo a=1 ENV QXA_DEBUG=1)
iso_case(marked_answer 0 "^a=1 b=2$" send echo a=1 b=2)
iso_case(list_marked 0 "^echo	installed	loadable \\(isolated\\)$" list)
iso_case(list_unmarked 0 "^hwsrc	installed	loadable$" list)
iso_case(list_by_setting 0 "^hwsrc	installed	loadable \\(isolated\\)$" list ENV QXA_ISOLATE=hwsrc)
# Which file or setting marked it, by name.
iso_case(doctor_marked 0
         "^  ok    loads, isolated: it runs in a helper process \\(marked by isolated=1 in .*/isolated-config/qxprv32.ini\\)$"
         doctor echo)
iso_case(doctor_marked_by_setting 0
         "^  ok    loads, isolated: it runs in a helper process \\(marked by QXA_ISOLATE=x,hwsrc\\)$"
         doctor hwsrc ENV QXA_ISOLATE=x,hwsrc)
set(dropin_mark ${CMAKE_CURRENT_BINARY_DIR}/dropin-mark)
file(MAKE_DIRECTORY ${dropin_mark}/qxprv32.d)
file(WRITE ${dropin_mark}/qxprv32.ini "[hwsrc]\napp=hwsrc\nisolated=0\n")
file(WRITE ${dropin_mark}/qxprv32.d/hwsrc.ini "[hwsrc]\nisolated=Yes\n")
iso_case(doctor_marked_in_dropin 0
         "^  ok    loads, isolated: it runs in a helper process \\(marked by isolated=Yes in .*/dropin-mark/qxprv32.d/hwsrc.ini\\)$"
         --config-dir ${dropin_mark} doctor hwsrc)
iso_case(doctor_marked_twice 0
         "^  ok    loads, isolated: it runs in a helper process \\(marked by QXA_ISOLATE=echo. by isolated=1 in .*/qxprv32.ini\\)$"
         doctor echo ENV QXA_ISOLATE=echo)
iso_case(doctor_unmarked 0 "^  ok    loads$" doctor hwsrc)
# Marks under another spelling of the name are named as well.
set(spelled_mark ${CMAKE_CURRENT_BINARY_DIR}/spelled-mark)
file(MAKE_DIRECTORY ${spelled_mark})
file(WRITE ${spelled_mark}/qxprv32.ini "[hwsrc]\napp=hwsrc\n[HwSrc]\nisolated=0\nisolated=on\n")
iso_case(doctor_marked_other_spelling 0
         "^  ok    loads, isolated: it runs in a helper process \\(marked by isolated=on in .*/spelled-mark/qxprv32.ini\\)$"
         --config-dir ${spelled_mark} doctor hwsrc)
iso_case(doctor_marked_by_setting_in_capitals 0
         "^  ok    loads, isolated: it runs in a helper process \\(marked by QXA_ISOLATE=HWSRC\\)$"
         doctor hwsrc ENV QXA_ISOLATE=HWSRC)
# An entry point the helper does not find is named by the checked path,
# never by the descriptor the helper loaded it through.
iso_case(doctor_missing_entry 0
         "^  --    not a CLI plugin: .*/plugins/libecho.so: undefined symbol: echo_sendRequest$"
         doctor echo)
set_tests_properties(isolated.doctor_missing_entry PROPERTIES FAIL_REGULAR_EXPRESSION "/proc/self/fd")
iso_case(help 0 "--isolated +run the plugin in a helper process" send --help)
iso_case(help_setting 0 "QXA_ISOLATE +plugin names" rights --help)
iso_case(not_for_list 2 "--isolated" list --isolated)

# The faults of the unruly fixture: the front end lives and tells why.
set(died "gave no response: plugin unruly: its helper process")
iso_case(crash 1 "^qxadb: plugin unruly ${died} died of SIGSEGV in unruly_sendCmd$"
         send --isolated unruly crash= STDERR)
iso_case(abort 1 "^qxadb: plugin unruly ${died} died of SIGABRT in unruly_sendCmd$"
         send --isolated unruly abort= STDERR)
iso_case(exit0 1 "^qxadb: plugin unruly ${died} exited with status 0 in unruly_sendCmd$"
         send --isolated unruly exit=0 STDERR)
iso_case(exit3 1 "^qxadb: plugin unruly ${died} exited with status 3 in unruly_sendCmd$"
         send --isolated unruly exit=3 STDERR)
iso_case(hang 1 "unruly_sendCmd ran past its deadline of 0.5 s"
         send --isolated unruly hang= STDERR)
iso_case(wide_crash 1 "^qxadb: plugin unruly ${died} died of SIGSEGV in unruly_sendCmdW$"
         sendw --isolated unruly crash= STDERR)
iso_case(clip_abort 1
         "^qxadb: plugin unrulyclip gave no response: plugin unrulyclip: its helper process died of SIGABRT in unrulyclip_sendRequest$"
         clip --isolated unrulyclip abort= STDERR)
iso_case(rights_crash 1
         "^qxadb: plugin unrulyclip could not be asked: plugin unrulyclip: its helper process died of SIGSEGV in unrulyclip_getRequiredUserRights$"
         rights --isolated unrulyclip crash=)
iso_case(rights_crash_value 1 "^required user rights: 7 " rights --isolated unrulyclip crash=)
# Under UndefinedBehaviorSanitizer the faulty fixture's NULL + 1 ends its
# helper with the sanitizer's exit status before the read faults.
set(faulty_end "died of SIGSEGV")
if(QXADB_SANITIZE)
  set(faulty_end "(died of SIGSEGV|exited with status 1)")
endif()
iso_case(faulty 1 "^qxadb: plugin faulty gave no response: plugin faulty: its helper process ${faulty_end} in faulty_sendCmd$"
         send --isolated faulty x STDERR)
# check tells a case whose helper died as a crash, with the library's reason.
iso_case(check_crash_reason 1
         "^  no_equals +crashed \\(plugin faulty: its helper process ${faulty_end} in faulty_sendCmd\\)$"
         check --isolated faulty --case no_equals)
# What a plugin writes, forks or answers at length.
iso_case(noise 0 "^noise 100$" send --isolated unruly noise=100)
iso_case(fork 0 "^fork 7$" send --isolated unruly fork=)
iso_case(wide_answer 0 "^a=é😀.b$" sendw --isolated unruly a=é😀 b)
string(REPEAT "abcdefghijklmnopqrstuvwxyz" 2692 long_answer)
iso_case(long_answer 0 "^${long_answer}abcdefg$" send --isolated unruly size=70000)
iso_case(rights 0 "^required user rights: 5$" rights --isolated unrulyclip rights=5)
add_test(NAME isolated.leftovers COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/isolated_leftovers.sh ${iso}
                                          send --isolated unruly)
set_tests_properties(isolated.leftovers PROPERTIES LABELS "cli;isolated")
check_case(isolated_faulty "empty_string empty_among no_equals no_equals_among value_64k value_1m"
           ${iso} check --isolated faulty)
set_tests_properties(check.isolated_faulty PROPERTIES LABELS "check;isolated")
iso_case(check_rerun 1 "^rerun: qxadb check faulty --isolated --case no_equals$"
         check --isolated faulty --case no_equals)
iso_case(list_load_crash 0
         "^unrulyload	installed	not loadable: plugin unrulyload: its helper process died of SIGSEGV while loading libunrulyload.so$"
         list)

# The sample plugins: the same output and exit status isolated as in
# process, for each subcommand that loads a plugin.
# same_case(NAME ARGS...): one row on the samples' configuration; a check
# says in its header that the plugin is isolated.
function(same_case name)
  set(check "")
  if(name MATCHES "^check")
    set(check --check)
  endif()
  add_test(NAME isolated.same_${name}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/isolated_same.sh ${check} echo,hwsrc,clipdemo ${qxadb} ${ARGN})
  set_tests_properties(isolated.same_${name} PROPERTIES LABELS "cli;isolated")
endfunction()
same_case(send send echo a=1 b=2)
same_case(sendw sendw echo x=é😀)
same_case(sendw_lacking sendw hwsrc a=1)
same_case(hwsrc send hwsrc qxacmd=getchassisprops)
same_case(hwsrc_unknown send hwsrc qxacmd=reboot)
same_case(clip clip clipdemo qxacmd=showall x=1)
same_case(rights_read rights clipdemo qxacmd=showall)
same_case(rights_write rights clipdemo qxacmd=set)
same_case(rights_seven rights clipdemo qxacmd=reset)
same_case(chassis chassis)
same_case(check_echo check echo)
same_case(check_echo_wide check echo --wide)
same_case(check_hwsrc check hwsrc)
same_case(check_clipdemo check clipdemo --clip)

# The faulty fixture on vectors it takes: the same isolated as in process,
# a plugin's own null answer too (more than 100 arguments).
function(same_faulty name)
  set(check "")
  if(name MATCHES "^check")
    set(check --check)
  endif()
  add_test(NAME isolated.same_faulty_${name}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/isolated_same.sh ${check} faulty ${faulty} ${ARGN})
  set_tests_properties(isolated.same_faulty_${name} PROPERTIES LABELS "cli;isolated")
endfunction()
set(many_args "")
foreach(i RANGE 1 101)
  list(APPEND many_args k${i}=v)
endforeach()
same_faulty(send send faulty a=bc)
same_faulty(no_answer send faulty ${many_args})
same_faulty(sendw sendw faulty a=1)
same_faulty(check_one check faulty --case one_arg)
