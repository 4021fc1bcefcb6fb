// Whether a plugin is installed: loaded, or the bypass variable set, or
// its section of the provider INI file holds the key "app".
#include <cstdlib>

#include "../core/names.h"
#include "qxadb.h"

namespace {
// The value is never read; any size would do.
constexpr uint32_t kValueBufferSize = 256;
}  // namespace

extern "C" {

QXADB_API booln DBSupPluginInstalledByName(const astring *name) {
  if (name == nullptr) {
    return 0;
  }
  if (DBSupFindLoadedNodeByName(name) != nullptr) {
    return 1;
  }
  // Present with any value, the empty one included; ignored in a
  // set-user-ID or file-capability host, whose caller chose the setting.
  if (secure_getenv(qxadb::kBypassVariable) != nullptr) {
    return 1;
  }
  // Only the key's presence counts; the value is never read.
  astring value[kValueBufferSize];
  value[0] = '\0';
  uint32_t size = kValueBufferSize;
  const int result =
      FWKReadINIFileValue(name, qxadb::kProviderKey, FWK_INI_VALUE_STRING, value, &size, nullptr, 0,
                          qxadb::kProviderFile, FWK_INI_CONFIG_DIR);
  return result == FWK_INI_FOUND ? 1 : 0;
}

QXADB_API booln DBSupPluginInstalledByPrefix(const astring *name) {
  if (name == nullptr) {
    return 0;
  }
  qxadb::NameBuffer cut;
  qxadb::formatName(cut, "%s", name);
  return DBSupPluginInstalledByName(cut);
}

}  // extern "C"
