// Checks of a plugin library file, made by path before the dynamic loader
// maps it: the loader trusts what it maps (a file cut short makes it touch
// pages past the end, and the process dies of SIGBUS), and the code it
// runs has the rights of the host.
#pragma once

#include <string>

namespace qxacs::plugin_file {

enum class Verdict {
  kUsable,
  kNoFile,            // nothing there: the search goes on
  kNotRegular,        // a FIFO, a device, a directory
  kNotElf,            // no ELF header, or not a shared object
  kForeign,           // another ELF class, byte order or machine than this process's
  kTruncated,         // a program header's file range lies past the end of the file
  kUntrustedOwner,    // the file or its directory belongs to neither root nor this user
  kWritableByOthers,  // the file, or its directory (not sticky), is group- or world-writable
};

// Words for a verdict, for diagnostics.
const char *describe(Verdict verdict);

// Whether `dir`/`fileName` may be handed to the dynamic loader. The file
// is looked at through one descriptor, opened without blocking; a file
// reached through a symbolic link is judged with the directory that
// really holds it as well.
Verdict check(const std::string &dir, const std::string &fileName);

}  // namespace qxacs::plugin_file
