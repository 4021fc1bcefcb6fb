#include "settings.h"

#include <cstdlib>
#include <string_view>

#ifndef QXACS_DEFAULT_CONFIG_DIR
#define QXACS_DEFAULT_CONFIG_DIR "/etc/qxa"
#endif
#ifndef QXACS_DEFAULT_PLUGIN_DIR
#define QXACS_DEFAULT_PLUGIN_DIR "/usr/lib/qxa/plugins"
#endif

namespace qxacs {

const char *setting(const char *name) { return secure_getenv(name); }

std::string configDir() {
  const char *dir = setting("QXA_CONFIG_DIR");
  return dir != nullptr ? std::string(dir) : std::string(QXACS_DEFAULT_CONFIG_DIR);
}

std::vector<std::string> pluginDirs() {
  std::vector<std::string> dirs;
  if (const char *path = setting("QXA_PLUGIN_PATH")) {
    std::string_view rest(path);
    while (true) {
      const size_t colon = rest.find(':');
      const std::string_view item = rest.substr(0, colon);
      // Relative entries would make the search depend on the working
      // directory; only absolute ones count.
      if (!item.empty() && item.front() == '/') {
        dirs.emplace_back(item);
      }
      if (colon == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(colon + 1);
    }
  }
  dirs.emplace_back(QXACS_DEFAULT_PLUGIN_DIR);
  return dirs;
}

}  // namespace qxacs
