// The dynamic loader's words for its last failure, as the host's loads and
// the helper program's give them: a header of its own, with nothing of the
// framework in it, so that the helper may include it.
#pragma once

#include <dlfcn.h>

#include <string>

namespace qxacs::loaded_files {

// The dynamic loader's text for its last failure (dlerror), never empty.
inline std::string loaderText() {
  const char *text = dlerror();
  return text != nullptr ? text : "the dynamic loader gave no reason";
}

}  // namespace qxacs::loaded_files
