#include "isolation_marks.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "core/qxadb_internal.h"
#include "qxacs_internal.h"

namespace qxadb::cli {
namespace {

const IsolationFlag kFlags[] = {
    {"isolated", "isolated", qxacs::kIsolateVariable, "isolated: it runs in a helper process"},
    {"sandboxed", "isolated_sandbox", qxacs::kSandboxVariable,
     "sandboxed: it runs in a helper process, in a sandbox"},
};

// The words for yes of a mark in the provider files, and the separators
// of a setting's list, as the framework reads them.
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
  for (size_t start = 0; start <= list.size();) {
    const size_t end = std::min(list.find_first_of(kSeparators, start), list.size());
    if (qxacs::names::leadsTo(list.substr(start, end - start), name)) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::span<const IsolationFlag> isolationFlags() { return kFlags; }

std::vector<Mark> marksOf(const IsolationFlag &flag, const std::string &given) {
  // The loader's name: lower case, as the file and the section are named.
  std::string name = given;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::vector<Mark> marks;
  const char *setting = std::getenv(flag.variable);
  if (setting != nullptr && !name.empty() && listed(setting, name)) {
    marks.push_back({&flag, "", flag.variable, setting});
  }
  const auto files = qxacs::config::read(qxacs::configDir(), qxadb::kProviderFile);
  // Each file once, under whichever section the framework reads for the
  // name: its own and every other spelling of it.
  for (const qxacs::config::File &file : files.files) {
    for (const std::string_view section : qxacs::config::sectionsOf(file)) {
      const auto value = qxacs::names::leadsTo(section, name)
                             ? qxacs::config::valuePassingIn(file, section, flag.key, isYes)
                             : std::nullopt;
      if (value) {
        marks.push_back({&flag, file.path, "", std::string(*value)});
        break;
      }
    }
  }
  return marks;
}

std::string describe(const Mark &mark) {
  if (!mark.setting.empty()) {
    return mark.setting + "=" + qxacs::printable(mark.value);
  }
  return std::string(mark.flag->key) + "=" + qxacs::printable(mark.value) + " in " +
         qxacs::printable(mark.file);
}

}  // namespace qxadb::cli
