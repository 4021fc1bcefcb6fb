// Plugin files mapped through the directory descriptor that was checked,
// never by their path again.
//
// The dynamic loader is given the name /proc/self/fd/D/NAME: D the
// descriptor of the directory that really holds the checked file, NAME
// its entry there. Its $ORIGIN is then that directory, so a plugin's
// $ORIGIN-relative dependencies resolve as they would by path. The entry
// is looked at again once the library is mapped: a file other than the
// one checked (replaced in between, which only root or this user could
// do there) is unloaded again and the load fails.
//
// The loader matches a new load against the names of what it has loaded
// before it opens anything, so such a name must never come back for
// another file while a library that answers to it stays mapped: D is
// kept open for as long as its library is mapped (for ever, for a
// library that cannot be unloaded), and a file already mapped through
// here is loaded again by its first name. Without /proc the load fails
// and says so; it never falls back to the path.
#pragma once

#include <string>

#include "files/files.h"
#include "loader_text.h"

namespace qxacs::loaded_files {

// Maps the checked `file` (kUsable, from plugin_file::open) with dlopen's
// `flags`; its descriptors then belong here. The handle, or null with the
// loader's text (naming `path`, never /proc) in *failure.
void *map(trusted_path::Opened file, const std::string &path, int flags, std::string *failure);

// dlclose of a handle from map() or from dlopen itself; the descriptors
// of a library that is gone are closed.
void unmap(void *handle);

// The file of a loaded library, for trace lines: the checked path of a
// handle from map(), else the loader's name ("?" if unknown).
std::string fileOf(void *handle);

// The loader's `text` about `handle`, with each name given to the loader
// for it replaced by the checked path.
std::string withCheckedPaths(void *handle, std::string text);

}  // namespace qxacs::loaded_files
