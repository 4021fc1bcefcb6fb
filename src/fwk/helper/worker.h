// The process of the helper that runs the plugin.
#pragma once

namespace qxacs::isolation {

// Loads the plugin, the entry `name` of kDirFd, which must still be the
// file of kPluginFd (`path` names it in messages), and serves kCallFd
// until it ends; the process's exit status.
int runWorker(const char *path, const char *name);

}  // namespace qxacs::isolation
