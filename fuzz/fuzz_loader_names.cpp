// The loader's name handling on arbitrary bytes: no input crashes, and
// nothing reaches the dynamic loader but lib<letters and digits>.so, cut
// at the loader's limit.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/qxadb_internal.h"
#include "qxacs_internal.h"
#include "qxadb.h"
#include "recorder.h"

namespace {

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The file name's parts around the name, from the loader's own format.
constexpr std::string_view kFormat = qxadb::kLibraryFileFormat;
constexpr std::string_view kPrefix = kFormat.substr(0, kFormat.find("%s"));
constexpr std::string_view kSuffix = kFormat.substr(kFormat.find("%s") + 2);

bool isPluginFileName(const std::string &file) {
  if (file.size() > qxadb::kNameMax || !file.starts_with(kPrefix)) {
    return false;
  }
  size_t i = kPrefix.size();
  while (i < file.size() && isLowerAlnum(file[i])) {
    ++i;
  }
  // The ending, or as much of it as the cut left.
  const std::string_view tail = std::string_view(file).substr(i);
  return i > kPrefix.size() && kSuffix.starts_with(tail) &&
         (tail == kSuffix || file.size() == qxadb::kNameMax);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  static char dir[] = "/tmp/qxadb-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::abort();
  }
  setenv(qxacs::kPluginPathVariable, dir, 1);
  setenv(qxacs::kConfigDirVariable, dir, 1);
  setenv(qxadb::kBypassVariable, "", 1);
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
