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

// Holds the context lock for its scope, released also when an exception
// or a thread's cancellation unwinds through it.
class Locked {
 public:
  Locked() { FWKLockContext(pContextLock); }
  ~Locked() { FWKUnLockContext(pContextLock); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
};

// A walk from head to tail, under the lock held by its caller for the
// whole walk, that survives changes made by the code it runs between two
// steps: an entry that leaves the list moves every walk standing on it
// back to the entry before (leaving()), so the walk goes on at whatever
// follows that one then. No address is compared with a freed one, so an
// entry or node reused by a new registration cannot mislead it.
class Walk {
 public:
  Walk() : outer_(walks) { walks = this; }
  ~Walk() { walks = outer_; }
  Walk(const Walk &) = delete;
  Walk &operator=(const Walk &) = delete;

  // The next entry, or null at the end.
  FWKDLListEntry *next() {
    FWKDLListEntry *entry = last_ != nullptr    ? last_->pNext
                            : pDBNDL != nullptr ? pDBNDL->pHead
                                                : nullptr;
    if (entry != nullptr) {
      last_ = entry;
    }
    return entry;
  }

  // Caller holds the lock: `entry`, which follows `previous` (null at the
  // head), is about to leave the list.
  static void leaving(FWKDLListEntry *entry, FWKDLListEntry *previous) {
    for (Walk *walk = walks; walk != nullptr; walk = walk->outer_) {
      if (walk->last_ == entry) {
        walk->last_ = previous;
      }
    }
  }

 private:
  // The walks in progress, innermost first; guarded by the lock.
  static inline Walk *walks = nullptr;
  FWKDLListEntry *last_ = nullptr;  // last handed out; null: go on at the head
  Walk *outer_;                     // the walk in progress around this one
};

// Caller holds the lock.
DBSupLoadedNode *walk(const Operation &op, const void *key) {
  FWKDLListEntry *previous = nullptr;
  for (FWKDLListEntry *entry = pDBNDL->pHead; entry != nullptr;
       previous = entry, entry = entry->pNext) {
    auto *node = static_cast<DBSupLoadedNode *>(entry->pData);
    if (node != nullptr && op.matches(node, key)) {
      if (op.unlinks) {
        Walk::leaving(entry, previous);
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
  const Locked locked;
  pDBNDL = FWKDLListAlloc();
  return pDBNDL != nullptr;
}

void destroy() {
  const Locked locked;
  if (pDBNDL != nullptr) {
    FWKDLListFree(pDBNDL);
    pDBNDL = nullptr;
  }
}

bool append(DBSupLoadedNode *node) {
  FWKDLListEntry *entry = FWKDLListEntryAlloc(nullptr);
  if (entry == nullptr) {
    return false;
  }
  entry->pData = node;
  {
    const Locked locked;
    if (pDBNDL != nullptr) {
      FWKDLListInsertEntryAtTail(pDBNDL, entry);
      return true;
    }
    FWKDLListEntryFree(entry);
  }
  FWKSetLastReason(
      "%s: loaded, but there is no registry to keep it (the library's attach "
      "failed, or it has detached)",
      node->name);
  return false;
}

void forEach(void (*visit)(void *node)) {
  const Locked locked;
  Walk walk;
  while (FWKDLListEntry *entry = walk.next()) {
    visit(entry->pData);
  }
}

}  // namespace qxadb::registry

extern "C" {

QXADB_API FWKDLList *pDBNDL = nullptr;

QXADB_API void *DBSupProcessLoadedNode(void *key, int32_t code) {
  const Operation *op = operationOf(code);
  const Locked locked;
  // A null name matches nothing.
  if (pDBNDL == nullptr || op == nullptr || (code == DBSUP_LN_FIND_BY_NAME && key == nullptr)) {
    return nullptr;
  }
  return walk(*op, key);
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
  const Locked locked;
  if (pDBNDL == nullptr) {
    return;
  }
  while (FWKDLListEntry *entry = FWKDLListRemoveEntryAtHead(pDBNDL)) {
    Walk::leaving(entry, nullptr);
    DBSupNodeUnload(entry->pData);
    entry->pData = nullptr;
    FWKDLListEntryFree(entry);
  }
}

}  // extern "C"
