// The files group: the walk by descriptors under the owner and mode rules,
// whole regular files, plugin-file and helper-program checks, the owning
// descriptor and the identity of a file. The one header of this group that others include.
#pragma once

#include "descriptor.h"     // IWYU pragma: export
#include "file_identity.h"  // IWYU pragma: export
#include "file_verdict.h"   // IWYU pragma: export
#include "plugin_file.h"    // IWYU pragma: export
#include "program_file.h"   // IWYU pragma: export
#include "regular_file.h"   // IWYU pragma: export
#include "trusted_path.h"   // IWYU pragma: export
