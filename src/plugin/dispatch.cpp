// Calls into a node's entry points. The node ID is the record's address;
// no registry lookup is made and no lock is taken (but by DestroyAll,
// whose walk is the registry's).
#include "dispatch.h"

#include "../core/registry.h"
#include "qxadb.h"

using qxadb::dispatch::argumentsOk;
using qxadb::dispatch::asNode;

extern "C" {

QXADB_API astring *DBSupCallNodeSend(void *id, int32_t count, astring **vector) {
  return qxadb::dispatch::send(id, count, vector);
}

QXADB_API ustring *DBSupCallNodeSendW(void *id, int32_t count, ustring **vector) {
  return qxadb::dispatch::sendWide(id, count, vector);
}

QXADB_API void DBSupCallNodeFree(void *id, astring *response) {
  qxadb::dispatch::release(id, response);
}

QXADB_API void DBSupCallNodeFreeW(void *id, ustring *response) {
  qxadb::dispatch::releaseWide(id, response);
}

QXADB_API uint32_t DBSupCallNodeGetRequiredUserRights(void *id, int32_t count, astring **vector) {
  if (!argumentsOk(id, count, vector)) {
    return DBSUP_RIGHTS_UNAVAILABLE;
  }
  DBSupLoadedNode *node = asNode(id);
  if (node->type != DBSUP_NODE_TYPE_CLIP) {
    return DBSUP_RIGHTS_UNAVAILABLE;
  }
  return qxadb::contained<uint32_t>(DBSUP_RIGHTS_UNAVAILABLE, [&] {
    return node->slots.clip.pfnGetRequiredUserRights(count, vector);
  });
}

QXADB_API void DBSupCallNodeDestroy(void *id) {
  DBSupLoadedNode *node = asNode(id);
  if (node != nullptr && node->type == DBSUP_NODE_TYPE_CLIP) {
    qxadb::contained([&] { node->slots.clip.pfnDestroyCLIP(); });
  }
}

// The registry's walk holds the lock over all of it and keeps its place
// through what a destroy changes; a destroy that throws is contained and
// the walk goes on; a thread's cancellation unwinds through, releasing the
// lock.
QXADB_API void DBSupCallNodeDestroyAll(void) { qxadb::registry::forEach(DBSupCallNodeDestroy); }

}  // extern "C"
