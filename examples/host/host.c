/* examples/host/host.c: qxahost NAME key=value...
 * Loads the plugin NAME, sends it the arguments, prints its answer and
 * hands the answer back. Exit status 0 on an answer, 1 on a failure, 2 on
 * a usage error. */
#include <qxadb.h>
#include <stdio.h>

/* Where a failure is reported; the library tells no reason yet, so the
 * message names the step that failed and what to try. */
static int fail(const char *plugin, const char *what) {
  fprintf(stderr, "qxahost: %s: %s (try: qxadb doctor %s)\n", plugin, what, plugin);
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fputs("usage: qxahost NAME key=value...\n", stderr);
    return 2;
  }
  const char *name = argv[1];
  if (!QXDBPluginInstalledByName(name)) {
    return fail(name, "not installed: no section with app= in qxprv32.ini");
  }
  void *plugin = QXDBPluginGetIDByName(name); /* loads lib<name>.so once */
  if (plugin == NULL) {
    return fail(name, "could not be loaded");
  }
  char *answer = QXDBPluginSendCmd(plugin, argc - 2, argv + 2);
  if (answer == NULL) {
    return fail(name, "gave no answer");
  }
  int printed = puts(answer);
  QXDBPluginFreeData(plugin, answer); /* back to the plugin, once */
  if (printed == EOF || fflush(stdout) == EOF) {
    perror("qxahost: stdout");
    return 1;
  }
  return 0;
}
