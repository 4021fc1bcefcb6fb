/* A host of one isolated plugin that finds the framework library by the
 * dynamic loader's search (LD_LIBRARY_PATH, which may be relative) and
 * changes its working directory before its first load:
 *
 *   helper_host DIR NAME ARGUMENT
 *
 * prints NAME's answer to ARGUMENT, or the reason it has none. */
#include <stdio.h>
#include <unistd.h>

#include "qxacs.h"

typedef char *(*Send)(int32_t, char **);
typedef void (*Free)(char *);

static int fail(const char *what) {
  printf("%s: %s\n", what, FWKGetLastReason());
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 4 || chdir(argv[1]) != 0) {
    perror("helper_host DIR NAME ARGUMENT");
    return 2;
  }
  char name[300];
  FWKLibHandle library = {0};
  snprintf(name, sizeof name, "lib%s.so", argv[2]);
  if (FWKLibLoad(&library, name) != 0) {
    return fail("no load");
  }
  snprintf(name, sizeof name, "%s_sendCmd", argv[2]);
  const Send send = (Send)FWKLibLinkToExportFN(&library, name);
  snprintf(name, sizeof name, "%s_freeData", argv[2]);
  const Free release = (Free)FWKLibLinkToExportFN(&library, name);
  if (send == NULL || release == NULL) {
    return fail("no link");
  }
  char *vector[1] = {argv[3]};
  char *answer = send(1, vector);
  if (answer == NULL) {
    return fail("no answer");
  }
  printf("%s\n", answer);
  release(answer);
  FWKLibUnLoad(&library);
  return 0;
}
