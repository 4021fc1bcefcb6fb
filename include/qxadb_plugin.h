/*
 * qxadb_plugin.h - the plugin kit: what a plugin of the plugin layer
 * exports. A plugin is lib<name>.so (name: lower-case ASCII letters and
 * digits) exporting unmangled entry points named after it.
 *
 * Plugin kind (loaded through QXDBPluginGetIDByName): at least one of
 * <name>_sendCmd / <name>_sendCmdW and at least one of <name>_freeData /
 * <name>_freeDataW.
 *
 * CLI-plugin kind (DBSupLoadNodeByName with DBSUP_NODE_TYPE_CLIP): all of
 * <name>_sendRequest, <name>_freeResponse, <name>_getRequiredUserRights and
 * <name>_destroyCLIP.
 *
 * Rules: the count is always 1 or more and the vector never NULL; the
 * strings are "key=value". The library never reads, copies or changes a
 * vector or a response. A response stays the plugin's memory until the
 * host hands it back, once, to the free entry point of the same group,
 * which may receive NULL. Entry points may be called from several threads
 * at once. Compiles as C11 and as C++.
 *
 * Calling back: a plugin library's constructors and destructors (C++ static
 * objects, __attribute__((constructor)) and ((destructor)) functions) must
 * not call into the plugin layer. They run inside the dynamic loader, whose
 * lock is held while the registry lock may be wanted, or held, by another
 * thread: a load or an unload there can wait for ever. <name>_destroyCLIP
 * runs while the registry lock is held; it may look nodes up, unlink them
 * or release other nodes, but should not load plugins, which takes the
 * dynamic loader's lock under the registry lock. An entry point should
 * return rather than throw: the library contains what escapes (the call
 * fails with NULL, 7 or nothing) but the plugin's own state is its affair.
 *
 * With QXA_PLUGIN_NAME defined to the plugin's name (qxadb_add_plugin does
 * this; without CMake, -DQXA_PLUGIN_NAME=<name>), QXA_ENTRY(sendCmd) spells
 * the export <name>_sendCmd. Without it, QXA_ENTRY stops the build.
 */
#ifndef QXADB_PLUGIN_H
#define QXADB_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
#define QXA_PLUGIN_EXTERN extern "C"
#else
#define QXA_PLUGIN_EXTERN
#endif

/* Marks an entry point for export. */
#define QXA_PLUGIN_EXPORT QXA_PLUGIN_EXTERN __attribute__((visibility("default")))

#define QXA_PLUGIN_CAT_(a, b) a##_##b
#define QXA_PLUGIN_CAT(a, b) QXA_PLUGIN_CAT_(a, b)
#ifdef QXA_PLUGIN_NAME
#define QXA_ENTRY(entry) QXA_PLUGIN_CAT(QXA_PLUGIN_NAME, entry)
#else
/* Without the name an entry point would be exported as
 * QXA_PLUGIN_NAME_sendCmd, which no loader looks for. */
#define QXA_ENTRY(entry)                    \
  QXA_PLUGIN_CAT(qxa_unnamed_plugin, entry) \
  _Pragma("GCC error \"QXA_ENTRY: compile with -DQXA_PLUGIN_NAME=<the plugin's name>\"")
#endif

/* The 16-bit UTF-16 units of the wide entry points, 0-terminated. */
typedef uint16_t qxa_wchar;

/* Entry-point signatures, for QXA_ENTRY(...) definitions:
 *
 *   QXA_PLUGIN_EXPORT char *QXA_ENTRY(sendCmd)(int32_t count, char **vector);
 *   QXA_PLUGIN_EXPORT void QXA_ENTRY(freeData)(char *response);
 *   QXA_PLUGIN_EXPORT qxa_wchar *QXA_ENTRY(sendCmdW)(int32_t count, qxa_wchar **vector);
 *   QXA_PLUGIN_EXPORT void QXA_ENTRY(freeDataW)(qxa_wchar *response);
 *
 *   QXA_PLUGIN_EXPORT char *QXA_ENTRY(sendRequest)(int32_t count, char **vector);
 *   QXA_PLUGIN_EXPORT void QXA_ENTRY(freeResponse)(char *response);
 *   QXA_PLUGIN_EXPORT uint32_t QXA_ENTRY(getRequiredUserRights)(int32_t count, char **vector);
 *   QXA_PLUGIN_EXPORT void QXA_ENTRY(destroyCLIP)(void);
 */
typedef char *(*qxa_send_cmd_fn)(int32_t count, char **vector);
typedef void (*qxa_free_data_fn)(char *response);
typedef qxa_wchar *(*qxa_send_cmd_w_fn)(int32_t count, qxa_wchar **vector);
typedef void (*qxa_free_data_w_fn)(qxa_wchar *response);
typedef uint32_t (*qxa_get_required_user_rights_fn)(int32_t count, char **vector);
typedef void (*qxa_destroy_clip_fn)(void);

#endif /* QXADB_PLUGIN_H */
