// The in-process backend: plugin libraries through the dynamic loader.
#include "in_process.h"

#include <dlfcn.h>

#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "loaded_files.h"
#include "plugin_search.h"
#include "report/report.h"

namespace qxacs::in_process {
namespace {

// Every symbol bound at load: a plugin with an unresolved symbol fails
// here instead of crashing at its first call. Local scope keeps one
// plugin's symbols from resolving another's.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;

using trace::Status;

struct Mapped : backend::Loaded {
  void *handle;
  Mapped *prev;
  Mapped *next;
};

// Every record whose library is mapped, as the loader keeps the mapping:
// a record that a host drops without an unload (a load at its exit) is
// still held here, not lost.
std::mutex gMappedMutex;
Mapped *gMapped = nullptr;  // guarded by gMappedMutex

void keep(Mapped *mapped) {
  std::lock_guard lock(gMappedMutex);
  mapped->next = gMapped;
  if (gMapped != nullptr) {
    gMapped->prev = mapped;
  }
  gMapped = mapped;
}

void forget(Mapped *mapped) {
  std::lock_guard lock(gMappedMutex);
  (mapped->prev != nullptr ? mapped->prev->next : gMapped) = mapped->next;
  if (mapped->next != nullptr) {
    mapped->next->prev = mapped->prev;
  }
}

using loaded_files::loaderText;

// The bare-name search failed: not found anywhere, or the loader's text
// when it found a file that did not load.
void searchFailed(const char *fileName, const std::vector<std::string_view> &dirs) {
  const std::string text = loaderText();
  const std::string notThere =
      std::string(fileName) + ": cannot open shared object file: " + "No such file or directory";
  if (text != notThere) {
    reason::fail("%s", text.c_str());
    return;
  }
  std::string where;
  for (const std::string_view dir : dirs) {
    where.append(dir).append(", ");
  }
  reason::fail("%s: not found in %snor by the dynamic loader's search", fileName, where.c_str());
}

// A checked file, mapped through its descriptor.
void *openChecked(const char *fileName, plugin_search::Found found) {
  std::string failure;
  void *handle = loaded_files::map(std::move(found.file), found.path, kOpenFlags, &failure);
  if (handle == nullptr) {
    reason::fail("%s: %s", fileName, failure.c_str());
  } else if (trace::on()) {
    trace::line(Status::Ok, "%s: loaded %s", fileName, found.path.c_str());
  }
  return handle;
}

void *openFirstFound(const char *fileName, const LoadSettings &settings) {
  const std::vector<std::string_view> dirs = pluginDirs(settings);
  plugin_search::Found found = plugin_search::find(fileName, dirs);
  switch (found.outcome) {
    case plugin_search::Outcome::kChecked:
      return openChecked(fileName, std::move(found));
    case plugin_search::Outcome::kRefused:
      return nullptr;
    case plugin_search::Outcome::kNotInDirs:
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
  } else if (trace::on()) {
    trace::line(Status::Ok, "%s: loaded by the dynamic loader's search: %s", fileName,
                loaded_files::fileOf(handle).c_str());
  }
  return handle;
}

void *link(backend::Loaded *loaded, const char *exportName) {
  void *handle = static_cast<Mapped *>(loaded)->handle;
  (void)dlerror();
  void *entry = dlsym(handle, exportName);
  if (entry == nullptr) {
    // A missing export fails no load by itself: the caller knows which
    // ones it needs.
    reason::answeredNo("%s", loaded_files::withCheckedPaths(handle, loaderText()).c_str());
  }
  return entry;
}

void unload(backend::Loaded *loaded) {
  auto *mapped = static_cast<Mapped *>(loaded);
  forget(mapped);
  loaded_files::unmap(mapped->handle);
  delete mapped;
}

std::string fileOf(const backend::Loaded *loaded) {
  return loaded_files::fileOf(static_cast<const Mapped *>(loaded)->handle);
}

constexpr backend::Ops kOps = {false, &link, &unload, &fileOf, false};

}  // namespace

backend::Loaded *load(const char *fileName, const LoadSettings &settings) {
  void *handle = openFirstFound(fileName, settings);
  if (handle == nullptr) {
    return nullptr;
  }
  auto *mapped = new (std::nothrow) Mapped{{&kOps}, handle, nullptr, nullptr};
  if (mapped == nullptr) {
    loaded_files::unmap(handle);
    reason::fail("%s: no memory for its record", fileName);
    return nullptr;
  }
  keep(mapped);
  return mapped;
}

}  // namespace qxacs::in_process
