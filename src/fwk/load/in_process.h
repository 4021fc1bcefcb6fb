// The in-process backend: the plugin library mapped into the host.
#pragma once

#include "config/settings.h"
#include "load/backend.h"

namespace qxacs::in_process {

// The first plugin file found, checked and mapped, or a bare name through
// the dynamic loader's own search; null with the thread's reason.
backend::Loaded *load(const char *fileName, const LoadSettings &settings);

}  // namespace qxacs::in_process
