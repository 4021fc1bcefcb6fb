/*
 * Compares and tests names byte by byte against fixed ASCII ranges, with no state kept; leadsTo
 * joins the case-blind comparison to the name test.
 */
#include "plugin_names.h"

#include <algorithm>

namespace qxacs::names {

bool isLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isPluginName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), isLetterOrDigit);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameButCase(std::string_view a, std::string_view b) {
  // Both ends are given, so names of different lengths never match.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lower(x) == lower(y); });
}

std::string pluginOfFile(std::string_view fileName) {
  constexpr std::string_view kPrefix = "lib";
  constexpr std::string_view kSuffix = ".so";
  // "lib.so" has 6 characters, no more than 3 + 3, so it yields empty.
  if (fileName.size() <= kPrefix.size() + kSuffix.size() || !fileName.starts_with(kPrefix) ||
      !fileName.ends_with(kSuffix)) {
    return {};
  }
  // The middle keeps its case and is not tested: "libfoo-bar.so" gives "foo-bar".
  return std::string(
      fileName.substr(kPrefix.size(), fileName.size() - kPrefix.size() - kSuffix.size()));
}

bool leadsTo(std::string_view name, std::string_view plugin) {
  return sameButCase(name, plugin) && isPluginName(name);
}

}  // namespace qxacs::names
