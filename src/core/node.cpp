// Release of one node.
#include "node.h"

namespace qxadb {

void unlinkEntryPoints(DBSupLoadedNode *node, EntryTable entries) {
  for (const EntryPoint *it = entries.end(); it != entries.begin();) {
    const EntryPoint &ep = *--it;
    void *&entry = entrySlot(node, ep);
    astring *name = nameSlot(node, ep);
    if (entry == nullptr) {
      continue;
    }
    // Without its name copy no unlink is possible; a loader node always
    // has one.
    if (name != nullptr) {
      FWKLibUnLinkFromExportFN(&node->library, name);
      FWKFreeMem(name);
    }
    entry = nullptr;
    node->slots.raw[ep.nameSlot] = nullptr;
  }
}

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
