// The load trace: with the setting QXA_DEBUG on, one line per framework
// step of a plugin load, on standard error or in the file QXA_DEBUG_FILE.
//
//   qxa[PID]: OK   "full": ASCII letters and digits
//   qxa[PID]: --   libfull.so: not in /usr/lib/qxa/plugins
//   qxa[PID]: FAIL libfull.so: /opt/p/libfull.so: file too short
//
// OK is a step that succeeded; FAIL one whose failure the framework
// records as the thread's reason; "--" a step that answered no without
// failing a load by itself (a directory without the file, a missing
// export) or one that undoes a step.
//
// The settings are read once, at the first step that asks; off, each
// step costs one predictable branch.
#pragma once

#include <atomic>
#include <string>

#include "trace_line.h"

namespace qxacs::trace {

// kUnknown until the settings are read.
enum : int { kUnknown, kOff, kOn };
extern std::atomic<int> gSinkState;

bool readSinkSettings();

inline bool on() {
  const int state = gSinkState.load(std::memory_order_relaxed);
  if (state == kOff) [[likely]] {
    return false;
  }
  return state == kOn || readSinkSettings();
}

// One line of the trace; call only when on().
void line(Status status, const char *format, ...) __attribute__((format(printf, 2, 3)));

#if defined(QXACS_RECORDER)
// Test control: the next step reads the settings anew.
void forgetSinkSettings();
#endif

}  // namespace qxacs::trace
