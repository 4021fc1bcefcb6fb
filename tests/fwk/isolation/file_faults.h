// System-call faults on one file by name, for the framework's reads of
// its configuration files: the test program defines openat, read,
// fdopendir and readdir itself (and exports them), so that the framework
// library binds to these, which pass every call on but the one armed.
#pragma once

namespace qxatest::file_faults {

// What fails: opening the file or directory of that last component, a
// read of such a file, or the listing of such a directory.
enum class Step { kOpen, kRead, kList };

// The next `step` on a file whose last component is `name` fails with
// `error`, once.
void arm(Step step, const char *name, int error);
void disarm();

// How many calls failed since the last arm() (0 or 1).
int failed();

}  // namespace qxatest::file_faults
