/*
 * qxadb.h - the plugin layer of the management framework (libqxadb.so.4).
 * Compiles as C11 and as C++.
 *
 * THE HOST INTERFACE
 *
 * A host (a management service, a command-line front end, the native code
 * of a Java front end) reaches plugins through eight functions. A plugin
 * is a shared library lib<name>.so found on the framework's plugin path;
 * a loaded plugin is a node, and a host holds it by its node ID, an opaque
 * pointer.
 *
 *   QXDBPluginGetIDByName(name)    the node ID of the plugin, loaded on
 *                                  first use; NULL when it does not load
 *   QXDBPluginGetIDByPrefix(name)  the same for the name's first 255
 *                                  characters
 *   QXDBPluginInstalledByName(name)    1 when the plugin is installed: loaded
 *                                  already, or MNF_BYPASS_PLUGIN_INSTALL_CHECK
 *                                  set, or its section of the provider file
 *                                  qxprv32.ini or of a drop-in file
 *                                  qxprv32.d/<any>.ini beside it holds the
 *                                  key "app" (FWKReadINIFileValue in
 *                                  qxacs.h: their order and owner and mode
 *                                  rules); else 0
 *   QXDBPluginInstalledByPrefix(name)  the same for the first 255 characters
 *   QXDBPluginSendCmd(id, count, vector)   the plugin's response to `count`
 *                                  8-bit key=value strings; NULL for a NULL
 *                                  ID, a count of 0 or less, a NULL vector, a
 *                                  plugin without an 8-bit send, or no answer
 *   QXDBPluginSendCmdW(id, count, vector)  the same with 16-bit strings
 *   QXDBPluginFreeData(id, response)   hands an 8-bit response back, once,
 *                                  with the ID it came from
 *   QXDBPluginFreeDataW(id, response)  the same for a 16-bit response
 *
 * and QXDBCheckModularChassis(), 1 when the plugin hwsrc reports a modular
 * (multi-system) chassis.
 *
 * Threads: each function is safe to call from any thread, at any time
 * between the library's load and its unload; sends to one node may run in
 * several threads at once (the plugin must allow it).
 *
 * Node IDs stay valid until the library detaches (is unloaded): a loaded
 * plugin is never unloaded before.
 *
 * Names are looked up as given and compared exactly with the lower-case
 * names of the loaded plugins, so a name with upper-case letters misses the
 * lookup and loads a further node on every call: pass lower-case names.
 * Two threads that ask at once for a plugin not yet loaded may each get a
 * node of its own; both stay valid, and later lookups return the first.
 *
 * Why a call failed: the functions answer NULL or 0 and nothing more, but
 * right after a call that failed FWKGetLastReason() (qxacs.h) gives this
 * thread's reason, one line saying what failed, on what, and why:
 *
 *   void *id = QXDBPluginGetIDByName("foo");
 *   if (id == NULL) fprintf(stderr, "foo: %s\n", FWKGetLastReason());
 *
 * Like errno, it means nothing after a call that succeeded. With the
 * setting QXA_DEBUG=1 the framework traces each step of every load on
 * standard error (or into the file QXA_DEBUG_FILE); `qxadb doctor NAME`
 * shows the same steps for one name.
 *
 * The internals that modules of the framework use (the node record, the
 * registry and its globals, the DBSup functions) follow the host interface
 * under their own heading.
 */
#ifndef QXADB_H
#define QXADB_H

#include <stddef.h>
#include <stdint.h>

#include "qxacs.h"

#if defined(QXADB_BUILDING)
#define QXADB_API __attribute__((visibility("default")))
/* The library's own references bind to its own definitions. */
#define QXADB_GLOBAL extern __attribute__((visibility("default")))
#else
#define QXADB_API
/* Weak, so that a client reaches the library's instance through its GOT
 * instead of a copy relocation in a position-independent executable,
 * which would leave the client reading a private copy that stays NULL. */
#define QXADB_GLOBAL extern __attribute__((weak))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ==== the host interface ============================================== */

/* Each runs its DBSup counterpart under the module's export context and
 * restores the caller's context before it returns. */
QXADB_API booln QXDBPluginInstalledByName(const astring *name);
QXADB_API booln QXDBPluginInstalledByPrefix(const astring *prefix);
QXADB_API void *QXDBPluginGetIDByName(const astring *name);
QXADB_API void *QXDBPluginGetIDByPrefix(const astring *prefix);
QXADB_API astring *QXDBPluginSendCmd(void *node, int32_t count, astring **vector);
QXADB_API ustring *QXDBPluginSendCmdW(void *node, int32_t count, ustring **vector);
QXADB_API void QXDBPluginFreeData(void *node, astring *response);
QXADB_API void QXDBPluginFreeDataW(void *node, ustring *response);

/* 1 when the plugin hwsrc reports chassis type 25 (multi-system), else 0.
 * The plugin's response is neither changed nor kept. */
QXADB_API booln QXDBCheckModularChassis(void);

