// Calls into a node's entry points. The node ID is the record's address;
// no registry lookup is made and no lock is taken (but by DestroyAll).
#include <atomic>

#include "qxadb.h"

namespace {

DBSupLoadedNode *asNode(void *id) { return static_cast<DBSupLoadedNode *>(id); }

bool argumentsOk(const void *node, int32_t count, const void *vector) {
  return node != nullptr && count > 0 && vector != nullptr;
}

// The debug flag may be touched by sends and frees on several threads at
// once; every change is one atomic operation.
std::atomic_ref<uint32_t> flagsOf(DBSupLoadedNode *node) {
  return std::atomic_ref<uint32_t>(node->flags);
}

void setDebugFlag(DBSupLoadedNode *node) {
  flagsOf(node).fetch_or(DBSUP_NODE_FLAG_DEBUGXML, std::memory_order_acq_rel);
}

// True when the flag was set; it is clear afterwards. The plain load first
// keeps the common path from writing the node.
bool takeDebugFlag(DBSupLoadedNode *node) {
  auto flags = flagsOf(node);
  if ((flags.load(std::memory_order_acquire) & DBSUP_NODE_FLAG_DEBUGXML) == 0) {
    return false;
  }
  return (flags.fetch_and(~DBSUP_NODE_FLAG_DEBUGXML, std::memory_order_acq_rel) &
          DBSUP_NODE_FLAG_DEBUGXML) != 0;
}

}  // namespace

extern "C" {

QXADB_API astring *DBSupCallNodeSend(void *id, int32_t count, astring **vector) {
  if (!argumentsOk(id, count, vector)) {
    return nullptr;
  }
  DBSupLoadedNode *node = asNode(id);
  switch (node->type) {
    case DBSUP_NODE_TYPE_PLUGIN: {
      if (astring *debug = DBSupReadDebugXML(count, vector)) {
        setDebugFlag(node);
        return debug;
      }
      const DBSupSendCmdFn send = node->slots.plugin.pfnSendCmd;
      return send != nullptr ? send(count, vector) : nullptr;
    }
    case DBSUP_NODE_TYPE_CLIP:
      return node->slots.clip.pfnSendRequest(count, vector);
    default:
      return nullptr;
  }
}

QXADB_API ustring *DBSupCallNodeSendW(void *id, int32_t count, ustring **vector) {
  if (!argumentsOk(id, count, vector)) {
    return nullptr;
  }
  DBSupLoadedNode *node = asNode(id);
  if (node->type != DBSUP_NODE_TYPE_PLUGIN || node->slots.plugin.pfnSendCmdW == nullptr) {
    return nullptr;
  }
  return node->slots.plugin.pfnSendCmdW(count, vector);
}

QXADB_API void DBSupCallNodeFree(void *id, astring *response) {
  DBSupLoadedNode *node = asNode(id);
  if (node == nullptr) {
    return;
  }
  switch (node->type) {
    case DBSUP_NODE_TYPE_PLUGIN:
      if (takeDebugFlag(node)) {
        DBSupFree(response);
      } else if (node->slots.plugin.pfnFreeData != nullptr) {
        node->slots.plugin.pfnFreeData(response);
      }
      return;
    case DBSUP_NODE_TYPE_CLIP:
      node->slots.clip.pfnFreeResponse(response);
      return;
    default:
      return;
  }
}

QXADB_API void DBSupCallNodeFreeW(void *id, ustring *response) {
  DBSupLoadedNode *node = asNode(id);
  // The wide free looks at the flag only once it knows it has a free.
  if (node == nullptr || node->slots.plugin.pfnFreeDataW == nullptr ||
      node->type != DBSUP_NODE_TYPE_PLUGIN) {
    return;
  }
  if (takeDebugFlag(node)) {
    DBSupFree(response);
  } else {
    node->slots.plugin.pfnFreeDataW(response);
  }
}

QXADB_API uint32_t DBSupCallNodeGetRequiredUserRights(void *id, int32_t count, astring **vector) {
  if (!argumentsOk(id, count, vector)) {
    return DBSUP_RIGHTS_UNAVAILABLE;
  }
  DBSupLoadedNode *node = asNode(id);
  if (node->type != DBSUP_NODE_TYPE_CLIP) {
    return DBSUP_RIGHTS_UNAVAILABLE;
  }
  return node->slots.clip.pfnGetRequiredUserRights(count, vector);
}

QXADB_API void DBSupCallNodeDestroy(void *id) {
  DBSupLoadedNode *node = asNode(id);
  if (node != nullptr && node->type == DBSUP_NODE_TYPE_CLIP) {
    node->slots.clip.pfnDestroyCLIP();
  }
}

QXADB_API void DBSupCallNodeDestroyAll(void) {
  FWKLockContext(pContextLock);
  if (pDBNDL != nullptr) {
    // The next link is read after the call: a destroy that calls back and
    // registers a node (the lock is recursive) extends the walk safely.
    for (FWKDLListEntry *entry = pDBNDL->pHead; entry != nullptr; entry = entry->pNext) {
      DBSupCallNodeDestroy(entry->pData);
    }
  }
  FWKUnLockContext(pContextLock);
}

}  // extern "C"
