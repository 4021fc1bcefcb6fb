/*
 * qxacs.h - common services of the management framework (libqxacs.so.1).
 *
 * Memory, context locks, doubly-linked lists, plugin library loading,
 * INI values, the per-thread export context and a few string functions.
 * Every function is safe to call from any thread. Compiles as C11 and C++.
 */
#ifndef QXACS_H
#define QXACS_H

#include <stddef.h>
#include <stdint.h>

#if defined(QXACS_BUILDING)
#define QXACS_API __attribute__((visibility("default")))
#else
#define QXACS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The framework's 8-bit string (NUL-terminated) and 16-bit UTF-16 string. */
typedef char astring;
typedef uint16_t ustring;
/* 16-bit boolean: 1 true, 0 false. */
typedef uint16_t booln;

/* ---- memory ---------------------------------------------------------- */

/* A block of at least `size` bytes, not cleared, or NULL (with the
 * thread's reason, as for every failure below: see FWKGetLastReason). */
QXACS_API void *FWKAllocMem(size_t size);
/* Releases a block of FWKAllocMem; NULL is ignored. */
QXACS_API void FWKFreeMem(void *block);

/* ---- context locks --------------------------------------------------- */

/* A recursive mutex: the thread that holds it may take it again. Every
 * lock call given a NULL handle does nothing. */
typedef struct FWKContextLockRec *FWKContextLock;

QXACS_API FWKContextLock FWKAllocContextLock(void);
QXACS_API void FWKLockContext(FWKContextLock lock);
QXACS_API void FWKUnLockContext(FWKContextLock lock);
QXACS_API void FWKFreeContextLock(FWKContextLock lock);

/* ---- doubly-linked lists --------------------------------------------- */

/* The field order is part of the interface: callers walk lists from
 * pHead (the list's second field) along pNext (an entry's first field)
 * and read pData (an entry's third field). */
typedef struct FWKDLListEntry {
  struct FWKDLListEntry *pNext;
  struct FWKDLListEntry *pPrev;
  void *pData;
} FWKDLListEntry;

typedef struct FWKDLList {
  FWKDLListEntry *pTail;
  FWKDLListEntry *pHead;
  size_t count;
} FWKDLList;

/* An empty list, or NULL. */
QXACS_API FWKDLList *FWKDLListAlloc(void);
/* Frees a list; its entries must have been removed before. */
QXACS_API void FWKDLListFree(FWKDLList *list);
/* An unlinked entry with pData set to `data`, or NULL. */
QXACS_API FWKDLListEntry *FWKDLListEntryAlloc(void *data);
QXACS_API void FWKDLListEntryFree(FWKDLListEntry *entry);
QXACS_API void FWKDLListInsertEntryAtTail(FWKDLList *list, FWKDLListEntry *entry);
/* The first entry, unlinked, or NULL when the list is empty. */
QXACS_API FWKDLListEntry *FWKDLListRemoveEntryAtHead(FWKDLList *list);
/* Unlinks the entry and frees it; pData is left alone. */
QXACS_API void FWKDLListDeleteEntry(FWKDLList *list, FWKDLListEntry *entry);

/* ---- plugin libraries ------------------------------------------------ */

/* The framework's record of one loaded plugin library: the loader's
 * handle and the number of entry points linked through it. */
typedef struct FWKLibHandle {
  void *pHandle;
  uintptr_t linkCount;
} FWKLibHandle;

