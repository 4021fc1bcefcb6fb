// Checks of a program before the framework runs it with the host's rights
// (the helper of isolated plugins): a program that others could replace
// would run their code as the host's user, root in a management service.
#pragma once

#include <string>

#include "trusted_path.h"

namespace qxacs::program_file {

// The absolute `path` walked and opened under the rules of trusted_path (a
// regular file; it, the directory that really holds it and every link on
// the way obey the owner and mode rules), and every directory above that
// one, up to the root, judged as a holder too. kUsable leaves the
// descriptor open: the program is to be run through it, never by its path.
trusted_path::Opened open(const std::string &path);

}  // namespace qxacs::program_file
