// The send and free paths, shared by the DBSupCallNode functions and the
// exported QXDBPlugin functions, which inline them inside their export
// context bracket instead of calling out once more on every round trip.
// Every call of an entry point goes through contained(): what a plugin
// throws ends as the call's failure value.
#pragma once

#include <atomic>

#include "../core/debug_response.h"
#include "contained.h"
#include "qxadb.h"

#define QXADB_HOT [[gnu::always_inline]] inline

namespace qxadb::dispatch {

inline DBSupLoadedNode *asNode(void *id) { return static_cast<DBSupLoadedNode *>(id); }

inline bool argumentsOk(const void *node, int32_t count, const void *vector) {
  return node != nullptr && count > 0 && vector != nullptr;
}

// The debug flag may be touched by sends and frees on several threads at
// once; every change is one atomic operation.
inline std::atomic_ref<uint32_t> flagsOf(DBSupLoadedNode *node) {
  return std::atomic_ref<uint32_t>(node->flags);
}

inline void setDebugFlag(DBSupLoadedNode *node) {
  flagsOf(node).fetch_or(DBSUP_NODE_FLAG_DEBUGXML, std::memory_order_acq_rel);
}

// True when the flag was set; it is clear afterwards. The plain load first
// keeps the common path from writing the node.
inline bool takeDebugFlag(DBSupLoadedNode *node) {
  auto flags = flagsOf(node);
  if ((flags.load(std::memory_order_acquire) & DBSUP_NODE_FLAG_DEBUGXML) == 0) {
    return false;
  }
  return (flags.fetch_and(~DBSUP_NODE_FLAG_DEBUGXML, std::memory_order_acq_rel) &
          DBSUP_NODE_FLAG_DEBUGXML) != 0;
}

QXADB_HOT astring *send(void *id, int32_t count, astring **vector) {
  if (!argumentsOk(id, count, vector)) {
    return nullptr;
  }
  DBSupLoadedNode *node = asNode(id);
  switch (node->type) {
    case DBSUP_NODE_TYPE_PLUGIN: {
      if (astring *debug = debugResponse(count, vector)) {
        setDebugFlag(node);
        return debug;
      }
      const DBSupSendCmdFn sendCmd = node->slots.plugin.pfnSendCmd;
      return sendCmd != nullptr
                 ? contained<astring *>(nullptr, [&] { return sendCmd(count, vector); })
                 : nullptr;
    }
    case DBSUP_NODE_TYPE_CLIP:
      return contained<astring *>(nullptr,
                                  [&] { return node->slots.clip.pfnSendRequest(count, vector); });
    default:
      return nullptr;
  }
}

QXADB_HOT ustring *sendWide(void *id, int32_t count, ustring **vector) {
  if (!argumentsOk(id, count, vector)) {
    return nullptr;
  }
  DBSupLoadedNode *node = asNode(id);
  if (node->type != DBSUP_NODE_TYPE_PLUGIN || node->slots.plugin.pfnSendCmdW == nullptr) {
    return nullptr;
  }
  return contained<ustring *>(nullptr,
                              [&] { return node->slots.plugin.pfnSendCmdW(count, vector); });
}

QXADB_HOT void release(void *id, astring *response) {
  DBSupLoadedNode *node = asNode(id);
  if (node == nullptr) {
    return;
  }
  switch (node->type) {
    case DBSUP_NODE_TYPE_PLUGIN:
      if (takeDebugFlag(node)) {
        DBSupFree(response);
      } else if (node->slots.plugin.pfnFreeData != nullptr) {
        contained([&] { node->slots.plugin.pfnFreeData(response); });
      }
      return;
    case DBSUP_NODE_TYPE_CLIP:
      contained([&] { node->slots.clip.pfnFreeResponse(response); });
      return;
    default:
      return;
  }
}

QXADB_HOT void releaseWide(void *id, ustring *response) {
  DBSupLoadedNode *node = asNode(id);
  // The wide free looks at the flag only once it knows it has a free.
  if (node == nullptr || node->slots.plugin.pfnFreeDataW == nullptr ||
      node->type != DBSUP_NODE_TYPE_PLUGIN) {
    return;
  }
  if (takeDebugFlag(node)) {
    DBSupFree(response);
  } else {
    contained([&] { node->slots.plugin.pfnFreeDataW(response); });
  }
}

}  // namespace qxadb::dispatch
