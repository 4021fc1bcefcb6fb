#include "trace_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "config/config.h"
#include "files/files.h"
#include "quote.h"

namespace qxacs::trace {

std::atomic<int> gSinkState{kUnknown};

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

std::string cannotOpen(int error) { return std::string("cannot open: ") + std::strerror(error); }

// The process's own descriptor that `file` names (/proc/self/fd/N,
// /dev/fd/N, /dev/stdout, /dev/stderr), or -1.
int ownDescriptor(const char *file) {
  if (std::strcmp(file, "/dev/stdout") == 0) {
    return STDOUT_FILENO;
  }
  if (std::strcmp(file, "/dev/stderr") == 0) {
    return STDERR_FILENO;
  }
  for (const char *prefix : {"/proc/self/fd/", "/dev/fd/"}) {
    const size_t length = std::strlen(prefix);
    if (std::strncmp(file, prefix, length) != 0 || file[length] == '\0') {
      continue;
    }
    char *end = nullptr;
    const long fd = std::strtol(file + length, &end, 10);
    return *end == '\0' && std::isdigit(static_cast<unsigned char>(file[length])) && fd >= 0 &&
                   fd <= INT_MAX
               ? static_cast<int>(fd)
               : -1;
  }
  return -1;
}

bool isFileOrDevice(const struct stat &st) { return S_ISREG(st.st_mode) || S_ISCHR(st.st_mode); }

// A descriptor the process holds already: written as it is, whatever its
// mode (a memfd's is 0777), as nothing but the process can reach it by
// that name; its flags are the owner's and stay as they are.
int openOwn(const char *file, int own) {
  struct stat st {};
  if (fstat(own, &st) != 0) {
    return refuseSink(file, cannotOpen(errno).c_str());
  }
  if (!isFileOrDevice(st)) {
    return refuseSink(file, "not a regular file or a device");
  }
  const int fd = fcntl(own, F_DUPFD_CLOEXEC, 3);
  return fd >= 0 ? fd : refuseSink(file, cannotOpen(errno).c_str());
}

// A device (a terminal, /dev/null): walked under the rules of plugin
// files (a link followed only where no one else could have made it) and
// taken only if it is a character device of root or this user, in a
// directory that only its owner may write: a link to another user's
// terminal would hand them the trace, and one to a device of root's
// (a watchdog, the kernel's log), made in /tmp by anyone, would have a
// root host open and write it.
int openDevice(const char *file) {
  trusted_path::Opened device = trusted_path::open(file, trusted_path::Want::kDevice);
  switch (device.verdict) {
    case FileVerdict::kUsable:
      break;
    case FileVerdict::kNoFile:
      return refuseSink(file, cannotOpen(ENOENT).c_str());
    case FileVerdict::kNotRegular:
      return refuseSink(file, "not a regular file or a device");
    default:
      return refuseSink(file, ("refused: " + refusalText(device.verdict, device.where)).c_str());
  }
  const int fd = device.fd.release();
  (void)fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}

// Why the object found at `path` in `dir`, opened and looked at as `st`,
// may not take the trace; empty when it may. A device is judged as a
// walk judges one (it may have been put there since the look that took
// this for a file).
std::string refusalOfFound(const struct stat &st, const struct stat &holder,
                           const std::string &path, const std::string &dir) {
  if (!isFileOrDevice(st)) {
    return "not a regular file or a device";
  }
  FileVerdict verdict = FileVerdict::kUsable;
  std::string where = path;
  if (S_ISCHR(st.st_mode)) {
    verdict = trusted_path::judgeDeviceOwner(st);
    if (verdict == FileVerdict::kUsable) {
      verdict = trusted_path::judgeClosedHolder(holder);
      where = dir;
    }
  } else if (verdict = trusted_path::judgeObject(st); verdict == FileVerdict::kUsable) {
    verdict = trusted_path::judgeLinksIn(st, holder);
  }
  return verdict == FileVerdict::kUsable ? std::string()
                                         : "refused: " + refusalText(verdict, where);
}

// A regular file, appended to or made: only in a directory that passes
// the owner and mode rules of plugin files, never through a link in its
// last component, and only when the file passes them too, so that no one
// else can have a root host append to a file of their choosing.
int openRegular(const char *file) {
  const std::string path(file);
  const size_t slash = path.rfind('/');
  const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  trusted_path::Opened holder = trusted_path::open(dir, trusted_path::Want::kDirectory);
  if (holder.verdict == FileVerdict::kNoFile) {
    return refuseSink(file, cannotOpen(ENOENT).c_str());
  }
  if (holder.verdict != FileVerdict::kUsable) {
    return refuseSink(file, ("refused: " + refusalText(holder.verdict, holder.where)).c_str());
  }
  // Without blocking: a FIFO without a reader would hang the host, and one
  // with a reader that goes away would kill it with SIGPIPE.
  OwnedFd fd(openat(holder.fd.get(), name.c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW,
                    0600));
  if (!fd.valid()) {
    return refuseSink(file, errno == ELOOP ? "refused: a symbolic link, which the trace file "
                                             "never follows"
                                           : cannotOpen(errno).c_str());
  }
  struct stat st {};
  const std::string why = fstat(fd.get(), &st) == 0 ? refusalOfFound(st, holder.st, path, dir)
                                                    : "not a regular file or a device";
  if (!why.empty()) {
    return refuseSink(file, why.c_str());
  }
  (void)fcntl(fd.get(), F_SETFL, O_APPEND);
  return fd.release();
}

// The trace file, or standard error when it cannot be used (which the
// trace's first line then says). A relative path is ignored, as in the
// other settings.
int openSink() {
  const char *file = setting(kDebugFileVariable);
  if (file == nullptr || *file == '\0') {
    return STDERR_FILENO;
  }
  if (*file != '/') {
    return refuseSink(file, "not an absolute path");
  }
  if (const int own = ownDescriptor(file); own >= 0) {
    return openOwn(file, own);
  }
  struct stat st {};
  if (stat(file, &st) == 0 && S_ISCHR(st.st_mode)) {
    return openDevice(file);
  }
  return openRegular(file);
}

}  // namespace

bool readSinkSettings() {
  std::lock_guard lock(gSettingsMutex);
  if (gSinkState.load(std::memory_order_acquire) == kUnknown) {
    const bool enabled = isOn(setting(kDebugVariable));
    if (enabled) {
      gFd.store(openSink(), std::memory_order_release);
    }
    gSinkState.store(enabled ? kOn : kOff, std::memory_order_release);
  }
  return gSinkState.load(std::memory_order_acquire) == kOn;
}

void line(Status status, const char *format, ...) {
  // One write per line, so that lines of several threads do not mix.
  char body[1536];
  std::va_list args;
  va_start(args, format);
  formatPrintable(body, format, args);
  va_end(args);
  char text[1600];
  const size_t length = formatLine(text, sizeof text, static_cast<int>(getpid()), status, body);
  (void)!write(gFd.load(std::memory_order_acquire), text, length);
}

#if defined(QXACS_RECORDER)
void forgetSinkSettings() {
  std::lock_guard lock(gSettingsMutex);
  int fd = gFd.exchange(STDERR_FILENO);
  if (fd != STDERR_FILENO) {
    closeFd(fd);
  }
  gSinkState.store(kUnknown, std::memory_order_release);
}
#endif

}  // namespace qxacs::trace
