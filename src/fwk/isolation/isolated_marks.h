// Isolated plugins: the marks and settings of the provider file.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace qxacs::isolation {

inline constexpr std::chrono::milliseconds kDefaultDeadline{30000};

// "foo" for "libfoo.so"; empty for any other form.
std::string pluginNameOf(std::string_view fileName);

struct Settings {
  std::chrono::milliseconds deadline = kDefaultDeadline;
  std::string user;
};

Settings settingsOf(const std::string &name, std::string_view configDir);

}  // namespace qxacs::isolation
