// Isolated plugins: the marks and settings of the provider files.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "sandbox_settings.h"

namespace qxacs::isolation {

inline constexpr std::chrono::milliseconds kDefaultDeadline{30000};

struct Settings {
  std::chrono::milliseconds deadline = kDefaultDeadline;
  std::string user;
  Sandbox sandbox;
};

// What the marks say of one plugin file.
struct Marks {
  bool isolated = false;
  Settings settings;
};

// The marks of the plugin library file `fileName` ("libfoo.so"), read
// from the provider files with the settings of this load, under every
// section that stands for the plugin. nullopt, with the thread's reason,
// when a file that could hold them is there but could not be read or was
// refused: a mark is never taken for missing.
std::optional<Marks> marksOf(const char *fileName, const LoadSettings &settings);

}  // namespace qxacs::isolation
