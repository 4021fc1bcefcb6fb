// Plugin libraries, through the dynamic loader.
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "isolation/isolation.h"
#include "load/loaded_files.h"
#include "load/plugin_search.h"
#include "qxacs.h"
#include "report/quote.h"
#include "report/reason.h"
#include "report/recorder_seam.h"
#include "report/trace_sink.h"

namespace {

// Every symbol bound at load: a plugin with an unresolved symbol fails
// here instead of crashing at its first call. Local scope keeps one
// plugin's symbols from resolving another's.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;

using qxacs::trace::Status;

// The dynamic loader's text for the last failure, never null.
const char *loaderText() {
  const char *text = dlerror();
  return text != nullptr ? text : "the dynamic loader gave no reason";
}

// The bare-name search failed: not found anywhere, or the loader's text
// when it found a file that did not load.
void searchFailed(const char *fileName, const std::vector<std::string_view> &dirs) {
  const std::string text = loaderText();
  const std::string notThere =
      std::string(fileName) + ": cannot open shared object file: " + "No such file or directory";
  if (text != notThere) {
    qxacs::reason::fail("%s", text.c_str());
    return;
  }
  std::string where;
  for (const std::string_view dir : dirs) {
    where.append(dir).append(", ");
  }
  qxacs::reason::fail("%s: not found in %snor by the dynamic loader's search", fileName,
                      where.c_str());
}

// A checked file, mapped through its descriptor.
void *openChecked(const char *fileName, qxacs::plugin_search::Found found) {
  std::string failure;
  void *handle = qxacs::loaded_files::open(std::move(found.file), found.path, kOpenFlags, &failure);
  if (handle == nullptr) {
    qxacs::reason::fail("%s: %s", fileName, failure.c_str());
  } else if (qxacs::trace::on()) {
    qxacs::trace::line(Status::Ok, "%s: loaded %s", fileName, found.path.c_str());
  }
  return handle;
}

void *openFirstFound(const char *fileName, const qxacs::LoadSettings &now) {
  const std::vector<std::string_view> dirs = qxacs::pluginDirs(now);
  qxacs::plugin_search::Found found = qxacs::plugin_search::find(fileName, dirs);
  switch (found.outcome) {
    case qxacs::plugin_search::Outcome::kChecked:
      return openChecked(fileName, std::move(found));
    case qxacs::plugin_search::Outcome::kRefused:
      return nullptr;
    case qxacs::plugin_search::Outcome::kNotInDirs:
      break;
  }
  // A bare name: the loader's own search (LD_LIBRARY_PATH, cache, system
  // directories), which never includes the working directory by itself.
  // The file is known only once it is mapped, so it is not checked: those
  // directories are the loader's, trusted as for every library the host
  // itself depends on.
  void *handle = dlopen(fileName, kOpenFlags);
  if (handle == nullptr) {
    searchFailed(fileName, dirs);
  } else if (qxacs::trace::on()) {
    qxacs::trace::line(Status::Ok, "%s: loaded by the dynamic loader's search: %s", fileName,
                       qxacs::trace::fileOf(handle).c_str());
  }
  return handle;
}

// An isolated plugin: the checked file goes to a helper process.
int loadIsolated(FWKLibHandle *library, const char *fileName, const qxacs::LoadSettings &now,
                 const qxacs::isolation::Settings &settings) {
  qxacs::isolation::CheckedFile file;
  if (!qxacs::openPluginFile(fileName, now, &file)) {
    return 1;
  }
  const std::string path = file.path;
  if (!qxacs::isolation::load(library, fileName, std::move(file), settings)) {
    return 1;
  }
  if (qxacs::trace::on()) {
    qxacs::trace::line(Status::Ok, "%s: loaded %s in a helper process", fileName, path.c_str());
  }
  return 0;
}

// The link count, without the mark of an isolated plugin.
uintptr_t linksOf(const FWKLibHandle *library) {
  return library->linkCount & ~qxacs::isolation::kIsolatedMark;
}

std::string fileOf(const FWKLibHandle *library) {
  return qxacs::isolation::holds(library) ? qxacs::isolation::pathOf(library)
                                          : qxacs::trace::fileOf(library->pHandle);
}

}  // namespace

