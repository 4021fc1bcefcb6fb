// INI values from files in the framework's configuration directory.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "config/config.h"
#include "qxacs.h"
#include "report/report.h"

namespace {

// A bare file name inside the configuration directory; anything that
// could lead out of it is refused.
bool isBareFileName(const char *name) {
  return name != nullptr && *name != '\0' && std::strchr(name, '/') == nullptr &&
         std::strcmp(name, "..") != 0 && std::strcmp(name, ".") != 0;
}

// "qxprv32.ini (/etc/qxa/qxprv32.ini)": the file as asked for and where.
std::string subjectOf(const char *fileName, const std::string &where) {
  return std::string(fileName) + " (" + where + ")";
}

// Files and directories that were there but not read: each a "--" line
// of the trace, as a step that answered no.
void traceRefused(const char *fileName, const qxacs::config::FileSet &set) {
  for (const auto &refused : set.refused) {
    qxacs::reason::answeredNo("%s: %s", subjectOf(fileName, refused.path).c_str(),
                              refused.why.c_str());
  }
}

// Why the key answered nothing: the first refusal, else the missing file,
// else the section or key missing from what was read.
void notFound(const char *fileName, const qxacs::config::FileSet &set, const char *section,
              const char *key) {
  if (!set.refused.empty()) {
    const auto &first = set.refused.front();
    qxacs::reason::fail("%s: %s", subjectOf(fileName, first.path).c_str(), first.why.c_str());
    return;
  }
  if (!set.there()) {
    qxacs::reason::fail("%s: cannot open: %s", subjectOf(fileName, set.mainPath).c_str(),
                        std::strerror(ENOENT));
    return;
  }
  const auto sections = qxacs::config::sectionNames(set);
  const bool hasSection = std::find(sections.begin(), sections.end(), section) != sections.end();
  const std::string subject = subjectOf(fileName, qxacs::config::whatWasRead(set));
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
  const std::string_view dir = qxacs::configDir();
  // A value found in a file read before needs no set of files, unless the
  // trace is to tell what was read.
  if (!qxacs::trace::on()) {
    if (const auto quick = qxacs::config::quickLookUp(dir, fileName, section, key);
        quick && quick->value) {
      storeValue(*quick->value, buffer, size);
      return FWK_INI_FOUND;
    }
  }
  qxacs::config::FileSet set;
  const auto found = qxacs::config::lookUp(set, dir, fileName, section, key);
  if (qxacs::trace::on()) {
    traceRefused(fileName, set);
  }
  if (found) {
    storeValue(found->value, buffer, size);
    if (qxacs::trace::on()) {
      qxacs::trace::line(qxacs::trace::Status::Ok, "%s: section [%s] has the key %s",
                         subjectOf(fileName, found->file->path).c_str(),
                         qxacs::escaped(section).c_str(), qxacs::quoted(key).c_str());
    }
    return FWK_INI_FOUND;
  }
  notFound(fileName, set, section, key);
  if (defaultValue != nullptr) {
    storeValue(std::string_view(defaultValue, strnlen(defaultValue, defaultSize)), buffer, size);
  }
  return set.there() ? FWK_INI_NOT_FOUND : FWK_INI_NO_FILE;
}

}  // extern "C"
