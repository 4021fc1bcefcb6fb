// The in-process backend: the plugin library mapped into the host.
#pragma once

#include "backend.h"
#include "config/config.h"

namespace qxacs::in_process {

// The first plugin file found, checked and mapped, or a bare name through
// the dynamic loader's own search; null with the thread's reason.
backend::Loaded *load(const char *fileName, const LoadSettings &settings);

}  // namespace qxacs::in_process
