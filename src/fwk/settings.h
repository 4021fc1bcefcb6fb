// Where the framework looks for its files. Settings come from the process
// environment through secure_getenv, so a set-user-ID host ignores them.
#pragma once

#include <string>
#include <vector>

namespace qxacs {

// The setting's value, or null when unset (or ignored in a secure host).
const char *setting(const char *name);

// QXA_CONFIG_DIR when set to an absolute directory, else the install's
// <sysconfdir>/qxa (FWKGetInstallConfigDir).
std::string configDir();

// The absolute directories of QXA_PLUGIN_PATH, in order, then the
// install's plugin directory (FWKGetInstallPluginDir).
std::vector<std::string> pluginDirs();

}  // namespace qxacs
