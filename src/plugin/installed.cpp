// Whether a plugin is installed: loaded, or the bypass variable set, or
// its section of the provider INI file holds the key "app".
#include <cstdio>
#include <cstdlib>

#include "qxadb.h"

namespace {
constexpr int kNameBufferSize = 256;
constexpr const char *kProviderFile = "qxprv32.ini";
constexpr const char *kBypassVariable = "MNF_BYPASS_PLUGIN_INSTALL_CHECK";
}  // namespace

extern "C" {

QXADB_API booln DBSupPluginInstalledByName(const astring *name) {
  if (name == nullptr) {
    return 0;
  }
  if (DBSupFindLoadedNodeByName(name) != nullptr) {
    return 1;
  }
  // Present with any value, the empty one included.
  if (std::getenv(kBypassVariable) != nullptr) {
    return 1;
  }
  // Only the key's presence counts; the value is never read.
  astring value[kNameBufferSize];
  value[0] = '\0';
  uint32_t size = kNameBufferSize;
  const int result =
      FWKReadINIFileValue(name, "app", 1, value, &size, nullptr, 0, kProviderFile, 1);
  return result == 0 ? 1 : 0;
}

QXADB_API booln DBSupPluginInstalledByPrefix(const astring *name) {
  if (name == nullptr) {
    return 0;
  }
  astring cut[kNameBufferSize];
  (void)std::snprintf(cut, sizeof cut, "%s", name);
  return DBSupPluginInstalledByName(cut);
}

}  // extern "C"
