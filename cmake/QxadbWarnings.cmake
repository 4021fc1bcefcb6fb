# Warnings for every target; as errors only where asked (the presets ask):
# another compiler, a distribution's flags or a user's own build must not
# fail on a warning that the developers' compiler does not give.
option(QXADB_WERROR "Treat warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
if(QXADB_WERROR)
  add_compile_options(-Werror)
endif()

# QXADB_SANITIZE: a list of sanitizers (address, undefined, thread) for
# every target, halting at the first report.
set(QXADB_SANITIZE "" CACHE STRING "Sanitizers to build with")
if(QXADB_SANITIZE)
  list(JOIN QXADB_SANITIZE "," sanitizers)
  add_compile_options(-fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${sanitizers})
endif()

# Shared libraries leave no symbol unresolved; sanitizer runtimes come
# from the executable, so sanitized builds cannot ask for it.
if(QXADB_SANITIZE)
  set(QXADB_NO_UNDEFINED "")
else()
  set(QXADB_NO_UNDEFINED "-Wl,-z,defs")
endif()
