/* clipdemo: a command-line-interface plugin with all four entry points.
 * "qxacmd=show..." needs the read right (1), "qxacmd=reset" read, write
 * and administration (7), anything else read and write (3). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qxadb_plugin.h"

#define RIGHT_READ 1u
#define RIGHT_WRITE 2u
#define RIGHT_ADMIN 4u

static int requests;

QXA_PLUGIN_EXPORT char *QXA_ENTRY(sendRequest)(int32_t count, char **vector) {
  char *answer = malloc(256);
  if (answer != NULL) {
    snprintf(answer, 256, "clipdemo: request %d with %d argument(s), first %s",
             __atomic_add_fetch(&requests, 1, __ATOMIC_RELAXED), (int)count, vector[0]);
  }
  return answer;
}

QXA_PLUGIN_EXPORT void QXA_ENTRY(freeResponse)(char *response) { free(response); }

QXA_PLUGIN_EXPORT uint32_t QXA_ENTRY(getRequiredUserRights)(int32_t count, char **vector) {
  (void)count;
  if (strcmp(vector[0], "qxacmd=reset") == 0) {
    return RIGHT_READ | RIGHT_WRITE | RIGHT_ADMIN;
  }
  return strncmp(vector[0], "qxacmd=show", 11) == 0 ? RIGHT_READ : RIGHT_READ | RIGHT_WRITE;
}

QXA_PLUGIN_EXPORT void QXA_ENTRY(destroyCLIP)(void) {
  __atomic_store_n(&requests, 0, __ATOMIC_RELAXED);
}
