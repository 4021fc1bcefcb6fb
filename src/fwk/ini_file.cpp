// INI values from files in the framework's configuration directory.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "ini_parse.h"
#include "load_trace.h"
#include "quote.h"
#include "qxacs.h"
#include "reason.h"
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

// "qxprv32.ini (/etc/qxa/qxprv32.ini)": the file as asked for and as found.
std::string subjectOf(const char *fileName, const std::string &path) {
  return std::string(fileName) + " (" + path + ")";
}

// Why there was no regular file to read, told after the fact: only a
// failed read pays for the look.
void unreadable(const char *fileName, const std::string &path) {
  struct stat st {};
  const std::string subject = subjectOf(fileName, path);
  if (stat(path.c_str(), &st) != 0) {
    const int error = errno;
    qxacs::reason::fail("%s: cannot open: %s", subject.c_str(), std::strerror(error));
  } else if (!S_ISREG(st.st_mode)) {
    qxacs::reason::fail("%s: not a regular file", subject.c_str());
  } else {
    qxacs::reason::fail("%s: cannot read", subject.c_str());
  }
}

// Why the key was not found in a file that was read.
void notFound(const char *fileName, const std::string &path, std::string_view text,
              const char *section, const char *key) {
  bool hasSection = false;
  for (const std::string_view name : qxacs::ini::sectionNames(text)) {
    hasSection = hasSection || name == section;
  }
  const std::string subject = subjectOf(fileName, path);
  const std::string shownSection = qxacs::escaped(section);
  if (hasSection) {
    qxacs::reason::fail("%s: section [%s] has no key %s", subject.c_str(), shownSection.c_str(),
                        qxacs::quoted(key).c_str());
  } else {
    qxacs::reason::fail("%s: no section [%s]", subject.c_str(), shownSection.c_str());
  }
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
    qxacs::reason::fail("%s: read refused (injected fault)", fileName != nullptr ? fileName : "");
    return FWK_INI_NOT_FOUND;
  }
  if (section == nullptr || key == nullptr || valueType != FWK_INI_VALUE_STRING ||
      fileLocation != FWK_INI_CONFIG_DIR || !isBareFileName(fileName)) {
    qxacs::reason::fail("%s: not a bare file name, or a section, key, type or place missing",
                        qxacs::quoted(fileName != nullptr ? fileName : "").c_str());
    return FWK_INI_BAD_ARGUMENT;
  }
  const std::string path = qxacs::configDir() + '/' + fileName;
  const auto text = qxacs::readRegularFile(path);
  if (!text) {
    unreadable(fileName, path);
  }
  std::optional<std::string_view> value;
  if (text) {
    value = qxacs::ini::findValue(text->view(), section, key);
    if (!value) {
      notFound(fileName, path, text->view(), section, key);
    }
  }
  if (value) {
    storeValue(*value, buffer, size);
    if (qxacs::trace::on()) {
      qxacs::trace::line(qxacs::trace::Status::Ok, "%s: section [%s] has the key %s",
                         subjectOf(fileName, path).c_str(), qxacs::escaped(section).c_str(),
                         qxacs::quoted(key).c_str());
    }
    return FWK_INI_FOUND;
  }
  if (defaultValue != nullptr) {
    storeValue(std::string_view(defaultValue, strnlen(defaultValue, defaultSize)), buffer, size);
  }
  return text ? FWK_INI_NOT_FOUND : FWK_INI_NO_FILE;
}

}  // extern "C"
