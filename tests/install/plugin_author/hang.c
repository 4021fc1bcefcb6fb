/* A plugin that never returns from the send of hang=1: the kit's fuzzer
 * must stop on that input at its own limit. */
#include <qxadb_plugin.h>
#include <stdlib.h>
#include <string.h>

QXA_PLUGIN_EXPORT char *QXA_ENTRY(sendCmd)(int32_t count, char **vector) {
  for (int32_t i = 0; i < count; ++i) {
    if (strcmp(vector[i], "hang=1") == 0) {
      for (volatile int spin = 1; spin;) {
      }
    }
  }
  return strdup(vector[0]);
}

QXA_PLUGIN_EXPORT void QXA_ENTRY(freeData)(char *response) { free(response); }