/* ==== internals for modules of the framework =========================== */

/* ---- node kinds, flag, operation codes ------------------------------- */

#define DBSUP_NODE_TYPE_PLUGIN 0 /* data plugin: sendCmd/freeData (8-bit and wide) */
#define DBSUP_NODE_TYPE_CLIP 1   /* command-line-interface plugin */

#define DBSUP_NODE_FLAG_DEBUGXML 0x1u /* the last 8-bit response came from the debug hook */

#define DBSUP_LN_FIND_BY_NAME 21
#define DBSUP_LN_FIND_BY_NODEID 22
#define DBSUP_LN_DELETE_BY_NODEID 23

/* Rights answer when a CLI plugin cannot be asked. */
#define DBSUP_RIGHTS_UNAVAILABLE 7

/* ---- plugin entry points --------------------------------------------- */

typedef astring *(*DBSupSendCmdFn)(int32_t count, astring **vector);
typedef void (*DBSupFreeDataFn)(astring *response);
typedef ustring *(*DBSupSendCmdWFn)(int32_t count, ustring **vector);
typedef void (*DBSupFreeDataWFn)(ustring *response);
typedef astring *(*DBSupSendRequestFn)(int32_t count, astring **vector);
typedef void (*DBSupFreeResponseFn)(astring *response);
typedef uint32_t (*DBSupGetRequiredUserRightsFn)(int32_t count, astring **vector);
typedef void (*DBSupDestroyCLIPFn)(void);

/* ---- the node record ------------------------------------------------- */

/* Slots of a plugin-kind node: the 8-bit group, then the wide group. */
typedef struct DBSupPluginSlots {
  DBSupSendCmdFn pfnSendCmd;
  DBSupFreeDataFn pfnFreeData;
  astring *pszSendCmdName;
  astring *pszFreeDataName;
  DBSupSendCmdWFn pfnSendCmdW;
  DBSupFreeDataWFn pfnFreeDataW;
  astring *pszSendCmdWName;
  astring *pszFreeDataWName;
} DBSupPluginSlots;

/* Slots of a CLI-plugin node: the four entry points, then the names. */
typedef struct DBSupCLIPSlots {
  DBSupGetRequiredUserRightsFn pfnGetRequiredUserRights;
  DBSupSendRequestFn pfnSendRequest;
  DBSupFreeResponseFn pfnFreeResponse;
  DBSupDestroyCLIPFn pfnDestroyCLIP;
  astring *pszSendRequestName;
  astring *pszFreeResponseName;
  astring *pszGetRequiredUserRightsName;
  astring *pszDestroyCLIPName;
} DBSupCLIPSlots;

#define DBSUP_NODE_SLOT_COUNT 8

/* One loaded plugin. Its address is the node ID. `type` alone says which
 * view of the eight slots applies; `raw` is the kind-independent view. */
typedef struct DBSupLoadedNode {
  int32_t type;
  uint32_t flags;
  astring *name;
  union {
    DBSupPluginSlots plugin;
    DBSupCLIPSlots clip;
    void *raw[DBSUP_NODE_SLOT_COUNT];
  } slots;
  FWKLibHandle library;
} DBSupLoadedNode;

/* The record's layout is part of the ABI, for 32- and 64-bit builds. */
#define QXADB_WORD ((size_t)sizeof(void *))
#if defined(__cplusplus)
#define QXADB_STATIC_ASSERT static_assert
#else
#define QXADB_STATIC_ASSERT _Static_assert
#endif
QXADB_STATIC_ASSERT(offsetof(DBSupLoadedNode, type) == 0, "type first");
QXADB_STATIC_ASSERT(offsetof(DBSupLoadedNode, flags) == 4, "flags second");
QXADB_STATIC_ASSERT(offsetof(DBSupLoadedNode, name) == 8, "name third");
QXADB_STATIC_ASSERT(offsetof(DBSupLoadedNode, slots) == 8 + QXADB_WORD, "slots follow name");
QXADB_STATIC_ASSERT(offsetof(DBSupLoadedNode, library) == 8 + 9 * QXADB_WORD, "library last");
QXADB_STATIC_ASSERT(sizeof(DBSupLoadedNode) == 8 + 11 * QXADB_WORD, "record size");
QXADB_STATIC_ASSERT(sizeof(FWKLibHandle) == 2 * QXADB_WORD, "library record: two words");

/* ---- globals (NULL at load) ------------------------------------------ */

/* Guards pDBNDL and its entries. NULL before attach, after a failed attach
 * and after detach. */
QXADB_GLOBAL FWKContextLock pContextLock;
/* The registry of loaded nodes, in registration order. */
QXADB_GLOBAL FWKDLList *pDBNDL;
/* The export context current while the library was loaded. */
QXADB_GLOBAL FWKExportContext origECI;

/* ---- lifecycle and registry ------------------------------------------ */

