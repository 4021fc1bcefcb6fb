// The QXDBPlugin interface: each function runs its DBSup counterpart
// under the module's export context and adds nothing else. The send and
// free paths run the DBSupCallNode code inline, the hot path of every host.
#include "../plugin/dispatch.h"
#include "module_context.h"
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
  return inModuleContext([&] { return qxadb::dispatch::send(node, count, vector); });
}

QXADB_API ustring *QXDBPluginSendCmdW(void *node, int32_t count, ustring **vector) {
  return inModuleContext([&] { return qxadb::dispatch::sendWide(node, count, vector); });
}

QXADB_API void QXDBPluginFreeData(void *node, astring *response) {
  inModuleContext([&] { qxadb::dispatch::release(node, response); });
}

QXADB_API void QXDBPluginFreeDataW(void *node, ustring *response) {
  inModuleContext([&] { qxadb::dispatch::releaseWide(node, response); });
}

}  // extern "C"
