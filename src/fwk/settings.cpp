#include "settings.h"

#include <cstdlib>
#include <string_view>

#include "qxacs.h"

namespace qxacs {

namespace {
// Relative or empty directories would make what is read depend on the
// working directory; only absolute ones count.
bool isAbsolute(std::string_view dir) { return !dir.empty() && dir.front() == '/'; }
}  // namespace

const char *setting(const char *name) { return secure_getenv(name); }

std::string configDir() {
  const char *dir = setting("QXA_CONFIG_DIR");
  return dir != nullptr && isAbsolute(dir) ? std::string(dir)
                                           : std::string(FWKGetInstallConfigDir());
}

std::vector<std::string> pluginDirs() {
  std::vector<std::string> dirs;
  if (const char *path = setting("QXA_PLUGIN_PATH")) {
    std::string_view rest(path);
    while (true) {
      const size_t colon = rest.find(':');
      const std::string_view item = rest.substr(0, colon);
      if (isAbsolute(item)) {
        dirs.emplace_back(item);
      }
      if (colon == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(colon + 1);
    }
  }
  // The framework library's own answer, also in the front end, which
  // shares this code: both search what the loaded library searches.
  dirs.emplace_back(FWKGetInstallPluginDir());
  return dirs;
}

}  // namespace qxacs
