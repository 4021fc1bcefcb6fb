#include "names.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qxadb {

bool formatName(NameBuffer &buffer, const char *format, const char *name) {
  // Put together by hand: snprintf costs more than the rest of a lookup.
  const std::string_view whole(format);
  const size_t at = std::min(whole.find("%s"), whole.size());
  const std::string_view parts[] = {whole.substr(0, at), name,
                                    whole.substr(std::min(at + 2, whole.size()))};
  size_t length = 0;
  for (const std::string_view part : parts) {
    if (length < kNameMax) {
      const size_t taken = std::min(part.size(), kNameMax - length);
      std::memcpy(buffer + length, part.data(), taken);
    }
    length += part.size();
  }
  buffer[std::min(length, kNameMax)] = '\0';
  return length <= kNameMax;
}

}  // namespace qxadb
