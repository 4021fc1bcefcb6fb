// Where the framework looks for its files. Settings come from the process
// environment through secure_getenv, so a set-user-ID host ignores them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qxacs {

// The settings the framework reads.
constexpr const char *kConfigDirVariable = "QXA_CONFIG_DIR";
constexpr const char *kPluginPathVariable = "QXA_PLUGIN_PATH";
constexpr const char *kDebugVariable = "QXA_DEBUG";
constexpr const char *kDebugFileVariable = "QXA_DEBUG_FILE";
constexpr const char *kIsolateVariable = "QXA_ISOLATE";
constexpr const char *kSandboxVariable = "QXA_SANDBOX";

// The entries of a colon-separated list, empty ones included: "a::b" is
// "a", "", "b"; "" is one empty entry.
std::vector<std::string_view> splitList(std::string_view list);

// The setting's value, or null when unset (or ignored in a secure host).
const char *setting(const char *name);

// The settings a load reads, each as setting() gives it, taken from the
// environment in one pass.
struct LoadSettings {
  const char *configDir = nullptr;
  const char *pluginPath = nullptr;
  const char *isolate = nullptr;
  const char *sandbox = nullptr;
};
LoadSettings loadSettings();

// QXA_CONFIG_DIR when set to an absolute directory, else the install's
// <sysconfdir>/qxa (FWKGetInstallConfigDir); valid while the environment
// is not changed.
std::string_view configDir();
std::string_view configDir(const LoadSettings &settings);

// The absolute directories of QXA_PLUGIN_PATH, in order, then for a
// system install (prefix /usr) the local plugin directory below
// /usr/local, then the install's plugin directory (FWKGetInstallPluginDir).
// Views into the environment and the install's own strings: valid while
// the environment is not changed.
std::vector<std::string_view> pluginDirs();
std::vector<std::string_view> pluginDirs(const LoadSettings &settings);

// The entries of QXA_PLUGIN_PATH that pluginDirs() leaves out, being
// relative or empty, in order.
std::vector<std::string> ignoredPluginPathEntries();

}  // namespace qxacs
