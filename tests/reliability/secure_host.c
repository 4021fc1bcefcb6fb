/* A host that answers one installation check and says whether it runs in
 * secure-execution mode (set-user-ID, set-group-ID or file capabilities). */
#include <stdio.h>
#include <sys/auxv.h>

#include "qxadb.h"

/* LeakSanitizer cannot inspect a process that changed its user, and a
 * set-user-ID process does not read the sanitizer options from its
 * environment: leak checks are off from here (used by sanitized builds
 * only). */
const char *__asan_default_options(void);
const char *__asan_default_options(void) { return "detect_leaks=0"; }

int main(int argc, char **argv) {
  const char *name = argc > 1 ? argv[1] : "nosuchplugin";
  printf("secure=%lu installed=%d\n", getauxval(AT_SECURE), (int)DBSupPluginInstalledByName(name));
  return 0;
}
