// The registry of loaded nodes: a list walked from the head under the
// context lock, searched by name or node ID.
#include "registry.h"

#include <array>
#include <cstring>

namespace {

struct Operation {
  int32_t code;
  bool (*matches)(const DBSupLoadedNode *node, const void *key);
  bool unlinks;
};

bool sameName(const DBSupLoadedNode *node, const void *key) {
  return node->name != nullptr && std::strcmp(node->name, static_cast<const char *>(key)) == 0;
}

// Node IDs are compared as addresses, never dereferenced.
bool sameNode(const DBSupLoadedNode *node, const void *key) { return node == key; }

constexpr std::array kOperations = {
    Operation{DBSUP_LN_FIND_BY_NAME, sameName, false},
    Operation{DBSUP_LN_FIND_BY_NODEID, sameNode, false},
    Operation{DBSUP_LN_DELETE_BY_NODEID, sameNode, true},
};

const Operation *operationOf(int32_t code) {
  for (const Operation &op : kOperations) {
    if (op.code == code) {
      return &op;
    }
  }
  return nullptr;
}

// Caller holds the lock.
DBSupLoadedNode *walk(const Operation &op, const void *key) {
  for (FWKDLListEntry *entry = pDBNDL->pHead; entry != nullptr; entry = entry->pNext) {
    auto *node = static_cast<DBSupLoadedNode *>(entry->pData);
    if (node != nullptr && op.matches(node, key)) {
      if (op.unlinks) {
        entry->pData = nullptr;
        FWKDLListDeleteEntry(pDBNDL, entry);
      }
      return node;
    }
  }
  return nullptr;
}

}  // namespace

namespace qxadb::registry {

bool create() {
  FWKLockContext(pContextLock);
  pDBNDL = FWKDLListAlloc();
  FWKUnLockContext(pContextLock);
  return pDBNDL != nullptr;
}

void destroy() {
  FWKLockContext(pContextLock);
  if (pDBNDL != nullptr) {
    FWKDLListFree(pDBNDL);
    pDBNDL = nullptr;
  }
  FWKUnLockContext(pContextLock);
}

bool append(DBSupLoadedNode *node) {
  FWKDLListEntry *entry = FWKDLListEntryAlloc(nullptr);
  if (entry == nullptr) {
    return false;
  }
  entry->pData = node;
  FWKLockContext(pContextLock);
  if (pDBNDL != nullptr) {
    FWKDLListInsertEntryAtTail(pDBNDL, entry);
    FWKUnLockContext(pContextLock);
    return true;
  }
  FWKDLListEntryFree(entry);
  FWKUnLockContext(pContextLock);
  return false;
}

void forEach(void (*visit)(void *node)) {
  FWKLockContext(pContextLock);
  if (pDBNDL != nullptr) {
    // The next link is read after the call: a visit that calls back and
    // registers a node (the lock is recursive) extends the walk safely.
    for (FWKDLListEntry *entry = pDBNDL->pHead; entry != nullptr; entry = entry->pNext) {
      visit(entry->pData);
    }
  }
  FWKUnLockContext(pContextLock);
}

}  // namespace qxadb::registry

extern "C" {

QXADB_API FWKDLList *pDBNDL = nullptr;

QXADB_API void *DBSupProcessLoadedNode(void *key, int32_t code) {
  const Operation *op = operationOf(code);
  FWKLockContext(pContextLock);
  DBSupLoadedNode *found = nullptr;
  // A null name matches nothing.
  if (pDBNDL != nullptr && op != nullptr && !(code == DBSUP_LN_FIND_BY_NAME && key == nullptr)) {
    found = walk(*op, key);
  }
  FWKUnLockContext(pContextLock);
  return found;
}

QXADB_API void *DBSupFindLoadedNodeByName(const astring *name) {
  return DBSupProcessLoadedNode(const_cast<astring *>(name), DBSUP_LN_FIND_BY_NAME);
}

QXADB_API void *DBSupFindLoadedNodeByNodeID(void *node) {
  return DBSupProcessLoadedNode(node, DBSUP_LN_FIND_BY_NODEID);
}

QXADB_API void *DBSupDeleteLoadedNodeByNodeID(void *node) {
  return DBSupProcessLoadedNode(node, DBSUP_LN_DELETE_BY_NODEID);
}

QXADB_API void DBSupNodeUnloadAll(void) {
  FWKLockContext(pContextLock);
  if (pDBNDL != nullptr) {
    while (FWKDLListEntry *entry = FWKDLListRemoveEntryAtHead(pDBNDL)) {
      DBSupNodeUnload(entry->pData);
      entry->pData = nullptr;
      FWKDLListEntryFree(entry);
    }
  }
  FWKUnLockContext(pContextLock);
}

}  // extern "C"
