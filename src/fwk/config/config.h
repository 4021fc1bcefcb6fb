// The config group: the settings and the install's directories, the INI
// syntax, the provider and drop-in files, the files read before and the
// rule of plugin names. The
// one header of this group that others include.
#pragma once

#include "config_files.h"  // IWYU pragma: export
#include "ini_parse.h"     // IWYU pragma: export
#include "install_dirs.h"  // IWYU pragma: export
#include "plugin_names.h"  // IWYU pragma: export
#include "settings.h"      // IWYU pragma: export
