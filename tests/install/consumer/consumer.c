/* A host module built against the installed library. */
#include <qxadb.h>
#include <stdio.h>

int main(void) {
  void *echo = QXDBPluginGetIDByName("echo");
  char a[] = "hello=world";
  char *argv[] = {a};
  char *answer = QXDBPluginSendCmd(echo, 1, argv);
  if (answer == NULL) {
    fputs("no answer from the installed echo plugin\n", stderr);
    return 1;
  }
  printf("%s\n", answer);
  QXDBPluginFreeData(echo, answer);
  return 0;
}
