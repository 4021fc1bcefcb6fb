// The per-thread reason, like dlerror's text: kept until the thread's next
// failing framework call, meaningful only right after a call that failed.
#include "reason.h"

#include <cstdarg>
#include <cstdio>

#include "quote.h"
#include "qxacs.h"
#include "recorder_seam.h"
#include "trace_sink.h"

namespace qxacs::reason {
namespace {

// The default TLS model: the framework may be loaded with dlopen (through
// a JNI library), where initial-exec space is too scarce for a buffer.
thread_local char tReason[1024];

void record(trace::Status status, const char *format, va_list args) {
  formatPrintable(tReason, format, args);
  // An empty reason is a host clearing it before a call, not a failure.
  if (tReason[0] != '\0' && trace::on()) {
    trace::line(status, "%s", tReason);
  }
}

}  // namespace

void fail(const char *format, ...) {
  va_list args;
  va_start(args, format);
  record(trace::Status::Fail, format, args);
  va_end(args);
}

void answeredNo(const char *format, ...) {
  va_list args;
  va_start(args, format);
  record(trace::Status::No, format, args);
  va_end(args);
}

}  // namespace qxacs::reason

extern "C" {

QXACS_API const astring *FWKGetLastReason(void) {
  QXACS_NOTE(GetLastReason, nullptr, 0);
  return qxacs::reason::tReason;
}

QXACS_API void FWKSetLastReason(const astring *format, ...) {
  va_list args;
  va_start(args, format);
  qxacs::reason::record(qxacs::trace::Status::Fail, format != nullptr ? format : "", args);
  va_end(args);
  QXACS_NOTE(SetLastReason, qxacs::reason::tReason, 0);
}

}  // extern "C"
