// Plugin libraries: the loader's entry points, over the backend that each
// load chooses once (in process, or isolated in a helper process).
#include <cstring>
#include <optional>
#include <string>

#include "config/config.h"
#include "isolation/isolation.h"
#include "load/load.h"
#include "qxacs.h"
#include "report/report.h"

namespace {

using qxacs::backend::Loaded;
using qxacs::trace::Status;

// The marks decide the backend; the isolated one takes what they say.
Loaded *loadBy(const char *fileName, const qxacs::LoadSettings &settings) {
  // An empty optional means the marks could not be read, which differs from marks that say "not
  // isolated".
  const std::optional<qxacs::isolation::Marks> marks =
      qxacs::isolation::marksOf(fileName, settings);
  if (!marks) {
    return nullptr;  // a mark that could not be read: not run in process on a guess
  }
  return marks->isolated ? qxacs::isolation::load(fileName, settings, marks->settings)
                         : qxacs::in_process::load(fileName, settings);
}

// The library must hold a loaded plugin, since pHandle is followed unchecked; the callers below
// test it first.
std::string fileOf(const FWKLibHandle *library) {
  const Loaded *loaded = qxacs::backend::loadedOf(*library);
  return loaded->ops->fileOf(loaded);
}

}  // namespace

extern "C" {

// Returns 0 when loaded and 1 on failure. The record is written only after the backend has
// succeeded, so a failed load leaves it as it was.
QXACS_API int FWKLibLoad(FWKLibHandle *library, const astring *fileName) {
  QXACS_NOTE(LibLoad, fileName, 0);
  if (QXACS_FAIL(LibLoad)) {
    qxacs::reason::fail("%s: load refused (injected fault)", fileName != nullptr ? fileName : "");
    return 1;
  }
  // A slash would make the name a path, which dlopen opens directly instead of searching for:
  // "libx.so" passes, "./libx.so" does not.
  if (library == nullptr || fileName == nullptr || *fileName == '\0' ||
      std::strchr(fileName, '/') != nullptr) {
    qxacs::reason::fail("%s: not a bare library file name, or no library record",
                        qxacs::quoted(fileName != nullptr ? fileName : "").c_str());
    return 1;
  }
  // One look at the environment for the whole load.
  Loaded *loaded = loadBy(fileName, qxacs::loadSettings());
  if (loaded == nullptr) {
    return 1;
  }
  library->pHandle = loaded;
  library->linkCount = 0;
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
  // The record leads to the operations of the backend that loaded it, so no marks are read again
  // here.
  Loaded *loaded = qxacs::backend::loadedOf(*library);
  void *entry = loaded->ops->link(loaded, exportName);
  if (entry == nullptr) {
    return nullptr;
  }
  // Counts successful links only; a failed one has returned above.
  ++library->linkCount;
  // Tested first so that the file name is not looked up and built when no trace is written.
  if (qxacs::trace::on()) {
    qxacs::trace::line(Status::Ok, "%s: %s linked", fileOf(library).c_str(), exportName);
  }
  return entry;
}

// Lowers the link count and leaves the library mapped; the backend is not told. The export name
// serves only the note and the trace, as links are counted per library, not per name.
QXACS_API int FWKLibUnLinkFromExportFN(FWKLibHandle *library, const astring *exportName) {
  QXACS_NOTE(LibUnLinkFromExportFN, exportName, 0);
  // Refusing at zero keeps the count from going below it when there are more unlinks than links.
  if (library == nullptr || library->pHandle == nullptr || exportName == nullptr ||
      library->linkCount == 0) {
    return 1;
  }
  --library->linkCount;
  if (qxacs::trace::on()) {
    qxacs::trace::line(Status::No, "%s: %s unlinked", fileOf(library).c_str(), exportName);
  }
  return 0;
}

// Links still counted do not hold the library back: it is unloaded and the count starts again at
// 0.
QXACS_API void FWKLibUnLoad(FWKLibHandle *library) {
  QXACS_NOTE(LibUnLoad, nullptr, library != nullptr ? library->pHandle : nullptr);
  if (library == nullptr || library->pHandle == nullptr) {
    return;
  }
  if (qxacs::trace::on()) {
    // Has to come before the unload, which frees the record that fileOf reads.
    qxacs::trace::line(Status::No, "%s: unloaded", fileOf(library).c_str());
  }
  Loaded *loaded = qxacs::backend::loadedOf(*library);
  loaded->ops->unload(loaded);
  // The pointer now refers to freed memory; clearing it makes a second unload return early and a
  // later link fail with a reason.
  library->pHandle = nullptr;
  library->linkCount = 0;
  QXACS_COUNT0(noteLibClose);
}

}  // extern "C"
