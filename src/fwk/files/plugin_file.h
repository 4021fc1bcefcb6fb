// Checks of a plugin library file before the dynamic loader maps it: the
// loader trusts what it maps (a file cut short makes it touch pages past
// the end, and the process dies of SIGBUS), and the code it runs has the
// rights of the host.
#pragma once

#include <string>

#include "trusted_path.h"

namespace qxacs::plugin_file {

using Verdict = FileVerdict;
using qxacs::describe;

// The absolute `path` walked and opened under the rules of trusted_path (a
// regular file; it, the directory that really holds it and every link on
// the way obey the owner and mode rules), then its ELF header and program
// headers read through that descriptor: a shared object of this process's
// class, byte order and machine, whole. kUsable leaves the descriptor
// open; the file is to be mapped through it, never by its path again.
trusted_path::Opened open(const std::string &path);

}  // namespace qxacs::plugin_file
