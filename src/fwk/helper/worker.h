// The process of the helper that runs the plugin.
#pragma once

namespace qxacs::isolation {

// Loads the plugin at `path`, which must still be the file of kPluginFd,
// and serves kCallFd until it ends; the process's exit status.
int runWorker(const char *path);

}  // namespace qxacs::isolation
