// Release of one node.
#include "entry_points.h"
#include "qxadb.h"

extern "C" {

QXADB_API void DBSupNodeUnload(void *nodeId) {
  auto *node = static_cast<DBSupLoadedNode *>(nodeId);
  if (node == nullptr) {
    return;
  }
  const auto entries = qxadb::entryPointsOf(node->type);
  // A record of no known kind is not ours to release.
  if (entries.empty()) {
    return;
  }
  qxadb::unlinkEntryPoints(node, entries);
  FWKLibUnLoad(&node->library);
  FWKFreeMem(node->name);
  FWKFreeMem(node);
}

}  // extern "C"
