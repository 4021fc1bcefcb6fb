// The public headers compile as C++ too, with the record's layout and the
// constants callers compile in pinned: the build fails where one moves.
#include "qxadb.h"
#include "qxadb_jni.h"
#include "qxadb_plugin.h"

static_assert(sizeof(booln) == 2, "booln is 16-bit");
static_assert(sizeof(ustring) == 2, "ustring units are 16-bit");
static_assert(DBSUP_NODE_TYPE_PLUGIN == 0 && DBSUP_NODE_TYPE_CLIP == 1, "node kinds");
static_assert(DBSUP_LN_FIND_BY_NAME == 21 && DBSUP_LN_FIND_BY_NODEID == 22 &&
                  DBSUP_LN_DELETE_BY_NODEID == 23,
              "registry operation codes");
static_assert(DBSUP_NODE_FLAG_DEBUGXML == 1 && DBSUP_RIGHTS_UNAVAILABLE == 7, "flag and rights");
