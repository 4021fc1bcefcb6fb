// Isolated plugins: the helper program and its start and end.
#include "isolated_helper_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "isolation_protocol.h"

extern char **environ;

namespace qxacs::isolation {
namespace {

const int kAnchor = 0;

// <directory of this library>/qxa/qxadb-plugin-helper, links resolved.
const std::string &helperPath() {
  static const std::string path = [] {
    Dl_info info{};
    if (dladdr(&kAnchor, &info) == 0 || info.dli_fname == nullptr) {
      return std::string();
    }
    std::filesystem::path file(info.dli_fname);
    if (char *real = realpath(info.dli_fname, nullptr)) {
      file = real;
      std::free(real);
    }
    return (file.parent_path() / "qxa" / "qxadb-plugin-helper").string();
  }();
  return path;
}

// The variables a helper keeps of the host's environment.
bool kept(std::string_view entry) {
  constexpr std::string_view kNames[] = {
      "PATH=",         "LANG=",          "LANGUAGE=",     "TZ=",
      "ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS=", "TSAN_OPTIONS="};
  for (const std::string_view name : kNames) {
    if (entry.starts_with(name)) {
      return true;
    }
  }
  return entry.starts_with("LC_");
}

std::vector<char *> helperEnvironment() {
  std::vector<char *> env;
  for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (kept(*entry)) {
      env.push_back(*entry);
    }
  }
  env.push_back(nullptr);
  return env;
}

int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// A copy of `fd` numbered kFirstUnused or above, so that no descriptor
// put in place in the helper overwrites another still to be moved.
int aboveFixed(int fd) {
  if (fd >= kFirstUnused) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(kFirstUnused));
  close(fd);
  return moved;
}

// The spawn's descriptors and attributes, released at the end of scope.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup &) = delete;
  SpawnSetup &operator=(const SpawnSetup &) = delete;
};

}  // namespace

void closeIf(int &fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

std::string spawnHelper(const CheckedFile &file, const std::string &user, Helper *out) {
  if (helperPath().empty()) {
    return "the framework library's own file is unknown";
  }
  int call[2] = {-1, -1};
  int control[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, call) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
    const std::string why = std::string("socketpair: ") + std::strerror(errno);
    for (int fd : {call[0], call[1], control[0], control[1]}) {
      closeIf(fd);
    }
    return why;
  }
  int host = pidfdOpen(getpid());
  int plugin = fcntl(file.fd, F_DUPFD_CLOEXEC, static_cast<int>(kFirstUnused));
  int dir = fcntl(file.dirFd, F_DUPFD_CLOEXEC, static_cast<int>(kFirstUnused));
  call[1] = aboveFixed(call[1]);
  control[1] = aboveFixed(control[1]);
  host = aboveFixed(host);
  std::string why;
  if (host < 0 || plugin < 0 || dir < 0 || call[1] < 0 || control[1] < 0) {
    why = std::string("descriptors for the helper: ") + std::strerror(errno);
  } else {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, plugin, kPluginFd);
    posix_spawn_file_actions_adddup2(&setup.actions, call[1], kCallFd);
    posix_spawn_file_actions_adddup2(&setup.actions, control[1], kControlFd);
    posix_spawn_file_actions_adddup2(&setup.actions, host, kHostFd);
    posix_spawn_file_actions_adddup2(&setup.actions, dir, kDirFd);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, kFirstUnused);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setflags(&setup.attr,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    std::vector<char *> argv = {const_cast<char *>(helperPath().c_str()),
                                const_cast<char *>(file.path.c_str()),
                                const_cast<char *>(file.name.c_str())};
    if (!user.empty()) {
      argv.push_back(const_cast<char *>(user.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char *> env = helperEnvironment();
    pid_t pid = -1;
    const int error = posix_spawn(&pid, helperPath().c_str(), &setup.actions, &setup.attr,
                                  argv.data(), env.data());
    const int pidfd = error == 0 ? pidfdOpen(pid) : -1;
    if (error != 0) {
      why = helperPath() + ": " + std::strerror(error);
    } else if (pidfd < 0) {
      // Without its pidfd it could not be waited for: ended here, by its
      // pid, which it keeps while it waits on the sockets still held here.
      why = std::string("pidfd_open: ") + std::strerror(errno);
      kill(pid, SIGKILL);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    } else {
      out->pid = pid;
      out->pidfd = pidfd;
      out->call = call[0];
      out->control = control[0];
      out->owner = getpid();
      call[0] = control[0] = -1;
    }
  }
  for (int *fd : {&call[0], &call[1], &control[0], &control[1], &host, &plugin, &dir}) {
    closeIf(*fd);
  }
  return why;
}

void stopHelper(Helper &helper) {
  const bool own = helper.owner == getpid();
  for (int *fd : {&helper.call, &helper.control}) {
    if (own && *fd >= 0) {
      shutdown(*fd, SHUT_RDWR);
    }
    closeIf(*fd);
  }
  if (helper.pidfd >= 0 && own) {
    pollfd ended{helper.pidfd, POLLIN, 0};
    if (poll(&ended, 1, static_cast<int>(kEndingGrace.count())) == 0) {
      syscall(SYS_pidfd_send_signal, helper.pidfd, SIGKILL, nullptr, 0);
    }
    siginfo_t info{};
    // Gone already when the host ignores SIGCHLD: the kernel reaped it.
    while (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(helper.pidfd), &info,
                  WEXITED) != 0 &&
           errno == EINTR) {
    }
  }
  closeIf(helper.pidfd);
  helper = Helper{};
}

}  // namespace qxacs::isolation
