#include "loaded_files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <list>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "files/files.h"

namespace qxacs::loaded_files {
namespace {

struct Entry {
  void *handle;
  FileIdentity file;     // the checked file
  std::string path;      // the checked path
  std::string name;      // its entry in the directory
  std::string dirPath;   // the directory, as walked
  std::vector<int> fds;  // directory descriptors: each one's name is the library's while mapped
  unsigned loads;        // opens through here not yet closed
  // A name was added to a library the loader had mapped under another
  // (the same file, loaded by the host by path): such names are not
  // listed by dl_iterate_phdr.
  bool aliased = false;
  // Where the loader put it: no other library lies there while it is mapped.
  ElfW(Addr) base = 0;
};

std::mutex gMutex;
// Never freed: a host may unload plugins from its own exit handlers.
std::list<Entry> &entries() {
  static auto *list = new std::list<Entry>;
  return *list;
}

// "/proc/self/fd/FD", or "/proc/self/fd/FD/NAME", made in one piece.
std::string nameOf(int fd, std::string_view name = {}) {
  constexpr std::string_view kFds = "/proc/self/fd/";
  char digits[16];
  const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), fd);
  const auto length = static_cast<size_t>(end - digits);
  std::string text;
  text.reserve(kFds.size() + length + 1 + name.size());
  text.append(kFds).append(digits, length);
  if (!name.empty()) {
    text.append(1, '/').append(name);
  }
  return text;
}

void replaceNames(std::string &text, const Entry &e, int fd);

// The loader's record of the library: whether it took `name` as the
// library's own name, not as an alias of a library mapped before under
// another, and where it lies.
struct Mapped {
  bool ownName = false;
  ElfW(Addr) base = 0;
};

Mapped mappedAs(void *handle, const std::string &name) {
  link_map *map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    return {};
  }
  return {map->l_name != nullptr && name == map->l_name, map->l_addr};
}

std::list<Entry>::iterator findHandle(void *handle) {
  return std::find_if(entries().begin(), entries().end(),
                      [handle](const Entry &e) { return e.handle == handle; });
}

bool nameTaken(int fd) {
  return std::any_of(entries().begin(), entries().end(), [fd](const Entry &e) {
    return std::find(e.fds.begin(), e.fds.end(), fd) != e.fds.end();
  });
}

// Replaces `name` in `text` where no further digit follows it.
void replaceName(std::string &text, const std::string &name, const std::string &path) {
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
    const size_t end = at + name.size();
    if (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) {
      at = end;
      continue;
    }
    text.replace(at, name.size(), path);
    at += path.size();
  }
}

// The names given to the loader for `e` through `fd`, as checked.
void replaceNames(std::string &text, const Entry &e, int fd) {
  replaceName(text, nameOf(fd, e.name), e.path);
  replaceName(text, nameOf(fd), e.dirPath);
}

// A descriptor whose name no mapped library answers to: one that a host
// closed behind our back could have come back as this number.
int freshNumber(int fd) {
  while (fd >= 0 && nameTaken(fd)) {
    const int other = fcntl(fd, F_DUPFD_CLOEXEC, fd + 1);
    closeFd(fd);
    fd = other;
  }
  return fd;
}

// The same file, mapped through here already: its first name, reserved
// by a load so that no close takes its descriptors meanwhile.
std::string reserveMapped(const struct stat &st, void **handle) {
  const std::lock_guard lock(gMutex);
  for (Entry &e : entries()) {
    if (e.file.sameFile(identityOf(st)) && !e.fds.empty()) {
      ++e.loads;
      *handle = e.handle;
      return nameOf(e.fds.front(), e.name);
    }
  }
  return {};
}

void *openAgain(const std::string &name, void *mapped, const std::string &path, int flags,
                std::string *failure) {
  void *handle = dlopen(name.c_str(), flags);
  // Another handle only when the host unloaded its own hold meanwhile:
  // then the name, kept open here, mapped the same file anew. The loader
  // is asked before the lock is taken, as everywhere here.
  const Mapped record = handle != nullptr ? mappedAs(handle, name) : Mapped{};
  const std::lock_guard lock(gMutex);
  const auto e = findHandle(mapped);
  if (handle != nullptr) {
    if (e != entries().end()) {
      e->handle = handle;
      e->base = record.base;
    }
    return handle;
  }
  *failure = loaderText();
  replaceName(*failure, name, path);
  if (e != entries().end() && e->loads > 0) {
    --e->loads;
  }
  return nullptr;
}

// Empty when the loader could reach `name`; else why not.
std::string withoutProc(const std::string &name, const std::string &path) {
  if (access(name.c_str(), F_OK) == 0) {
    return {};
  }
  return path +
         ": cannot be loaded through the descriptor of its directory: /proc/self/fd is not "
         "there (is /proc mounted?)";
}

