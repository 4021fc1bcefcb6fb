// What the framework shares with the front end and the fuzzers, compiled
// into them from the same sources (the object library qxacs_config): the
// settings it reads and where it looks for its files, colon-separated
// lists, whole regular files, the INI syntax and the configuration files,
// which names name a plugin, how names and texts are shown, the lines of
// the load trace, and which backend filled a library record (the front
// end shows which plugins are isolated). Nothing else of src/fwk is theirs to
// include.
#pragma once

#include "config/config.h"
#include "files/files.h"
#include "load/load.h"
#include "report/report.h"
