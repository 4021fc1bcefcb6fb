/* Send round trips through the exported interface, for instruction
 * counts: `round_trips NAME N` loads the plugin NAME, makes one round trip
 * to settle lazy binding, then N more inside round_trips(), the function
 * that the count is taken over. */
#include <stdio.h>
#include <stdlib.h>

#include "qxadb.h"

static char arg[] = "qxacmd=getchassisprops";
static char oid[] = "oid=2";
static astring *vector[] = {arg, oid};

static void roundTrip(void *node) {
  astring *response = QXDBPluginSendCmd(node, 2, vector);
  QXDBPluginFreeData(node, response);
}

__attribute__((noinline)) void round_trips(void *node, long n) {
  for (long i = 0; i < n; ++i) {
    roundTrip(node);
  }
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: round_trips NAME N\n");
    return 2;
  }
  void *node = QXDBPluginGetIDByName(argv[1]);
  if (node == NULL) {
    fprintf(stderr, "round_trips: %s does not load\n", argv[1]);
    return 1;
  }
  roundTrip(node);
  round_trips(node, strtol(argv[2], NULL, 10));
  return 0;
}
