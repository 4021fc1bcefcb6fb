// The registry of loaded nodes: the one owner of pDBNDL, its entries and
// the locking rule (every access under pContextLock, which is recursive).
// The exported find, delete and unload-all functions live beside these.
#pragma once

#include "qxadb.h"

namespace qxadb::registry {

// Creates the empty list; false when it cannot be had. The caller has
// created pContextLock.
bool create();
// Frees the list, whose entries have been released; before pContextLock goes.
void destroy();
// Takes `node` in at the tail; false when no entry can be had or there is
// no list, the node then still the caller's.
bool append(DBSupLoadedNode *node);
// Calls `visit` with each registered node ID, head first, under the lock
// held for the whole walk. A visit may call back (the lock is recursive)
// and unlink its own node or another, or register one: each node still
// registered when the walk comes to it is visited once, in list order,
// those appended included; a node unlinked before is not.
void forEach(void (*visit)(void *node));

}  // namespace qxadb::registry