/* Loads the plugin library `fileName` (a bare file name such as
 * "libfoo.so"; a name holding '/' is refused) with every symbol bound at
 * load and local scope. Looks in each absolute directory of the setting
 * QXA_PLUGIN_PATH (colon-separated), then in the install's plugin
 * directory, then through the dynamic loader's own search of the bare
 * name. The first directory holding the file decides; a symbolic link
 * there that loops or leads to nothing holds it too, and is refused; a
 * directory that cannot be looked at (out of descriptors or memory) fails
 * the load, as nothing is known of it.
 *
 * A file found in those directories is walked to one component at a time
 * and opened once; a symbolic link on the way is followed only where the
 * directory holding it belongs to root or this process's effective user
 * and is writable by neither group nor others (or is sticky, and then the
 * link itself belongs to root or that user); at most 40 links. The file
 * must be a regular ELF shared object of this process's kind, whole, and
 * the file and the directory that really holds it must belong to root or
 * that user and be writable by neither group nor others (the directory
 * may be sticky instead, and then the file has one hard link only). The
 * dynamic loader then maps that very file,
 * through a descriptor of that directory (/proc/self/fd/N/NAME; without
 * /proc the load fails and says so): nothing renamed, swapped or
 * repointed after the check is loaded instead. The plugin's $ORIGIN is
 * the directory that really holds it. A descriptor stays open for as long
 * as its library is mapped.
 *
 * The dynamic loader's own search of the bare name (LD_LIBRARY_PATH, its
 * cache, the system directories) is not checked: the file is known only
 * once it is mapped, and those directories are the loader's, trusted as
 * for every library the host itself depends on.
 *
 * 0 when loaded; otherwise the reason names the directories searched,
 * says why a file found was refused (and what refused it, when that is a
 * directory or a link on the way), or gives the dynamic loader's own text
 * for a file that did not load, naming the checked path. */
QXACS_API int FWKLibLoad(FWKLibHandle *library, const astring *fileName);
/* The address of the export, or NULL; the reason then holds the dynamic
 * loader's text, also when the caller could do without the export. */
QXACS_API void *FWKLibLinkToExportFN(FWKLibHandle *library, const astring *exportName);
/* Undoes one link made with the same name. 0 when a link was undone. */
QXACS_API int FWKLibUnLinkFromExportFN(FWKLibHandle *library, const astring *exportName);
/* Unloads the library and clears the record. */
QXACS_API void FWKLibUnLoad(FWKLibHandle *library);

/* ---- INI values ------------------------------------------------------ */

/* Value types (third argument). */
#define FWK_INI_VALUE_STRING 1
/* Places of the file (ninth argument): the framework configuration
 * directory, QXA_CONFIG_DIR when set, else the install's <sysconfdir>/qxa. */
#define FWK_INI_CONFIG_DIR 1
/* The framework's provider file in that directory: the plugins installed
 * and, with this framework, those isolated. */
#define FWK_PROVIDER_INI_FILE "qxprv32.ini"

/* Results. */
#define FWK_INI_FOUND 0
#define FWK_INI_NOT_FOUND 1
#define FWK_INI_NO_FILE 2
#define FWK_INI_BAD_ARGUMENT 3

/* Reads the value of `key` in `[section]` of the INI file `fileName`
 * (a bare file name; '/' or ".." is refused). Names compare exactly,
 * case included. *size holds the buffer's size on entry and the value's
 * full length on return; a longer value is cut and terminated and still
 * counts as found. When not found and `defaultValue` is given, that is
 * copied (cut likewise) and the result is still FWK_INI_NOT_FOUND.
 *
 * A name "<stem>.ini" reads together with its drop-in directory
 * "<stem>.d" beside it: the file, then each "*.ini" in the directory in
 * the byte order of the names (names beginning with '.' and anything but
 * regular files passed over), as one file; for a key, the first file whose
 * section holds it answers. The directory alone, even empty, is a
 * configuration (FWK_INI_NOT_FOUND for what it lacks); neither file nor
 * directory is FWK_INI_NO_FILE. Each file and directory is opened under
 * the owner and mode rules of plugin files (root's or the process's
 * effective user's, writable by neither group nor others, a directory
 * unless sticky, each link on the way in such a directory): one that
 * fails them is refused and counts as not there.
 *
 * Any result but FWK_INI_FOUND leaves a reason naming the file and its
 * path: refused (what refused it, and the bit: group or others), not
 * there, unreadable, no such section, or no such key in it. */
QXACS_API int FWKReadINIFileValue(const astring *section, const astring *key, int valueType,
                                  astring *buffer, uint32_t *size, const astring *defaultValue,
                                  uint32_t defaultSize, const astring *fileName, int fileLocation);

