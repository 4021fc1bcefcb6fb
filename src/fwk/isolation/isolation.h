// Isolated plugins: a plugin library that runs in a helper process of its
// own, behind the same loader calls as one mapped into the host. What a
// mark is, what the helper gets and how faults are counted is told in
// docs/isolation.md. Every function is safe from any thread.
#pragma once

#include <optional>

#include "config/config.h"
#include "isolated_marks.h"
#include "load/load.h"

namespace qxacs::isolation {

// The isolated backend: the plugin file found and checked as the
// in-process backend finds it, and a new helper started that loads it
// through its descriptor; null with the thread's reason. `marks`: the
// settings that marksOf() gave for it.
backend::Loaded *load(const char *fileName, const LoadSettings &settings, const Settings &marks);

}  // namespace qxacs::isolation
