// Whether the server sits in a modular (multi-system) chassis, as the
// hardware-data plugin reports it.
#include <cstring>

#include "../core/names.h"
#include "qxadb.h"

namespace {

constexpr const char *kModularTag = "<chasstype>25</chasstype>";

// Lower-cased by the framework's strlwr, in a copy: the plugin's answer
// may be read-only or shared with other callers, and is never written.
// No memory for the copy reads as no modular chassis, as any failure does.
bool isModular(const astring *response) {
  const size_t size = std::strlen(response) + 1;
  auto *copy = static_cast<astring *>(FWKAllocMem(size));
  if (copy == nullptr) {
    return false;
  }
  std::memcpy(copy, response, size);
  const bool modular = std::strstr(strlwr(copy), kModularTag) != nullptr;
  FWKFreeMem(copy);
  return modular;
}

}  // namespace

extern "C" {

QXADB_API booln QXDBCheckModularChassis(void) {
  void *node = QXDBPluginGetIDByPrefix(qxadb::kChassisPlugin);
  if (node == nullptr) {
    return 0;
  }
  char command[] = "qxacmd=getchassisprops";
  char object[] = "oid=2";
  astring *vector[] = {command, object};
  astring *response = QXDBPluginSendCmd(node, 2, vector);
  if (response == nullptr) {
    return 0;
  }
  const bool modular = isModular(response);
  QXDBPluginFreeData(node, response);
  return modular ? 1 : 0;
}

}  // extern "C"