/* ---- export context -------------------------------------------------- */

/* One word naming the module on whose behalf a thread runs. Kept per
 * thread; a thread that never set one runs in the process's context. */
typedef void *FWKExportContext;

QXACS_API void FWKGetExportContext(FWKExportContext *current);
/* Saves the current context in *save and makes *context current. */
QXACS_API void FWKSetExportContext(FWKExportContext *save, const FWKExportContext *context);
/* Makes the context saved in *save current again. */
QXACS_API void FWKResetExportContext(const FWKExportContext *save);

/* ---- strings --------------------------------------------------------- */

/* 0 when `name` is non-empty and holds only ASCII letters and digits;
 * otherwise nonzero, and the reason quotes the name. */
QXACS_API int FWKIsASCIIAlphaNumeric(const astring *name);
/* Number of 16-bit units before the 0 unit. */
QXACS_API size_t FWKUniStrlen(const ustring *text);
/* Lower-cases the ASCII letters of `text` in place; returns `text`. */
QXACS_API astring *strlwr(astring *text);

/* ---- the install ----------------------------------------------------- */

/* The version of the project this library was built from ("4.0.0"). */
QXACS_API const astring *FWKGetVersion(void);
/* The install's configuration directory (<sysconfdir>/qxa) and plugin
 * directory (<libdir>/qxa/plugins), absolute. Found from where this
 * library lies, through paths fixed at build time, so a tree installed
 * under any prefix, or moved, finds its own files; an absolute sysconfdir
 * (/etc for the prefix /usr) stays as it is. These are the defaults that
 * QXA_CONFIG_DIR replaces and that QXA_PLUGIN_PATH comes before. */
QXACS_API const astring *FWKGetInstallConfigDir(void);
QXACS_API const astring *FWKGetInstallPluginDir(void);

/* ---- reasons and the load trace --------------------------------------- */

/* Why the calling thread's last failed framework call failed: one line
 * saying what failed, on what, and why, such as
 *   libfoo.so: not found in /usr/lib/qxa/plugins, nor by the dynamic loader's search
 *   qxprv32.ini (/etc/qxa/qxprv32.ini): section [foo] has no key "app"
 * The dynamic loader's own text is given where it gave one. Like errno,
 * the text means something only right after a call that failed: a call
 * that succeeds may leave behind the text of a step inside it that
 * answered no (a missing optional export), and no call clears it. "" before
 * the thread's first failure. The text belongs to the thread and stays as
 * it is until the thread's next failing framework call.
 *
 * The same lines, and one for every other step of a plugin load (the name
 * test, the INI file and section asked, each plugin directory searched,
 * each export linked or missing, the list entry appended), go to standard
 * error when the setting QXA_DEBUG is set to a value other than "" and
 * "0", or to the end of the file QXA_DEBUG_FILE when that is set too, an
 * absolute path of: a character device of root or the process's effective
 * user (a terminal, /dev/null), walked as a plugin file is (links only
 * where the directory holding them passes the rules); the process's own
 * descriptor (/proc/self/fd/N, /dev/fd/N,
 * /dev/stdout, /dev/stderr) of a regular file or a device, whatever its
 * mode; or a regular file, made or appended to only in a directory that
 * passes the owner and mode rules of plugin files, never through a link in
 * its last component, and only when the file passes them too. Anything
 * else (a FIFO, a refused file) leaves the trace on standard error, after a
 * line that says why. Both are read once, at the first step of the process
 * that asks for them. In the text and the trace, controls of outside text
 * (directories, the dynamic loader's words), C1 controls and bytes that
 * are not part of well-formed UTF-8 are escaped as \t, \n, \xNN. */
QXACS_API const astring *FWKGetLastReason(void);
/* Records the caller's own reason (printf-style, cut to 1023 bytes) for a
 * failure of its own that no failing framework call explains; the empty
 * text clears it before a call (no line in the load trace). */
QXACS_API void FWKSetLastReason(const astring *format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif /* QXACS_H */
