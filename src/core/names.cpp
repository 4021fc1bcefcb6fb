#include "names.h"

#include <cstdio>

namespace qxadb {

bool formatName(NameBuffer &buffer, const char *format, const char *name) {
  // The formats come from this library's tables, never from outside.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length = std::snprintf(buffer, sizeof buffer, format, name);
#pragma GCC diagnostic pop
  return length >= 0 && static_cast<size_t>(length) <= kNameMax;
}

}  // namespace qxadb
