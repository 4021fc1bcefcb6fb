// Isolated plugins: which plugins are marked, and their settings.
#include "isolated_marks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>

#include "config/config_files.h"
#include "config/ini_parse.h"
#include "config/settings.h"
#include "isolation.h"

namespace qxacs::isolation {
namespace {

using std::chrono::milliseconds;

// The provider file with its drop-in files.
config::FileSet providerFiles(std::string_view dir) { return config::read(dir, "qxprv32.ini"); }

std::optional<std::string> valueIn(const config::FileSet &files, const std::string &section,
                                   const char *key) {
  const auto found = config::find(files, section, key);
  return found ? std::optional<std::string>(found->value) : std::nullopt;
}

bool isYes(std::string_view value) {
  constexpr std::string_view kYes[] = {"1", "yes", "true", "on"};
  const auto sameLetters = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  return std::any_of(std::begin(kYes), std::end(kYes), [&](std::string_view yes) {
    return std::equal(value.begin(), value.end(), yes.begin(), yes.end(), sameLetters);
  });
}

bool listed(std::string_view list, std::string_view name) {
  constexpr std::string_view kSeparators = ", :\t";
  while (!list.empty()) {
    const size_t end = list.find_first_of(kSeparators);
    if (list.substr(0, end) == name) {
      return true;
    }
    if (end == std::string_view::npos) {
      break;
    }
    list.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::string pluginNameOf(std::string_view fileName) {
  constexpr std::string_view kPrefix = "lib";
  constexpr std::string_view kSuffix = ".so";
  if (fileName.size() <= kPrefix.size() + kSuffix.size() || !fileName.starts_with(kPrefix) ||
      !fileName.ends_with(kSuffix)) {
    return {};
  }
  return std::string(fileName.substr(kPrefix.size(), fileName.size() - 6));
}

Settings settingsOf(const std::string &name, std::string_view configDir) {
  Settings settings;
  const config::FileSet files = providerFiles(configDir);
  if (const auto deadline = valueIn(files, name, "isolated_deadline")) {
    char *end = nullptr;
    const double seconds = std::strtod(deadline->c_str(), &end);
    if (end != deadline->c_str() && *end == '\0' && std::isfinite(seconds) && seconds > 0 &&
        seconds < 1e6) {
      settings.deadline = milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
    }
  }
  if (const auto user = valueIn(files, name, "isolated_user")) {
    settings.user = *user;
  }
  return settings;
}

bool marked(const char *fileName, const LoadSettings &now) {
  const std::string name = fileName != nullptr ? pluginNameOf(fileName) : std::string();
  if (name.empty()) {
    return false;
  }
  if (now.isolate != nullptr && listed(now.isolate, name)) {
    return true;
  }
  // A file read before with no drop-in directory beside it answers alone.
  const std::string_view dir = configDir(now);
  if (const auto quick = config::quickLookUp(dir, "qxprv32.ini", name, "isolated");
      quick && quick->whole) {
    return quick->value && isYes(*quick->value);
  }
  // Any file's mark counts, whatever the files before it say.
  const config::FileSet files = providerFiles(dir);
  for (const config::File &file : files.files) {
    const auto mark = config::valueIn(file, name, "isolated");
    if (mark && isYes(*mark)) {
      return true;
    }
  }
  return false;
}

}  // namespace qxacs::isolation
