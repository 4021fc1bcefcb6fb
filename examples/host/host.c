/* examples/host/host.c: qxahost NAME key=value...
 * Loads the plugin NAME, sends it the arguments, prints its answer and
 * hands the answer back. Exit status 0 on an answer, 1 on a failure, 2 on
 * a usage error. */
#include <qxadb.h>
#include <stdio.h>

/* A failed call, with the library's reason: read right after the call,
 * it tells what failed, on what, and why, as dlerror() does. */
static int fail(const char *plugin, const char *what) {
  fprintf(stderr, "qxahost: %s: %s: %s\n", plugin, what, FWKGetLastReason());
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fputs("usage: qxahost NAME key=value...\n", stderr);
    return 2;
  }
  const char *name = argv[1];
  if (!QXDBPluginInstalledByName(name)) {
    return fail(name, "not installed");
  }
  void *plugin = QXDBPluginGetIDByName(name); /* loads lib<name>.so once */
  if (plugin == NULL) {
    return fail(name, "does not load");
  }
  /* Cleared first: a call that fails records a reason (an isolated
   * plugin's helper that died, a call past its deadline); a plugin that
   * answers nothing leaves none. */
  FWKSetLastReason("%s", "");
  char *answer = QXDBPluginSendCmd(plugin, argc - 2, argv + 2);
  if (answer == NULL) {
    const char *reason = FWKGetLastReason();
    if (reason[0] != '\0') {
      return fail(name, "gave no answer");
    }
    fprintf(stderr, "qxahost: %s: gave no answer\n", name);
    return 1;
  }
  int printed = puts(answer);
  QXDBPluginFreeData(plugin, answer); /* back to the plugin, once */
  if (printed == EOF || fflush(stdout) == EOF) {
    perror("qxahost: stdout");
    return 1;
  }
  return 0;
}
