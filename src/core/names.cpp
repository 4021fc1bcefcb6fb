#include "names.h"

#include <cstdio>

namespace qxadb {

void formatName(NameBuffer &buffer, const char *format, const char *name) {
  // The formats come from this library's tables, never from outside.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  (void)std::snprintf(buffer, sizeof buffer, format, name);
#pragma GCC diagnostic pop
}

}  // namespace qxadb
