/* A host module as users build it: C11, position-independent executable,
 * the public header included as it stands. Reads the library's globals
 * after the library attached. */
#include <stdio.h>

#include "qxadb.h"

int main(void) {
  if (pContextLock == NULL || pDBNDL == NULL) {
    fprintf(stderr, "globals read as NULL after attach: the client sees a copy\n");
    return 1;
  }
  if (pDBNDL->pHead != NULL) {
    fprintf(stderr, "unexpected registry state\n");
    return 1;
  }
  /* The library's own updates show through the client's reference. */
  DBSupDetach();
  if (pDBNDL != NULL || pContextLock != NULL) {
    fprintf(stderr, "detach not seen by the client\n");
    return 1;
  }
  if (DBSupAttach() != 1 || pDBNDL == NULL) {
    fprintf(stderr, "re-attach not seen by the client\n");
    return 1;
  }
  puts("globals shared with the library");
  return 0;
}
