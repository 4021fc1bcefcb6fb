/* examples/host/host.c: qxahost NAME key=value...
 * Loads the plugin NAME, sends it the arguments, prints its answer and
 * hands the answer back. Exit status 0 on an answer, 1 on a failure, 2 on
 * a usage error. */
#include <qxadb.h>
#include <stdio.h>
#include <string.h>

static const char usage[] = "usage: qxahost NAME key=value...\n";

static const char help[] =
    "\n"
    "Loads the framework's plugin NAME (the library lib<NAME>.so) through\n"
    "libqxadb, as a host module does, sends it the key=value arguments as one\n"
    "command, prints its answer and hands the answer back to the plugin.\n"
    "\n"
    "The plugin must be installed: a section [NAME] with the key app in the\n"
    "provider file qxprv32.ini or in a drop-in file qxprv32.d/*.ini. The\n"
    "library finds the files and the plugin by itself; it reads the settings\n"
    "QXA_CONFIG_DIR, QXA_PLUGIN_PATH, QXA_ISOLATE, QXA_SANDBOX, QXA_DEBUG\n"
    "and MNF_BYPASS_PLUGIN_INSTALL_CHECK (qxadb send --help says what each\n"
    "does).\n"
    "\n"
    "Exit status:\n"
    "  0  the answer was printed\n"
    "  1  the plugin is not installed, does not load, or gave no answer (the\n"
    "     library's reason follows, where it gave one)\n"
    "  2  usage error\n"
    "\n"
    "Example:\n"
    "  qxahost echo hello=world     prints hello=world\n";

/* A failed call, with the library's reason: read right after the call,
 * it tells what failed, on what, and why, as dlerror() does. */
static int fail(const char *plugin, const char *what) {
  fprintf(stderr, "qxahost: %s: %s: %s\n", plugin, what, FWKGetLastReason());
  return 1;
}

int main(int argc, char **argv) {
  if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(usage, stdout);
    fputs(help, stdout);
    return 0;
  }
  if (argc < 3) {
    fputs(usage, stderr);
    fputs("(qxahost --help says more)\n", stderr);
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
