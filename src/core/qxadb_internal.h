// What the library shares with the front end and the fuzzers, compiled
// into them from the same sources (the object library qxadb_rules): the
// names it builds and looks up with their cut, and the entry points of
// each kind. Nothing else of src/ is theirs to include.
#pragma once

#include "entry_points.h"
#include "names.h"
