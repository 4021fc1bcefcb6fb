#include "load_trace.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "loaded_files.h"
#include "quote.h"
#include "settings.h"

namespace qxacs::trace {

std::atomic<int> gState{kUnknown};

namespace {

std::mutex gSettingsMutex;
std::atomic<int> gFd{STDERR_FILENO};

bool isOn(const char *value) {
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

int refuseSink(const char *file, const char *why) {
  char shownFile[1024];
  copyPrintable(shownFile, sizeof shownFile, file);
  char text[1400];
  (void)std::snprintf(text, sizeof text, "%s %s: %s; tracing here", kDebugFileVariable, shownFile,
                      why);
  char out[1500];
  (void)!write(STDERR_FILENO, out,
               formatLine(out, sizeof out, static_cast<int>(getpid()), Status::No, text));
  return STDERR_FILENO;
}

// The trace file, or standard error when it cannot be used (which the
// trace's first line then says). A relative path is ignored, as in the
// other settings. The open does not wait: a FIFO without a reader would
// hang the host, and one with a reader that goes away would kill it with
// SIGPIPE, so only a regular file or a device (a terminal, /dev/null) is
// taken.
int openSink() {
  const char *file = setting(kDebugFileVariable);
  if (file == nullptr || *file == '\0') {
    return STDERR_FILENO;
  }
  if (*file != '/') {
    return refuseSink(file, "not an absolute path");
  }
  const int fd =
      open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    const int error = errno;
    char why[256];
    (void)std::snprintf(why, sizeof why, "cannot open: %s", std::strerror(error));
    return refuseSink(file, why);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
    close(fd);
    return refuseSink(file, "not a regular file or a device");
  }
  (void)fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}

}  // namespace

bool readSettings() {
  std::lock_guard lock(gSettingsMutex);
  if (gState.load(std::memory_order_acquire) == kUnknown) {
    const bool enabled = isOn(setting(kDebugVariable));
    if (enabled) {
      gFd.store(openSink(), std::memory_order_release);
    }
    gState.store(enabled ? kOn : kOff, std::memory_order_release);
  }
  return gState.load(std::memory_order_acquire) == kOn;
}

void line(Status status, const char *format, ...) {
  // One write per line, so that lines of several threads do not mix.
  char raw[1536];
  std::va_list args;
  va_start(args, format);
  if (std::vsnprintf(raw, sizeof raw, format, args) < 0) {
    raw[0] = '\0';
  }
  va_end(args);
  char body[sizeof raw];
  copyPrintable(body, sizeof body, raw);
  char text[1600];
  const size_t length = formatLine(text, sizeof text, static_cast<int>(getpid()), status, body);
  (void)!write(gFd.load(std::memory_order_acquire), text, length);
}

std::string fileOf(void *handle) {
  if (std::string path = loaded_files::pathOf(handle); !path.empty()) {
    return path;
  }
  link_map *map = nullptr;
  if (handle != nullptr && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
      map->l_name != nullptr && *map->l_name != '\0') {
    return map->l_name;
  }
  return "?";
}

#if defined(QXACS_RECORDER)
void forgetSettings() {
  std::lock_guard lock(gSettingsMutex);
  const int fd = gFd.exchange(STDERR_FILENO);
  if (fd != STDERR_FILENO) {
    close(fd);
  }
  gState.store(kUnknown, std::memory_order_release);
}
#endif

}  // namespace qxacs::trace
