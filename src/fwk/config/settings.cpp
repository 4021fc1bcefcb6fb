#include "settings.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "qxacs.h"

namespace qxacs {

namespace {
// Empty unless the framework is built for the prefix /usr.
#ifndef QXACS_LOCAL_PLUGIN_DIR
#define QXACS_LOCAL_PLUGIN_DIR ""
#endif
constexpr const char *kLocalPluginDir = QXACS_LOCAL_PLUGIN_DIR;

// Relative or empty directories would make what is read depend on the
// working directory; only absolute ones count.
bool isAbsolute(std::string_view dir) { return !dir.empty() && dir.front() == '/'; }
}  // namespace

namespace {
// A set-user-ID or file-capability host: its caller chose the settings.
bool secureHost() {
  static const bool secure = getauxval(AT_SECURE) != 0;
  return secure;
}

// The value of `name` in the environment entry, or null.
const char *valueIn(const char *entry, std::string_view name) {
  return std::strncmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == '='
             ? entry + name.size() + 1
             : nullptr;
}
}  // namespace

const char *setting(const char *name) { return secureHost() ? nullptr : std::getenv(name); }

LoadSettings loadSettings() {
  LoadSettings settings;
  if (secureHost() || environ == nullptr) {
    return settings;
  }
  constexpr std::string_view kPrefix = "QXA_";
  struct Wanted {
    std::string_view name;
    const char *LoadSettings::*value;
  };
  static constexpr Wanted kWanted[] = {{kConfigDirVariable, &LoadSettings::configDir},
                                       {kPluginPathVariable, &LoadSettings::pluginPath},
                                       {kIsolateVariable, &LoadSettings::isolate},
                                       {kSandboxVariable, &LoadSettings::sandbox}};
  static_assert(std::string_view(kConfigDirVariable).starts_with(kPrefix) &&
                std::string_view(kPluginPathVariable).starts_with(kPrefix) &&
                std::string_view(kIsolateVariable).starts_with(kPrefix) &&
                std::string_view(kSandboxVariable).starts_with(kPrefix));
  for (char **entry = environ; *entry != nullptr; ++entry) {
    // Byte by byte, as most entries differ at the first.
    const char *e = *entry;
    if (e[0] != kPrefix[0] || e[1] != kPrefix[1] || e[2] != kPrefix[2] || e[3] != kPrefix[3]) {
      continue;
    }
    // The first entry of a name answers, as getenv's does.
    for (const Wanted &w : kWanted) {
      if (settings.*w.value == nullptr) {
        settings.*w.value = valueIn(*entry, w.name);
      }
    }
  }
  return settings;
}

namespace {
// Calls visit(entry) for each entry of a colon-separated list, empty ones
// included, with no list made.
template <class Visit>
void eachEntry(std::string_view list, Visit visit) {
  while (true) {
    const size_t colon = list.find(':');
    visit(list.substr(0, colon));
    if (colon == std::string_view::npos) {
      return;
    }
    list.remove_prefix(colon + 1);
  }
}
}  // namespace

std::vector<std::string_view> splitList(std::string_view list) {
  std::vector<std::string_view> items;
  eachEntry(list, [&](std::string_view item) { items.push_back(item); });
  return items;
}

namespace {
std::string_view configDirOf(const char *dir) {
  return dir != nullptr && isAbsolute(dir) ? dir : FWKGetInstallConfigDir();
}
}  // namespace

std::string_view configDir() { return configDirOf(setting(kConfigDirVariable)); }

std::string_view configDir(const LoadSettings &settings) { return configDirOf(settings.configDir); }

namespace {
// The entries of QXA_PLUGIN_PATH that are absolute (or, with !absolute,
// those that are not), in order.
std::vector<std::string> pluginPathEntries(const char *path, bool absolute) {
  std::vector<std::string> entries;
  if (path != nullptr) {
    eachEntry(path, [&](std::string_view item) {
      if (isAbsolute(item) == absolute) {
        entries.emplace_back(item);
      }
    });
  }
  return entries;
}
}  // namespace

std::vector<std::string> ignoredPluginPathEntries() {
  return pluginPathEntries(setting(kPluginPathVariable), false);
}

std::vector<std::string_view> pluginDirs() {
  LoadSettings settings;
  settings.pluginPath = setting(kPluginPathVariable);
  return pluginDirs(settings);
}

std::vector<std::string_view> pluginDirs(const LoadSettings &settings) {
  std::vector<std::string_view> dirs;
  dirs.reserve(4);
  if (settings.pluginPath != nullptr) {
    eachEntry(settings.pluginPath, [&](std::string_view item) {
      if (isAbsolute(item)) {
        dirs.push_back(item);
      }
    });
  }
  // A system install also searches the local plugin directory, first, as
  // the system's own search paths put /usr/local first: a plugin built
  // with the default prefix of its build lands there.
  if (kLocalPluginDir[0] != '\0') {
    dirs.emplace_back(kLocalPluginDir);
  }
  // The framework library's own answer, also in the front end, which
  // shares this code: both search what the loaded library searches.
  dirs.emplace_back(FWKGetInstallPluginDir());
  return dirs;
}

}  // namespace qxacs
