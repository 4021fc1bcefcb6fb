// The sandbox's mounts: in a mount namespace of its own, an empty private
// /tmp and /run (with the granted paths below them bound back in place)
// and a /proc that shows the helper's PID namespace alone.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sandbox.h"

namespace qxacs::helper {
namespace {

struct Private {
  const char *dir;
  const char *options;
};

constexpr Private kPrivateDirs[] = {{"/tmp", "mode=1777,size=64m"}, {"/run", "mode=755,size=1m"}};

std::string failed(const std::string &part, int error) {
  return "mounts: " + part + ": " + std::strerror(error);
}

bool below(std::string_view path, std::string_view dir) {
  return path == dir || (path.starts_with(dir) && path[dir.size()] == '/');
}

// A granted path that the private directories hide, kept open to be bound
// back.
struct Hidden {
  std::string real;
  int fd = -1;
  bool directory = false;
  bool writable = false;
};

// A bind mount made read-only, keeping the flags it has (a user
// namespace may not drop them).
bool makeReadOnly(const std::string &path) {
  struct statvfs now {};
  if (statvfs(path.c_str(), &now) != 0) {
    return false;
  }
  unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
  const std::pair<unsigned long, unsigned long> kept[] = {
      {ST_NOSUID, MS_NOSUID}, {ST_NODEV, MS_NODEV}, {ST_NOEXEC, MS_NOEXEC}};
  for (const auto &[has, keep] : kept) {
    flags |= (now.f_flag & has) != 0 ? keep : 0;
  }
  return mount(nullptr, path.c_str(), nullptr, flags, nullptr) == 0;
}

// Each parent of `path` below the private tmpfs, made as directories.
bool makeParents(const std::string &path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) {
      return false;
    }
  }
  return true;
}

bool bindBack(const Hidden &hidden, std::string *why) {
  if (!makeParents(hidden.real)) {
    *why = failed(hidden.real, errno);
    return false;
  }
  const bool made =
      hidden.directory ? (mkdir(hidden.real.c_str(), 0755) == 0 || errno == EEXIST) : [&] {
        const int fd = open(hidden.real.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        return fd >= 0 && close(fd) == 0;
      }();
  const std::string source = "/proc/self/fd/" + std::to_string(hidden.fd);
  // Read-only where only reading was granted: Landlock allows everything
  // below the private directory that now holds it.
  if (!made ||
      mount(source.c_str(), hidden.real.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
      (!hidden.writable && !makeReadOnly(hidden.real))) {
    *why = failed("binding " + hidden.real + " back", errno);
    return false;
  }
  return true;
}

// The granted paths, each seen to exist; those below a private directory
// opened for binding back.
bool findGranted(const SandboxRequest &request, std::vector<Hidden> *hidden, std::string *why) {
  // Writable ones first: a path granted both ways is bound back once,
  // writable.
  for (const auto *list : {&request.writable, &request.readable}) {
    for (const std::string &path : *list) {
      char real[PATH_MAX];
      if (realpath(path.c_str(), real) == nullptr) {
        *why = std::string(list == &request.readable ? "readable: " : "writable: ") + path + ": " +
               std::strerror(errno);
        return false;
      }
      for (const Private &dir : kPrivateDirs) {
        if (below(real, dir.dir) && std::string_view(real) != dir.dir) {
          Hidden h{real, open(real, O_PATH | O_CLOEXEC), false, list == &request.writable};
          struct stat st {};
          if (h.fd < 0 || fstat(h.fd, &st) != 0) {
            *why = failed(real, errno);
            return false;
          }
          h.directory = S_ISDIR(st.st_mode);
          const bool again = std::any_of(hidden->begin(), hidden->end(),
                                         [&](const Hidden &other) { return other.real == h.real; });
          if (again) {
            close(h.fd);
          } else {
            hidden->push_back(h);
          }
        }
      }
    }
  }
  return true;
}

}  // namespace

bool mountPrivateTree(const SandboxRequest &request, std::string *why) {
  std::vector<Hidden> hidden;
  if (!findGranted(request, &hidden, why)) {
    return false;
  }
  // Parents first: a grant below another is bound on top of it, as it was
  // granted, not hidden by its parent's bind.
  std::sort(hidden.begin(), hidden.end(),
            [](const Hidden &a, const Hidden &b) { return a.real < b.real; });
  bool done = mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  if (!done) {
    *why = failed("making / private", errno);
  }
  for (const Private &dir : kPrivateDirs) {
    if (done && mount("tmpfs", dir.dir, "tmpfs", MS_NOSUID | MS_NODEV, dir.options) != 0 &&
        errno != ENOENT) {
      *why = failed(std::string("a private ") + dir.dir, errno);
      done = false;
    }
  }
  for (const Hidden &h : hidden) {
    done = done && bindBack(h, why);
  }
  for (const Hidden &h : hidden) {
    close(h.fd);
  }
  if (done && mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    *why = failed("a /proc of its own", errno);
    done = false;
  }
  return done;
}

}  // namespace qxacs::helper
