// Plugin libraries, through the dynamic loader.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "plugin_file.h"
#include "qxacs.h"
#include "settings.h"
#include "trace.h"

namespace {

// Every symbol bound at load: a plugin with an unresolved symbol fails
// here instead of crashing at its first call. Local scope keeps one
// plugin's symbols from resolving another's.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;

// The first search directory that holds the file decides: a file there
// that fails its checks or does not load ends the search all the same.
void *openFirstFound(const char *fileName) {
  for (const std::string &dir : qxacs::pluginDirs()) {
    const auto verdict = qxacs::plugin_file::check(dir, fileName);
    if (verdict == qxacs::plugin_file::Verdict::kNoFile) {
      continue;
    }
    if (verdict != qxacs::plugin_file::Verdict::kUsable) {
      return nullptr;
    }
    return dlopen((dir + '/' + fileName).c_str(), kOpenFlags);
  }
  // A bare name: the loader's own search (LD_LIBRARY_PATH, cache, system
  // directories), which never includes the working directory by itself.
  // The file is known only once it is mapped, so it is not checked: those
  // directories are the loader's, trusted as for every library the host
  // itself depends on.
  return dlopen(fileName, kOpenFlags);
}

}  // namespace

extern "C" {

QXACS_API int FWKLibLoad(FWKLibHandle *library, const astring *fileName) {
  QXACS_NOTE(LibLoad, fileName, 0);
  if (QXACS_FAIL(LibLoad)) {
    return 1;
  }
  if (library == nullptr || fileName == nullptr || *fileName == '\0' ||
      std::strchr(fileName, '/') != nullptr) {
    return 1;
  }
  void *handle = openFirstFound(fileName);
  if (handle == nullptr) {
    return 1;
  }
  library->pHandle = handle;
  library->linkCount = 0;
  QXACS_COUNT0(noteLibOpen);
  return 0;
}

QXACS_API void *FWKLibLinkToExportFN(FWKLibHandle *library, const astring *exportName) {
  QXACS_NOTE(LibLinkToExportFN, exportName, 0);
  if (QXACS_FAIL(LibLinkToExportFN)) {
    return nullptr;
  }
  if (library == nullptr || library->pHandle == nullptr || exportName == nullptr) {
    return nullptr;
  }
  void *entry = dlsym(library->pHandle, exportName);
  if (entry != nullptr) {
    ++library->linkCount;
  }
  return entry;
}

QXACS_API int FWKLibUnLinkFromExportFN(FWKLibHandle *library, const astring *exportName) {
  QXACS_NOTE(LibUnLinkFromExportFN, exportName, 0);
  if (library == nullptr || library->pHandle == nullptr || exportName == nullptr ||
      library->linkCount == 0) {
    return 1;
  }
  --library->linkCount;
  return 0;
}

QXACS_API void FWKLibUnLoad(FWKLibHandle *library) {
  QXACS_NOTE(LibUnLoad, nullptr, library != nullptr ? library->pHandle : nullptr);
  if (library == nullptr || library->pHandle == nullptr) {
    return;
  }
  dlclose(library->pHandle);
  library->pHandle = nullptr;
  library->linkCount = 0;
  QXACS_COUNT0(noteLibClose);
}

}  // extern "C"
