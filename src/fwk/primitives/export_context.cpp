// The export context: one word per thread. A thread that never set one
// runs in the process's own context.
#include "qxacs.h"
#include "report/report.h"

namespace {
char processContext;
// Initial-exec: the library is a start-up dependency of its users, and
// this word is read on every exported call of the framework's modules.
__attribute__((tls_model("initial-exec"))) thread_local FWKExportContext tCurrent = nullptr;

FWKExportContext current() { return tCurrent != nullptr ? tCurrent : &processContext; }
}  // namespace

extern "C" {

QXACS_API void FWKGetExportContext(FWKExportContext *out) {
  QXACS_NOTE(GetExportContext, nullptr, out);
  if (out != nullptr) {
    *out = current();
  }
}

QXACS_API void FWKSetExportContext(FWKExportContext *save, const FWKExportContext *context) {
  QXACS_NOTE(SetExportContext, nullptr, context != nullptr ? *context : nullptr);
  if (save != nullptr) {
    *save = current();
  }
  if (context != nullptr) {
    tCurrent = *context;
  }
}

QXACS_API void FWKResetExportContext(const FWKExportContext *save) {
  QXACS_NOTE(ResetExportContext, nullptr, save != nullptr ? *save : nullptr);
  if (save != nullptr) {
    tCurrent = *save;
  }
}

}  // extern "C"
