// The public headers compile as C++ too, with the record's layout pinned.
#include "qxadb.h"
#include "qxadb_jni.h"
#include "qxadb_plugin.h"

static_assert(sizeof(booln) == 2, "booln is 16-bit");
static_assert(sizeof(ustring) == 2, "ustring units are 16-bit");

int main() { return DBSUP_NODE_TYPE_CLIP == 1 && DBSUP_LN_DELETE_BY_NODEID == 23 ? 0 : 1; }
