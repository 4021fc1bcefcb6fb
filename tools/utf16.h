// UTF-8 to and from the library's 16-bit strings.
#pragma once

#include <cstdint>
#include <string>

namespace qxadb::cli {

std::u16string toUtf16(const std::string &utf8);
std::string toUtf8(const uint16_t *units);

}  // namespace qxadb::cli
