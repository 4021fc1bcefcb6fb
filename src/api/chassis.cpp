// Whether the server sits in a modular (multi-system) chassis, as the
// hardware-data plugin reports it.
#include <cstring>
#include <string_view>

#include "../core/names.h"
#include "qxadb.h"

namespace {

constexpr std::string_view kModularTag = "<chasstype>25</chasstype>";

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive for ASCII, as a search of the lower-cased text would
// be, without writing into the plugin's memory: a response may be
// read-only or shared with other callers. `lowerNeedle` is lower case.
bool containsIgnoringCase(const char *text, std::string_view lowerNeedle) {
  const size_t length = std::strlen(text);
  for (size_t start = 0; start + lowerNeedle.size() <= length; ++start) {
    size_t i = 0;
    while (i < lowerNeedle.size() && asciiLower(text[start + i]) == lowerNeedle[i]) {
      ++i;
    }
    if (i == lowerNeedle.size()) {
      return true;
    }
  }
  return false;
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
  const bool modular = containsIgnoringCase(response, kModularTag);
  QXDBPluginFreeData(node, response);
  return modular ? 1 : 0;
}

}  // extern "C"
