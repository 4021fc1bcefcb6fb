/* Benchmark plugins: BENCH_FORMAT answers with a 100-byte formatted text
 * of its own memory; BENCH_ANSWER=N with a constant text of N bytes with
 * its NUL; otherwise a constant answer. Constant answers need no release. */
#include <stdio.h>
#include <stdlib.h>

#include "qxadb_plugin.h"

static qxa_wchar wide_answer[] = {'o', 'k', 0};

#ifdef BENCH_FORMAT
QXA_PLUGIN_EXPORT char *QXA_ENTRY(sendCmd)(int32_t count, char **vector) {
  char *answer = malloc(101);
  if (answer != NULL) {
    snprintf(answer, 101, "<answer count=\"%04d\" first=\"%-16.16s\">%045d</answer>", (int)count,
             vector[0], 0);
  }
  return answer;
}
QXA_PLUGIN_EXPORT void QXA_ENTRY(freeData)(char *response) { free(response); }
#elif defined(BENCH_ANSWER)
static char answer[BENCH_ANSWER];
__attribute__((constructor)) static void fill_answer(void) {
  for (size_t i = 0; i + 1 < sizeof answer; ++i) {
    answer[i] = (char)('a' + i % 26);
  }
}
QXA_PLUGIN_EXPORT char *QXA_ENTRY(sendCmd)(int32_t count, char **vector) {
  (void)count;
  (void)vector;
  return answer;
}
QXA_PLUGIN_EXPORT void QXA_ENTRY(freeData)(char *response) { (void)response; }
#else
static char answer[] = "ok";
QXA_PLUGIN_EXPORT char *QXA_ENTRY(sendCmd)(int32_t count, char **vector) {
  (void)count;
  (void)vector;
  return answer;
}
QXA_PLUGIN_EXPORT void QXA_ENTRY(freeData)(char *response) { (void)response; }
#endif

QXA_PLUGIN_EXPORT qxa_wchar *QXA_ENTRY(sendCmdW)(int32_t count, qxa_wchar **vector) {
  (void)count;
  (void)vector;
  return wide_answer;
}
QXA_PLUGIN_EXPORT void QXA_ENTRY(freeDataW)(qxa_wchar *response) { (void)response; }
