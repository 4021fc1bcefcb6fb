// Defined without the system's headers for these calls: a large-file
// build renames them there (openat64, readdir64), and both names must be
// defined here, each passing on to the one the C library has.
#include "file_faults.h"

#include <dlfcn.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qxatest::file_faults {
namespace {

std::atomic<bool> gArmed{false};
Step gStep = Step::kOpen;
char gName[256];
int gError = 0;
std::atomic<int> gFailed{0};
// The descriptor and directory stream of the file armed for a read or a
// listing, once opened.
std::atomic<int> gFd{-1};
std::atomic<void *> gDir{nullptr};

bool named(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, gName) == 0;
}

template <class Fn>
Fn next(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Once: a later call on a descriptor of the same number may be another
// file's.
int fail() {
  gArmed = false;
  ++gFailed;
  errno = gError;
  return -1;
}

using OpenAt = int (*)(int, const char *, int, ...);
using Read = ssize_t (*)(int, void *, size_t);
using FdOpenDir = void *(*)(int);
using ReadDir = void *(*)(void *);

int openAt(const char *real, int dir, const char *path, int flags, mode_t mode) {
  const bool watched = gArmed && path != nullptr && named(path);
  if (watched && gStep == Step::kOpen) {
    return fail();
  }
  const int fd = next<OpenAt>(real)(dir, path, flags, mode);
  if (watched && fd >= 0) {
    gFd = fd;
  }
  return fd;
}

void *readDir(const char *real, void *dir) {
  if (gArmed && gStep == Step::kList && dir != nullptr && dir == gDir.load()) {
    (void)fail();
    return nullptr;
  }
  return next<ReadDir>(real)(dir);
}

}  // namespace

void arm(Step step, const char *name, int error) {
  gArmed = false;
  gStep = step;
  (void)std::snprintf(gName, sizeof gName, "%s", name);
  gError = error;
  gFailed = 0;
  gFd = -1;
  gDir = nullptr;
  gArmed = true;
}

void disarm() { gArmed = false; }

int failed() { return gFailed; }

}  // namespace qxatest::file_faults

using namespace qxatest::file_faults;

extern "C" {

// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
__attribute__((visibility("default"))) int openat(int dir, const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const auto mode = static_cast<mode_t>(va_arg(args, int));
  va_end(args);
  return openAt("openat", dir, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dir, const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const auto mode = static_cast<mode_t>(va_arg(args, int));
  va_end(args);
  return openAt("openat64", dir, path, flags, mode);
}

// A build with _FORTIFY_SOURCE calls these for an openat whose flags the
// compiler cannot see, and for a read into a buffer of known size.
__attribute__((visibility("default"))) int __openat_2(int dir, const char *path, int flags) {
  return openAt("__openat_2", dir, path, flags, 0);
}

__attribute__((visibility("default"))) int __openat64_2(int dir, const char *path, int flags) {
  return openAt("__openat64_2", dir, path, flags, 0);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void *buffer, size_t size) {
  if (gArmed && gStep == Step::kRead && fd >= 0 && fd == gFd) {
    return fail();
  }
  return next<Read>("read")(fd, buffer, size);
}

__attribute__((visibility("default"))) ssize_t __read_chk(int fd, void *buffer, size_t size,
                                                          size_t bufferSize) {
  if (gArmed && gStep == Step::kRead && fd >= 0 && fd == gFd) {
    return fail();
  }
  using ReadChk = ssize_t (*)(int, void *, size_t, size_t);
  return next<ReadChk>("__read_chk")(fd, buffer, size, bufferSize);
}

__attribute__((visibility("default"))) void *fdopendir(int fd) {
  void *dir = next<FdOpenDir>("fdopendir")(fd);
  if (gArmed && fd >= 0 && fd == gFd) {
    gDir = dir;
  }
  return dir;
}

__attribute__((visibility("default"))) void *readdir(void *dir) { return readDir("readdir", dir); }

__attribute__((visibility("default"))) void *readdir64(void *dir) {
  return readDir("readdir64", dir);
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)

}  // extern "C"
