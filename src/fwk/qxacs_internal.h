// What the framework shares with the front end and the fuzzers, compiled
// into them from the same sources (the object library qxacs_config): the
// settings it reads and where it looks for its files, colon-separated
// lists, whole regular files, the INI syntax and the configuration files,
// how names and texts are shown, and the lines of the load trace. Nothing else of src/fwk is
// theirs to include.
#pragma once

#include "config_files.h"
#include "ini_parse.h"
#include "quote.h"
#include "regular_file.h"
#include "settings.h"
#include "trace_line.h"
