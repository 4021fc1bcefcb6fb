#include "settings.h"

#include <cstdlib>
#include <mutex>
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

const char *setting(const char *name) { return secure_getenv(name); }

std::vector<std::string_view> splitList(std::string_view list) {
  std::vector<std::string_view> items;
  while (true) {
    const size_t colon = list.find(':');
    items.push_back(list.substr(0, colon));
    if (colon == std::string_view::npos) {
      return items;
    }
    list.remove_prefix(colon + 1);
  }
}

std::string_view configDir() {
  const char *dir = setting(kConfigDirVariable);
  return dir != nullptr && isAbsolute(dir) ? dir : FWKGetInstallConfigDir();
}

namespace {
// The entries of QXA_PLUGIN_PATH that are absolute (or, with !absolute,
// those that are not), in order.
std::vector<std::string> pluginPathEntries(bool absolute) {
  std::vector<std::string> entries;
  if (const char *path = setting(kPluginPathVariable)) {
    for (const std::string_view item : splitList(path)) {
      if (isAbsolute(item) == absolute) {
        entries.emplace_back(item);
      }
    }
  }
  return entries;
}
}  // namespace

std::vector<std::string> ignoredPluginPathEntries() { return pluginPathEntries(false); }

namespace {
std::vector<std::string> pluginDirsFor() {
  std::vector<std::string> dirs = pluginPathEntries(true);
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
}  // namespace

std::vector<std::string> pluginDirs() {
  // The list is made again only when the setting is not what it was for
  // the last search: the install's directories never change. Never
  // destroyed, as a host's exit handlers may load plugins too.
  struct Last {
    std::mutex mutex;
    bool known = false;
    bool set = false;
    std::string value;
    std::vector<std::string> dirs;
  };
  static auto *last = new Last;
  const char *path = setting(kPluginPathVariable);
  const std::lock_guard lock(last->mutex);
  if (!last->known || last->set != (path != nullptr) || (path != nullptr && last->value != path)) {
    last->dirs = pluginDirsFor();
    last->set = path != nullptr;
    last->value = path != nullptr ? path : "";
    last->known = true;
  }
  return last->dirs;
}

}  // namespace qxacs
