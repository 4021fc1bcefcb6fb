// A program that defines a function of the library's own name. With
// symbolic binding the library keeps calling its own definition.
#include <cstdio>
#include <cstdlib>

#include "qxadb.h"

extern "C" __attribute__((visibility("default"))) void *DBSupFindLoadedNodeByName(const astring *) {
  std::fputs("the program's DBSupFindLoadedNodeByName was called by the library\n", stderr);
  std::abort();
}

int main() {
  setenv("QXA_PLUGIN_PATH", QXADB_FIXTURE_DIR, 1);
  setenv("MNF_BYPASS_PLUGIN_INSTALL_CHECK", "", 1);
  void *first = QXDBPluginGetIDByName("full");
  void *again = QXDBPluginGetIDByName("full");
  if (first == nullptr || first != again) {
    std::fputs("the library's own lookup did not find the node\n", stderr);
    return 1;
  }
  std::puts("library bound to its own definitions");
  return 0;
}