/* Run by the library's constructor and destructor; callers need not. */
QXADB_API booln ModuleAttach(void);
QXADB_API booln ModuleDetach(void);
/* Creates the lock and the empty registry: 1 when both exist. */
QXADB_API booln DBSupAttach(void);
/* Releases every registered node (its library unloaded), then the
 * registry and the lock. No call may be in progress or follow. */
QXADB_API void DBSupDetach(void);

/* Finds (21, 22) or unlinks (23) the first matching node; NULL when none.
 * The key is an astring name for 21 and a node ID for 22 and 23, never
 * dereferenced for node IDs. Other codes match nothing. */
QXADB_API void *DBSupProcessLoadedNode(void *key, int32_t code);
/* The earliest-registered node whose lower-case name equals `name`. */
QXADB_API void *DBSupFindLoadedNodeByName(const astring *name);
QXADB_API void *DBSupFindLoadedNodeByNodeID(void *node);
/* Takes the node off the registry; the caller then owns it and releases
 * it with DBSupNodeUnload once no thread uses its ID. */
QXADB_API void *DBSupDeleteLoadedNodeByNodeID(void *node);
/* Releases every registered node, head first. */
QXADB_API void DBSupNodeUnloadAll(void);

/* Releases one node that is not in the registry: unlinks its entry points
 * newest first, unloads its library, frees its memory. NULL and records of
 * an unknown kind are ignored. Never calls an entry point. */
QXADB_API void DBSupNodeUnload(void *node);

/* ---- support utilities ----------------------------------------------- */

/* The debug-response hook: always NULL. */
QXADB_API astring *DBSupReadDebugXML(int32_t count, astring **vector);
/* FWKFreeMem of a block; NULL is ignored. */
QXADB_API void DBSupFree(void *block);
/* Reads up to `count` bytes from the start of the file into `buffer`
 * (not terminated); the number read, 0 when the file cannot be opened.
 * Files of 2 GiB or more count, on every width, as files that cannot be
 * opened, as the 32-bit form's stdio answers them. */
QXADB_API uint32_t DBSupFileRead(const astring *path, void *buffer, uint32_t count);
/* The file's size; 0 when it cannot be opened (a file of 2 GiB or more
 * included), -1 when it cannot be told. */
QXADB_API int32_t DBSupFileSize(const astring *path);

/* ---- installation check ---------------------------------------------- */

/* 1 when the plugin is loaded, or MNF_BYPASS_PLUGIN_INSTALL_CHECK is set,
 * or section [name] of "qxprv32.ini", read with its drop-in directory
 * qxprv32.d/, holds the key "app"; else 0. */
QXADB_API booln DBSupPluginInstalledByName(const astring *name);
/* As ...ByName for the name's first 255 characters. */
QXADB_API booln DBSupPluginInstalledByPrefix(const astring *name);

/* ---- loader ---------------------------------------------------------- */

/* A new, unregistered node of `kind` for the plugin `name`, or NULL. The
 * name must be ASCII letters and digits; a plugin-kind plugin must be
 * installed. The file "lib<name>.so" is asked for cut to 255 characters;
 * an export name "<name>_<entry>" longer than 255 characters is not looked
 * up, and its entry point stays empty as one the plugin lacks (so a name
 * of more than 245 characters loses the wide free, and from 247 on no
 * plugin-kind node loads; a CLI plugin's name holds at most 233). A failed
 * load leaves nothing behind but the thread's reason (FWKGetLastReason). */
QXADB_API void *DBSupNodeLoad(int32_t kind, const astring *name);
/* The registered node for `name`, loading and registering it on first use.
 * A registered node is returned whatever its kind. */
QXADB_API void *DBSupLoadNodeByName(int32_t kind, const astring *name);
/* As ...ByName for the name's first 255 characters. */
QXADB_API void *DBSupLoadNodeByPrefix(int32_t kind, const astring *name);

/* ---- dispatch --------------------------------------------------------- */

/* Each refuses a NULL node, a count of 0 or less and a NULL vector. A
 * response is handed back once, through the free of the same width, with
 * the same node ID. */
QXADB_API astring *DBSupCallNodeSend(void *node, int32_t count, astring **vector);
QXADB_API ustring *DBSupCallNodeSendW(void *node, int32_t count, ustring **vector);
QXADB_API void DBSupCallNodeFree(void *node, astring *response);
QXADB_API void DBSupCallNodeFreeW(void *node, ustring *response);
/* The CLI plugin's answer, or 7 when it cannot be asked. */
QXADB_API uint32_t DBSupCallNodeGetRequiredUserRights(void *node, int32_t count, astring **vector);
QXADB_API void DBSupCallNodeDestroy(void *node);
/* Calls every registered CLI plugin's destroy entry point, in registration
 * order, while holding the registry lock (which is recursive, so the
 * plugin may call back into the registry). */
QXADB_API void DBSupCallNodeDestroyAll(void);

#ifdef __cplusplus
}
#endif

#endif /* QXADB_H */
