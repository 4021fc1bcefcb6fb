// Where this library's own files lie, fixed when the library is loaded.
#pragma once

#include <string>

namespace qxacs {

// <directory of this library>/qxa/qxadb-plugin-helper, absolute and with
// links resolved, as found when the library was loaded; "" when the
// loader could not tell this library's file.
const std::string &helperProgramPath();

}  // namespace qxacs