// Whether a library answers to one of the names given for `e`: listed
// among the loaded objects by name, or, for an alias, found by the loader
// without being mapped anew.
bool stillMapped(const Entry &e) {
  if (e.aliased) {
    void *still = dlopen(nameOf(e.fds.front(), e.name).c_str(), RTLD_NOLOAD | RTLD_LAZY);
    (void)dlerror();
    if (still != nullptr) {
      dlclose(still);
    }
    return still != nullptr;
  }
  // Names are compared only for a library at its address.
  const auto listed = [](dl_phdr_info *info, size_t, void *data) -> int {
    const Entry &wanted = *static_cast<const Entry *>(data);
    if (info->dlpi_addr != wanted.base || info->dlpi_name == nullptr) {
      return 0;
    }
    return std::any_of(wanted.fds.begin(), wanted.fds.end(),
                       [&](int fd) { return nameOf(fd, wanted.name) == info->dlpi_name; })
               ? 1
               : 0;
  };
  return dl_iterate_phdr(listed, const_cast<Entry *>(&e)) != 0;
}

// The entry is still the file that was checked, now that it is mapped.
bool stillTheChecked(const trusted_path::Opened &file, int dirFd) {
  struct stat now {};
  return fstatat(dirFd, file.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         identityOf(now).sameFile(identityOf(file.st));
}

}  // namespace

void *map(trusted_path::Opened file, const std::string &path, int flags, std::string *failure) {
  void *mapped = nullptr;
  if (const std::string name = reserveMapped(file.st, &mapped); !name.empty()) {
    return openAgain(name, mapped, path, flags, failure);
  }
  int dirFd = -1;
  {
    const std::lock_guard lock(gMutex);
    dirFd = freshNumber(file.dirFd.release());
  }
  Entry fresh{nullptr, identityOf(file.st), path, file.name, std::move(file.dirPath), {dirFd}, 1};
  const std::string name = nameOf(dirFd, file.name);
  (void)dlerror();
  void *handle = dirFd >= 0 ? dlopen(name.c_str(), flags) : nullptr;
  if (handle == nullptr) {
    *failure = withoutProc(name, path);
    if (failure->empty()) {
      *failure = loaderText();
      replaceNames(*failure, fresh, dirFd);
    }
  } else if (!stillTheChecked(file, dirFd)) {
    dlclose(handle);
    handle = nullptr;
    *failure = path + ": replaced while it was being loaded";
  }
  if (handle == nullptr) {
    closeFd(dirFd);
    return nullptr;
  }
  const Mapped record = mappedAs(handle, name);
  const bool alias = !record.ownName;
  const std::lock_guard lock(gMutex);
  const auto e = findHandle(handle);
  if (e == entries().end()) {
    fresh.handle = handle;
    fresh.aliased = alias;
    fresh.base = record.base;
    entries().push_back(std::move(fresh));
    return handle;
  }
  e->fds.push_back(dirFd);
  e->aliased = e->aliased || alias;
  ++e->loads;
  return handle;
}

void unmap(void *handle) {
  Entry gone{};
  {
    const std::lock_guard lock(gMutex);
    if (const auto e = findHandle(handle); e != entries().end()) {
      if (e->loads > 0) {
        --e->loads;
      }
      if (e->loads == 0) {
        gone = std::move(*e);
        entries().erase(e);
      }
    }
  }
  dlclose(handle);
  if (gone.fds.empty()) {
    return;
  }
  // Still mapped (it cannot be unloaded, or the host holds it too): its
  // names stay taken, and so do their descriptors.
  if (!stillMapped(gone)) {
    for (int fd : gone.fds) {
      closeFd(fd);
    }
    return;
  }
  const std::lock_guard lock(gMutex);
  if (const auto e = findHandle(gone.handle); e != entries().end()) {
    e->fds.insert(e->fds.end(), gone.fds.begin(), gone.fds.end());
  } else {
    gone.loads = 0;
    entries().push_back(std::move(gone));
  }
}

std::string fileOf(void *handle) {
  {
    const std::lock_guard lock(gMutex);
    if (const auto e = findHandle(handle); e != entries().end()) {
      return e->path;
    }
  }
  link_map *map = nullptr;
  if (handle != nullptr && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
      map->l_name != nullptr && *map->l_name != '\0') {
    return map->l_name;
  }
  return "?";
}

std::string withCheckedPaths(void *handle, std::string text) {
  const std::lock_guard lock(gMutex);
  if (const auto e = findHandle(handle); e != entries().end()) {
    for (const int fd : e->fds) {
      replaceNames(text, *e, fd);
    }
  }
  return text;
}

}  // namespace qxacs::loaded_files
