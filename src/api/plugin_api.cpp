// The QXDBPlugin interface: each function runs its DBSup counterpart
// under the module's export context and adds nothing else.
#include "export_context.h"
#include "qxadb.h"

using qxadb::inModuleContext;

extern "C" {

QXADB_API booln QXDBPluginInstalledByName(const astring *name) {
  return inModuleContext([&] { return DBSupPluginInstalledByName(name); });
}

QXADB_API booln QXDBPluginInstalledByPrefix(const astring *prefix) {
  return inModuleContext([&] { return DBSupPluginInstalledByPrefix(prefix); });
}

QXADB_API void *QXDBPluginGetIDByName(const astring *name) {
  return inModuleContext([&] { return DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, name); });
}

QXADB_API void *QXDBPluginGetIDByPrefix(const astring *prefix) {
  return inModuleContext([&] { return DBSupLoadNodeByPrefix(DBSUP_NODE_TYPE_PLUGIN, prefix); });
}

QXADB_API astring *QXDBPluginSendCmd(void *node, int32_t count, astring **vector) {
  return inModuleContext([&] { return DBSupCallNodeSend(node, count, vector); });
}

QXADB_API ustring *QXDBPluginSendCmdW(void *node, int32_t count, ustring **vector) {
  return inModuleContext([&] { return DBSupCallNodeSendW(node, count, vector); });
}

QXADB_API void QXDBPluginFreeData(void *node, astring *response) {
  inModuleContext([&] { DBSupCallNodeFree(node, response); });
}

QXADB_API void QXDBPluginFreeDataW(void *node, ustring *response) {
  inModuleContext([&] { DBSupCallNodeFreeW(node, response); });
}

}  // extern "C"
