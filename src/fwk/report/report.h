// The report group: the thread's reason, the load trace (its state and
// sink, and one line's format), how names and texts are shown, and the
// seam of the recording build. The one header of this group that others
// include.
#pragma once

#include "quote.h"          // IWYU pragma: export
#include "reason.h"         // IWYU pragma: export
#include "recorder_seam.h"  // IWYU pragma: export
#include "trace_line.h"     // IWYU pragma: export
#include "trace_sink.h"     // IWYU pragma: export
