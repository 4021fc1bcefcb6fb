// The load group: the backend interface of a way of loading, the in-process
// backend, where a plugin file is found, checked and opened, and its mapping
// into this process through the checked directory. The one header of this
// group that others include.
#pragma once

#include "backend.h"        // IWYU pragma: export
#include "in_process.h"     // IWYU pragma: export
#include "loaded_files.h"   // IWYU pragma: export
#include "plugin_search.h"  // IWYU pragma: export