namespace qxacs {

bool openPluginFile(const char *fileName, const LoadSettings &now, isolation::CheckedFile *file) {
  const std::vector<std::string_view> dirs = pluginDirs(now);
  plugin_search::Found found = plugin_search::find(fileName, dirs);
  if (found.outcome == plugin_search::Outcome::kNotInDirs) {
    std::string where;
    for (const std::string_view dir : dirs) {
      where.append(where.empty() ? "" : ", ").append(dir);
    }
    reason::fail("%s: not found in %s (an isolated plugin loads from these directories only)",
                 fileName, where.c_str());
    return false;
  }
  if (found.outcome != plugin_search::Outcome::kChecked) {
    return false;
  }
  file->name = found.file.name;
  file->path = found.path;
  file->fd = found.file.fd.release();
  file->dirFd = found.file.dirFd.release();
  return true;
}

}  // namespace qxacs

extern "C" {

QXACS_API int FWKLibLoad(FWKLibHandle *library, const astring *fileName) {
  QXACS_NOTE(LibLoad, fileName, 0);
  if (QXACS_FAIL(LibLoad)) {
    qxacs::reason::fail("%s: load refused (injected fault)", fileName != nullptr ? fileName : "");
    return 1;
  }
  if (library == nullptr || fileName == nullptr || *fileName == '\0' ||
      std::strchr(fileName, '/') != nullptr) {
    qxacs::reason::fail("%s: not a bare library file name, or no library record",
                        qxacs::quoted(fileName != nullptr ? fileName : "").c_str());
    return 1;
  }
  // One look at the environment for the whole load.
  const qxacs::LoadSettings now = qxacs::loadSettings();
  const auto marks = qxacs::isolation::marksOf(fileName, now);
  if (!marks) {
    return 1;  // a mark that could not be read: not run in process on a guess
  }
  if (marks->isolated) {
    if (loadIsolated(library, fileName, now, marks->settings) != 0) {
      return 1;
    }
  } else {
    void *handle = openFirstFound(fileName, now);
    if (handle == nullptr) {
      return 1;
    }
    library->pHandle = handle;
    library->linkCount = 0;
  }
  QXACS_COUNT0(noteLibOpen);
  return 0;
}

QXACS_API void *FWKLibLinkToExportFN(FWKLibHandle *library, const astring *exportName) {
  QXACS_NOTE(LibLinkToExportFN, exportName, 0);
  if (QXACS_FAIL(LibLinkToExportFN)) {
    qxacs::reason::fail("%s: link refused (injected fault)",
                        exportName != nullptr ? exportName : "");
    return nullptr;
  }
  if (library == nullptr || library->pHandle == nullptr || exportName == nullptr) {
    qxacs::reason::fail("%s: no library loaded to link it from",
                        qxacs::quoted(exportName != nullptr ? exportName : "").c_str());
    return nullptr;
  }
  void *entry = nullptr;
  if (qxacs::isolation::holds(library)) {
    entry = qxacs::isolation::link(library, exportName);
  } else {
    (void)dlerror();
    entry = dlsym(library->pHandle, exportName);
    if (entry == nullptr) {
      // A missing export fails no load by itself: the caller knows which
      // ones it needs.
      qxacs::reason::no("%s", qxacs::loaded_files::shown(library->pHandle, loaderText()).c_str());
    }
  }
  if (entry == nullptr) {
    return nullptr;
  }
  ++library->linkCount;
  if (qxacs::trace::on()) {
    qxacs::trace::line(Status::Ok, "%s: %s linked", fileOf(library).c_str(), exportName);
  }
  return entry;
}

QXACS_API int FWKLibUnLinkFromExportFN(FWKLibHandle *library, const astring *exportName) {
  QXACS_NOTE(LibUnLinkFromExportFN, exportName, 0);
  if (library == nullptr || library->pHandle == nullptr || exportName == nullptr ||
      linksOf(library) == 0) {
    return 1;
  }
  --library->linkCount;
  if (qxacs::trace::on()) {
    qxacs::trace::line(Status::No, "%s: %s unlinked", fileOf(library).c_str(), exportName);
  }
  return 0;
}

QXACS_API void FWKLibUnLoad(FWKLibHandle *library) {
  QXACS_NOTE(LibUnLoad, nullptr, library != nullptr ? library->pHandle : nullptr);
  if (library == nullptr || library->pHandle == nullptr) {
    return;
  }
  if (qxacs::trace::on()) {
    qxacs::trace::line(Status::No, "%s: unloaded", fileOf(library).c_str());
  }
  if (qxacs::isolation::holds(library)) {
    qxacs::isolation::unload(library);
  } else {
    qxacs::loaded_files::close(library->pHandle);
  }
  library->pHandle = nullptr;
  library->linkCount = 0;
  QXACS_COUNT0(noteLibClose);
}

}  // extern "C"
