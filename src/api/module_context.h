// Runs a call under the module's export context, captured at attach, and
// puts the caller's context back before returning, on every path.
#pragma once

#include "qxadb.h"

namespace qxadb {

// The module's context for a scope; the caller's comes back when the
// scope ends, also when a thread's cancellation unwinds through it.
class ModuleContext {
 public:
  ModuleContext() { FWKSetExportContext(&save_, &origECI); }
  ~ModuleContext() { FWKResetExportContext(&save_); }
  ModuleContext(const ModuleContext &) = delete;
  ModuleContext &operator=(const ModuleContext &) = delete;

 private:
  FWKExportContext save_;
};

template <class Call>
auto inModuleContext(Call &&call) {
  const ModuleContext scope;
  return call();
}

}  // namespace qxadb
