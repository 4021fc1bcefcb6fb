/* echo: answers with its arguments, in both widths. The template for
 * plugin authors: copy this file, rename the plugin in CMake, and fill in
 * the answers. */
#include <stdlib.h>
#include <string.h>

#include "qxadb_plugin.h"

/* "a=1 b=2": the arguments joined by blanks, in memory of our own. */
QXA_PLUGIN_EXPORT char *QXA_ENTRY(sendCmd)(int32_t count, char **vector) {
  size_t size = 1;
  for (int32_t i = 0; i < count; ++i) {
    size += strlen(vector[i]) + 1;
  }
  char *answer = malloc(size);
  if (answer == NULL) {
    return NULL; /* the host sees no response */
  }
  answer[0] = '\0';
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) {
      strcat(answer, " ");
    }
    strcat(answer, vector[i]);
  }
  return answer;
}

/* Every response comes back here once; NULL is possible. */
QXA_PLUGIN_EXPORT void QXA_ENTRY(freeData)(char *response) { free(response); }

static size_t wide_length(const qxa_wchar *s) {
  size_t n = 0;
  while (s[n] != 0) {
    ++n;
  }
  return n;
}

QXA_PLUGIN_EXPORT qxa_wchar *QXA_ENTRY(sendCmdW)(int32_t count, qxa_wchar **vector) {
  size_t units = 1;
  for (int32_t i = 0; i < count; ++i) {
    units += wide_length(vector[i]) + 1;
  }
  qxa_wchar *answer = malloc(units * sizeof *answer);
  if (answer == NULL) {
    return NULL;
  }
  size_t at = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) {
      answer[at++] = ' ';
    }
    size_t n = wide_length(vector[i]);
    memcpy(answer + at, vector[i], n * sizeof *answer);
    at += n;
  }
  answer[at] = 0;
  return answer;
}

QXA_PLUGIN_EXPORT void QXA_ENTRY(freeDataW)(qxa_wchar *response) { free(response); }
