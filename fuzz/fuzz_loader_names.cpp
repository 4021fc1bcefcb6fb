// The loader's name handling on arbitrary bytes: no input crashes, and
// nothing reaches the dynamic loader but lib<letters and digits>.so, cut
// at 255 characters.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "qxadb.h"
#include "recorder.h"

namespace {

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool isPluginFileName(const std::string &file) {
  if (file.size() > 255 || file.rfind("lib", 0) != 0) {
    return false;
  }
  size_t i = 3;
  while (i < file.size() && isLowerAlnum(file[i])) {
    ++i;
  }
  // The ".so" ending, or as much of it as the 255-character cut left.
  const std::string tail = file.substr(i);
  return i > 3 && std::string(".so").rfind(tail, 0) == 0 && (tail == ".so" || file.size() == 255);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  static char dir[] = "/tmp/qxadb-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::abort();
  }
  setenv("QXA_PLUGIN_PATH", dir, 1);
  setenv("QXA_CONFIG_DIR", dir, 1);
  setenv("MNF_BYPASS_PLUGIN_INSTALL_CHECK", "", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const int32_t kind = static_cast<int32_t>(data[0] % 3);  // plugin, CLI, no kind
  const std::string name(reinterpret_cast<const char *>(data + 1), size - 1);
  qxacs::rec::start();
  DBSupLoadNodeByName(kind, name.c_str());
  DBSupLoadNodeByPrefix(kind, name.c_str());
  qxacs::rec::stop();
  for (const auto &e : qxacs::rec::events()) {
    if (e.call == qxacs::Call::LibLoad && !isPluginFileName(e.text)) {
      std::fprintf(stderr, "loader was asked for '%s'\n", e.text.c_str());
      std::abort();
    }
  }
  DBSupDetach();
  DBSupAttach();
  return 0;
}
