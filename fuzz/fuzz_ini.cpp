// The INI reader on arbitrary bytes: "section\nkey\ncontent...".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qxacs_internal.h"

namespace {
std::string_view cutLine(std::string_view &rest) {
  const size_t nl = rest.find('\n');
  const std::string_view line = rest.substr(0, nl);
  rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  return line;
}

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view rest(reinterpret_cast<const char *>(data), size);
  const std::string_view section = cutLine(rest);
  const std::string_view key = cutLine(rest);
  const auto value = qxacs::ini::findValue(rest, section, key);
  // A value is a view into the text, never past it.
  if (value && !inside(*value, rest)) {
    std::abort();
  }
  // The index of a text read before answers as the reading does.
  if (qxacs::ini::Index(rest).find(section, key) != value) {
    std::abort();
  }
  for (std::string_view name : qxacs::ini::sectionNames(rest)) {
    if (!inside(name, rest)) {
      std::abort();
    }
  }
  return 0;
}
