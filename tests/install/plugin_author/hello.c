/* The README's plugin in five minutes. */
#include <qxadb_plugin.h>
#include <stdlib.h>
#include <string.h>

QXA_PLUGIN_EXPORT char *QXA_ENTRY(sendCmd)(int32_t count, char **vector) {
  (void)count;
  char *answer = malloc(strlen(vector[0]) + 7);
  if (answer != NULL) {
    strcpy(answer, "hello ");
    strcat(answer, vector[0]);
  }
  return answer; /* yours until freeData gets it back */
}

QXA_PLUGIN_EXPORT void QXA_ENTRY(freeData)(char *response) { free(response); }
