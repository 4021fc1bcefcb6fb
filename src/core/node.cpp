// Release of one node.
#include "node.h"

#include "entry_points.h"

namespace qxadb {

void freeNode(DBSupLoadedNode *node) {
  FWKFreeMem(node->name);
  FWKFreeMem(node);
}

}  // namespace qxadb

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
  qxadb::freeNode(node);
}

}  // extern "C"
