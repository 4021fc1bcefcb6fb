/* A host that answers one installation check, tries one library load,
 * and says whether it runs in secure-execution mode (set-user-ID,
 * set-group-ID or file capabilities). */
#include <stdio.h>
#include <sys/auxv.h>

#include "qxacs.h"
#include "qxadb.h"

/* LeakSanitizer cannot inspect a process that changed its user, and a
 * set-user-ID process does not read the sanitizer options from its
 * environment: leak checks are off from here (used by sanitized builds
 * only). */
const char *__asan_default_options(void);
const char *__asan_default_options(void) { return "detect_leaks=0"; }

int main(int argc, char **argv) {
  const char *name = argc > 1 ? argv[1] : "nosuchplugin";
  const char *file = argc > 2 ? argv[2] : "libnosuchplugin.so";
  const int installed = DBSupPluginInstalledByName(name);
  FWKLibHandle library = {0};
  const int loads = FWKLibLoad(&library, file) == 0;
  printf("secure=%lu installed=%d loads=%d\n", getauxval(AT_SECURE), installed, loads);
  if (!loads) {
    fprintf(stderr, "reason: %s\n", FWKGetLastReason());
  }
  return 0;
}
