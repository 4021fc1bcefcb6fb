# Sandboxed plugins through every subcommand that loads one: --sandbox and
# QXA_SANDBOX, and what list, doctor and check say.
# Included from tests/cli/CMakeLists.txt after isolated.cmake: iso_case.
set(bypass MNF_BYPASS_PLUGIN_INSTALL_CHECK=1)
iso_case(sandbox_send 0 "^read=EACCES$" send --sandbox hostile read=/etc/shadow ENV ${bypass})
iso_case(sandbox_sendw 0 "^x=é😀$" sendw --sandbox echo x=é😀)
iso_case(sandbox_clip 0 "clipdemo: request 1 with 2 argument" clip --sandbox clipdemo qxacmd=showall
         x=1 ENV ${bypass})
iso_case(sandbox_rights 0 "^required user rights: 3$" rights --sandbox clipdemo qxacmd=set
         ENV ${bypass})
iso_case(sandbox_list 0 "^hwsrc	installed	loadable \\(sandboxed\\)$" list ENV QXA_SANDBOX=hwsrc)
iso_case(sandbox_doctor 0 "^  ok    libhwsrc.so: sandboxed, as QXA_SANDBOX asks$" doctor hwsrc
         ENV QXA_SANDBOX=hwsrc)
iso_case(sandbox_doctor_loads 0
         "^  ok    loads, sandboxed: it runs in a helper process, in a sandbox \\(marked by QXA_SANDBOX=hwsrc\\)$"
         doctor hwsrc ENV QXA_SANDBOX=hwsrc)
iso_case(sandbox_not_for_list 2 "--sandbox" list --sandbox)
iso_case(sandbox_check 0 "case\\(s\\), each in a child process, the plugin sandboxed in a helper process"
         check --sandbox echo)
iso_case(sandbox_help 0 "--sandbox +run it in a helper process, sandboxed" send --help)
iso_case(sandbox_help_keys 0 "isolated_capabilities \\(CAP_NAME,...\\)" send --help)
