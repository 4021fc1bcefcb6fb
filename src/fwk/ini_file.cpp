// INI values from files in the framework's configuration directory.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "ini_parse.h"
#include "qxacs.h"
#include "regular_file.h"
#include "settings.h"
#include "trace.h"

namespace {

// A bare file name inside the configuration directory; anything that
// could lead out of it is refused.
bool isBareFileName(const char *name) {
  return name != nullptr && *name != '\0' && std::strchr(name, '/') == nullptr &&
         std::strcmp(name, "..") != 0 && std::strcmp(name, ".") != 0;
}

// Copies `value` into the caller's buffer, cut to fit and terminated.
void storeValue(std::string_view value, astring *buffer, uint32_t *size) {
  const uint32_t capacity = size != nullptr ? *size : 0;
  if (buffer != nullptr && capacity > 0) {
    const size_t n = std::min<size_t>(value.size(), capacity - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
  }
  if (size != nullptr) {
    *size = static_cast<uint32_t>(std::min<size_t>(value.size(), UINT32_MAX));
  }
}

}  // namespace

extern "C" {

QXACS_API int FWKReadINIFileValue(const astring *section, const astring *key, int valueType,
                                  astring *buffer, uint32_t *size, const astring *defaultValue,
                                  uint32_t defaultSize, const astring *fileName, int fileLocation) {
  QXACS_NOTE(ReadINIFileValue, section, 0);
  if (QXACS_FAIL(ReadINIFileValue)) {
    return FWK_INI_NOT_FOUND;
  }
  if (section == nullptr || key == nullptr || valueType != FWK_INI_VALUE_STRING ||
      fileLocation != FWK_INI_CONFIG_DIR || !isBareFileName(fileName)) {
    return FWK_INI_BAD_ARGUMENT;
  }
  const auto text = qxacs::readRegularFile(qxacs::configDir() + '/' + fileName);
  std::optional<std::string_view> value;
  if (text) {
    value = qxacs::ini::findValue(text->view(), section, key);
  }
  if (value) {
    storeValue(*value, buffer, size);
    return FWK_INI_FOUND;
  }
  if (defaultValue != nullptr) {
    storeValue(std::string_view(defaultValue, strnlen(defaultValue, defaultSize)), buffer, size);
  }
  return text ? FWK_INI_NOT_FOUND : FWK_INI_NO_FILE;
}

}  // extern "C"
