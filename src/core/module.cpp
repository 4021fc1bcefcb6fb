// The library's process-wide state, created when the dynamic loader loads
// the library and torn down when it unloads it.
#include "qxadb.h"
#include "registry.h"

extern "C" {

QXADB_API FWKContextLock pContextLock = nullptr;
QXADB_API FWKExportContext origECI = nullptr;

QXADB_API booln DBSupAttach(void) {
  pContextLock = FWKAllocContextLock();
  if (pContextLock == nullptr) {
    return 0;
  }
  if (!qxadb::registry::create()) {
    // Leave neither global holding a released object.
    FWKFreeContextLock(pContextLock);
    pContextLock = nullptr;
    return 0;
  }
  return 1;
}

QXADB_API void DBSupDetach(void) {
  DBSupNodeUnloadAll();
  qxadb::registry::destroy();
  FWKFreeContextLock(pContextLock);
  pContextLock = nullptr;
}

QXADB_API booln ModuleAttach(void) {
  // Captured first, whatever becomes of the attach.
  FWKGetExportContext(&origECI);
  return DBSupAttach() != 0 ? 1 : 0;
}

QXADB_API booln ModuleDetach(void) {
  DBSupDetach();
  return 1;
}

}  // extern "C"

namespace {
// The library's one constructor and one destructor. A failed attach is
// silent: the library stays loaded without a registry.
__attribute__((constructor)) void onLoad() { (void)ModuleAttach(); }
__attribute__((destructor)) void onUnload() { (void)ModuleDetach(); }
}  // namespace
