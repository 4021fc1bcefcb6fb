// The calling thread's reason: one line saying what failed, on what, and
// why, recorded by each framework function when it fails. Each record is
// also a line of the load trace.
#pragma once

namespace qxacs::reason {

// Records the reason; a FAIL line of the trace.
void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Records the reason of a step that answered no without failing a load
// by itself (a missing export); a "--" line of the trace.
void answeredNo(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qxacs::reason
