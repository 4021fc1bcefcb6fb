// Isolated plugins: which plugins are marked, and their settings.
#include "isolated_marks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "config/config.h"
#include "qxacs.h"
#include "report/report.h"

namespace qxacs::isolation {
namespace {

using std::chrono::milliseconds;

constexpr const char *kProviderFile = FWK_PROVIDER_INI_FILE;

// How the values that the files and sections give for one key make one:
// a mark counts wherever it is set, and a setting is the first found.
enum class Join { kAnyYes, kFirst };

struct Key {
  std::string_view name;
  Join join;
};

// The keys of a plugin's section that isolation reads. A new key is a
// row here and its reading in marksFrom().
enum KeyIndex : size_t {
  kIsolated,
  kDeadline,
  kUser,
  kSandbox,
  kNetwork,
  kReadable,
  kWritable,
  kCapabilities,
  kKeys
};
constexpr std::array<Key, kKeys> kKeyTable = {{
    {"isolated", Join::kAnyYes},
    {"isolated_deadline", Join::kFirst},
    {"isolated_user", Join::kFirst},
    {"isolated_sandbox", Join::kAnyYes},
    {"isolated_network", Join::kFirst},
    {"isolated_readable", Join::kFirst},
    {"isolated_writable", Join::kFirst},
    {"isolated_capabilities", Join::kFirst},
}};

bool isYes(std::string_view value) {
  constexpr std::string_view kYes[] = {"1", "yes", "true", "on"};
  return std::any_of(std::begin(kYes), std::end(kYes),
                     [&](std::string_view yes) { return names::sameButCase(value, yes); });
}

// What the files said, key by key, as views into their texts.
struct Found {
  std::array<std::optional<std::string_view>, kKeys> values;
  bool yes[kKeys] = {};
  std::array<std::string_view, kKeys> from;  // the file of the value, or of the first yes
};

// Calls `visit` with each section of `file` that stands for `plugin`: its
// own name first, then the other spellings in byte order, so that a
// setting in two of them answers the same whichever way the file was
// read. A file read before lists its sections in its index, with no
// allocation here.
template <class Visit>
void eachSectionFor(const config::File &file, std::string_view plugin, const Visit &visit) {
  visit(plugin);
  const auto isOther = [plugin](std::string_view section) {
    return section != plugin && names::leadsTo(section, plugin);
  };
  if (file.index) {
    for (const std::string_view section : file.index->sections()) {
      if (isOther(section)) {
        visit(section);
      }
    }
    return;
  }
  std::vector<std::string_view> others;
  for (const std::string_view section : config::sectionsOf(file)) {
    if (isOther(section)) {
      others.push_back(section);
    }
  }
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  for (const std::string_view section : others) {
    visit(section);
  }
}

void take(Found &found, const config::File &file, std::string_view plugin) {
  eachSectionFor(file, plugin, [&](std::string_view section) {
    for (size_t k = 0; k < kKeys; ++k) {
      const std::string_view key = kKeyTable[k].name;
      if (kKeyTable[k].join == Join::kAnyYes) {
        // Every value of the key counts, a repeat in the section too.
        if (!found.yes[k] && config::valuePassingIn(file, section, key, isYes)) {
          found.yes[k] = true;
          found.from[k] = file.path;
        }
      } else if (!found.values[k]) {
        if (const auto value = config::valueIn(file, section, key)) {
          found.values[k] = *value;
          found.from[k] = file.path;
        }
      }
    }
  });
}

bool listed(std::string_view list, std::string_view plugin) {
  constexpr std::string_view kSeparators = ", :\t";
  while (!list.empty()) {
    const size_t end = list.find_first_of(kSeparators);
    if (names::leadsTo(list.substr(0, end), plugin)) {
      return true;
    }
    if (end == std::string_view::npos) {
      break;
    }
    list.remove_prefix(end + 1);
  }
  return false;
}

std::optional<milliseconds> deadlineOf(const std::string &text) {
  char *end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
      seconds >= 1e6) {
    return std::nullopt;
  }
  return milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

// The sandbox: its switch adds up, as the mark does; each grant is the
// first found, with the file it came from.
Sandbox sandboxFrom(const Found &found, std::string_view plugin, const LoadSettings &settings) {
  Sandbox sandbox;
  if (found.yes[kSandbox]) {
    sandbox.on = true;
    sandbox.askedBy = found.from[kSandbox];
  } else if (settings.sandbox != nullptr && listed(settings.sandbox, plugin)) {
    sandbox.on = true;
    sandbox.askedBy = kSandboxVariable;
  }
  constexpr std::pair<KeyIndex, SandboxPart Sandbox::*> kParts[] = {
      {kNetwork, &Sandbox::network},
      {kReadable, &Sandbox::readable},
      {kWritable, &Sandbox::writable},
      {kCapabilities, &Sandbox::capabilities}};
  for (const auto &[key, part] : kParts) {
    if (const auto &value = found.values[key]) {
      sandbox.*part = {std::string(*value), std::string(found.from[key])};
    }
  }
  return sandbox;
}

// A deadline the administrator wrote but that reads as none fails the
// load: running on the default would quietly wait far longer than asked.
std::optional<Marks> marksFrom(const char *fileName, const Found &found, std::string_view plugin,
                               const LoadSettings &settings) {
  Marks marks;
  marks.settings.sandbox = sandboxFrom(found, plugin, settings);
  // A sandboxed plugin is isolated.
  marks.isolated = found.yes[kIsolated] || marks.settings.sandbox.on ||
                   (settings.isolate != nullptr && listed(settings.isolate, plugin));
  if (const auto &deadline = found.values[kDeadline]) {
    const auto parsed = deadlineOf(std::string(*deadline));
    if (!parsed) {
      reason::fail(
          "%s: not loaded: isolated_deadline=%.*s in %.*s is not a number of seconds "
          "above 0 and below 1000000",
          fileName, static_cast<int>(deadline->size()), deadline->data(),
          static_cast<int>(found.from[kDeadline].size()), found.from[kDeadline].data());
      return std::nullopt;
    }
    marks.settings.deadline = *parsed;
  }
  if (const auto &user = found.values[kUser]) {
    marks.settings.user = std::string(*user);
  }
  return marks;
}

// The files that could hold a mark but were not read.
std::vector<const config::Refused *> unread(const config::FileSet &files) {
  std::vector<const config::Refused *> found;
  for (const config::Refused &refused : files.refused) {
    if (!refused.otherKind) {
      found.push_back(&refused);
    }
  }
  return found;
}

// The load fails, with each such file a line of the trace.
std::nullopt_t unreadable(const char *fileName, const std::vector<const config::Refused *> &files) {
  for (size_t i = 1; i < files.size(); ++i) {
    reason::answeredNo("%s: %s", files[i]->path.c_str(), files[i]->why.c_str());
  }
  reason::fail("%s: not loaded: the marks that say whether it runs isolated cannot be read: %s: %s",
               fileName, files.front()->path.c_str(), files.front()->why.c_str());
  return std::nullopt;
}

}  // namespace

std::optional<Marks> marksOf(const char *fileName, const LoadSettings &settings) {
  const std::string plugin = fileName != nullptr ? names::pluginOfFile(fileName) : std::string();
  if (plugin.empty()) {
    return Marks{};
  }
  Found found;
  const std::string_view dir = configDir(settings);
  // A file read before with no drop-in directory beside it answers alone.
  if (const auto quick = config::quickFile(dir, kProviderFile); quick && quick->whole) {
    take(found, quick->file, plugin);
    return marksFrom(fileName, found, plugin, settings);
  }
  const config::FileSet files = config::read(dir, kProviderFile);
  if (const auto missed = unread(files); !missed.empty()) {
    return unreadable(fileName, missed);
  }
  for (const config::File &file : files.files) {
    take(found, file, plugin);
  }
  return marksFrom(fileName, found, plugin, settings);
}

}  // namespace qxacs::isolation
