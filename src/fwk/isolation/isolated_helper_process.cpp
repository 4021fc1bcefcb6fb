// Isolated plugins: the helper program and its start and end.
#include "isolated_helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "files/files.h"
#include "isolation_protocol.h"

extern char **environ;

namespace qxacs::isolation {
namespace {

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

// Once the kernel has said it has no pidfd_open, it is not asked again.
std::atomic<bool> gNoPidfd{false};

int pidfdOpen(pid_t pid) {
  if (gNoPidfd.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0 && errno == ENOSYS) {
    gNoPidfd.store(true, std::memory_order_relaxed);
  }
  return fd;
}

// The lowest number a descriptor of the host's own may take: 0-2 may be
// closed in a host, and what it writes to its standard error must never
// reach a helper's socket.
constexpr int kAboveStandard = 3;

// A copy of `fd` numbered `lowest` or above; -1 with errno. A lowest
// number at or past the descriptor limit, which fcntl calls EINVAL, is
// being short of descriptors.
int copyAtLeast(int fd, int lowest) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, lowest);
  if (copy < 0 && errno == EINVAL) {
    errno = EMFILE;
  }
  return copy;
}

// `fd` itself, or a copy of it numbered `lowest` or above with the
// original closed; -1 with the errno of the failed step.
int atLeast(int fd, int lowest) {
  if (fd < 0 || fd >= lowest) {
    return fd;
  }
  const int moved = copyAtLeast(fd, lowest);
  closeFd(fd);
  return moved;
}

// The first failure of a start, in words with the errno it met: a later
// step on a descriptor that never came must not replace it.
class StartError {
 public:
  // `fd` when it is one; else records `what` with errno, once.
  int check(int fd, const char *what) {
    if (fd < 0 && why_.empty()) {
      why_ = std::string(what) + ": " + std::strerror(errno);
    }
    return fd;
  }
  void set(std::string why) {
    if (why_.empty()) {
      why_ = std::move(why);
    }
  }
  bool failed() const { return !why_.empty(); }
  const std::string &why() const { return why_; }

 private:
  std::string why_;
};

// For a kernel (or valgrind) without pidfd_open: a pipe whose write end
// this process alone holds, shared by its helpers while any runs; its read
// end, in a helper, becomes readable when the host ends. A child the host
// forked holds the write end too, until it ends or runs another program.
class HostEndPipe {
 public:
  HostEndPipe() {
    pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                   [] { instance().mutex_.unlock(); });
  }

  // Never destroyed: a host may end a helper after the static destructors.
  static HostEndPipe &instance() {
    static auto *const pipe = new HostEndPipe;
    return *pipe;
  }

  // A copy of the read end for one more helper, or -1 with errno.
  int take() {
    std::lock_guard lock(mutex_);
    if (users_ == 0 && !open()) {
      return -1;
    }
    const int copy = copyAtLeast(ends_[0], kFirstUnused);
    if (copy >= 0) {
      ++users_;
    } else if (users_ == 0) {
      closeBoth();
    }
    return copy;
  }

  // One helper fewer; the last one's end closes the pipe.
  void give() {
    std::lock_guard lock(mutex_);
    if (users_ > 0 && --users_ == 0) {
      closeBoth();
    }
  }

 private:
  bool open() {
    if (pipe2(ends_, O_CLOEXEC) != 0) {
      return false;
    }
    ends_[0] = atLeast(ends_[0], kAboveStandard);
    ends_[1] = atLeast(ends_[1], kAboveStandard);
    if (ends_[0] < 0 || ends_[1] < 0) {
      closeBoth();
      return false;
    }
    return true;
  }

  void closeBoth() {
    closeFd(ends_[0]);
    closeFd(ends_[1]);
  }

  std::mutex mutex_;
  int ends_[2] = {-1, -1};
  int users_ = 0;
};

// What tells a helper that its host has ended: a pidfd of the host, or
// the pipe where pidfd_open is missing (`*pipe` set).
int hostEndSignal(bool *pipe) {
  const int pidfd = pidfdOpen(getpid());
  if (pidfd >= 0 || errno != ENOSYS) {
    return atLeast(pidfd, kFirstUnused);
  }
  const int reader = HostEndPipe::instance().take();
  *pipe = reader >= 0;
  return reader;
}

// The helper program, judged and opened as a program run with the host's
// rights; -1 with the refusal in `error`.
int openHelperProgram(StartError &error) {
  const std::string &path = helperProgramPath();
  if (path.empty()) {
    error.set("the framework library's own file is unknown");
    return -1;
  }
  trusted_path::Opened program = program_file::open(path);
  if (program.verdict != FileVerdict::kUsable) {
    error.set(refusalText(program.verdict, program.where));
    return -1;
  }
  return error.check(atLeast(program.fd.release(), kFirstUnused), "descriptors for the helper");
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

namespace {

// What the helper's descriptors are: theirs, or the host's to close.
struct HelperFds {
  int call[2] = {-1, -1};
  int control[2] = {-1, -1};
  int host = -1;
  int plugin = -1;
  int dir = -1;
  int program = -1;
  bool hostPipe = false;  // `host` is a copy of the host's end pipe

  HelperFds() = default;
  HelperFds(const HelperFds &) = delete;
  HelperFds &operator=(const HelperFds &) = delete;
  ~HelperFds() {
    for (int *fd : {&call[0], &call[1], &control[0], &control[1], &host, &plugin, &dir, &program}) {
      closeFd(*fd);
    }
    if (hostPipe) {
      HostEndPipe::instance().give();
    }
  }
};

// The host's ends above 0-2, the helper's above its fixed descriptors, so
// that none put in place in the helper overwrites another still to move.
void openHelperFds(const trusted_path::Opened &file, HelperFds &fds, StartError &error) {
  fds.program = openHelperProgram(error);
  if (error.failed()) {
    return;
  }
  for (int *pair : {fds.call, fds.control}) {
    if (error.check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), "socketpair") < 0) {
      return;
    }
    pair[0] = error.check(atLeast(pair[0], kAboveStandard), "descriptors for the helper");
    pair[1] = error.check(atLeast(pair[1], kFirstUnused), "descriptors for the helper");
  }
  fds.host = error.check(hostEndSignal(&fds.hostPipe), "descriptors for the helper");
  fds.plugin = error.check(copyAtLeast(file.fd.get(), kFirstUnused), "descriptors for the helper");
  fds.dir = error.check(copyAtLeast(file.dirFd.get(), kFirstUnused), "descriptors for the helper");
}

void setUpSpawn(SpawnSetup &setup, const HelperFds &fds) {
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  // A host with no standard error gives its helper none that a file the
  // helper opens could become.
  if (fcntl(STDERR_FILENO, F_GETFD) < 0) {
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, fds.plugin, kPluginFd);
  posix_spawn_file_actions_adddup2(&setup.actions, fds.call[1], kCallFd);
  posix_spawn_file_actions_adddup2(&setup.actions, fds.control[1], kControlFd);
  posix_spawn_file_actions_adddup2(&setup.actions, fds.host, kHostFd);
  posix_spawn_file_actions_adddup2(&setup.actions, fds.dir, kDirFd);
  posix_spawn_file_actions_adddup2(&setup.actions, fds.program, kProgramFd);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, kFirstUnused);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
}

// The helper's pid reaped after a start that failed past the spawn.
void endStarted(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string spawnHelper(const trusted_path::Opened &file, const std::string &path,
                        const std::string &user, const std::vector<std::string> &extra,
                        Helper *out) {
  StartError error;
  HelperFds fds;
  openHelperFds(file, fds, error);
  if (error.failed()) {
    return error.why();
  }
  SpawnSetup setup;
  setUpSpawn(setup, fds);
  // Run through the descriptor that was checked, by its own name, as
  // fexecve does: what runs is the file judged, whatever the path names
  // by now.
  static constexpr char kProgram[] = "/proc/self/fd/8";
  static_assert(kProgramFd == 8, "kProgram names kProgramFd");
  std::vector<char *> argv = {const_cast<char *>(helperProgramPath().c_str()),
                              const_cast<char *>(path.c_str()),
                              const_cast<char *>(file.name.c_str())};
  if (!user.empty()) {
    argv.push_back(const_cast<char *>(user.c_str()));
  }
  for (const std::string &arg : extra) {
    argv.push_back(const_cast<char *>(arg.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char *> env = helperEnvironment();
  pid_t pid = -1;
  if (const int spawned =
          posix_spawn(&pid, kProgram, &setup.actions, &setup.attr, argv.data(), env.data());
      spawned != 0) {
    // The program was opened and checked: a name that leads nowhere now
    // is the descriptor's, whose /proc is not there.
    const char *hint = spawned == ENOENT ? " (is /proc mounted?)" : "";
    return helperProgramPath() + ": run as " + kProgram + ": " + std::strerror(spawned) + hint;
  }
  // Without pidfd_open it is waited for by its pid, and its end told by
  // its control socket (stopHelper).
  const int pidfd = atLeast(pidfdOpen(pid), kAboveStandard);
  if (pidfd < 0 && errno != ENOSYS) {
    // Without its pidfd it could not be waited for: ended here, by its
    // pid, which it keeps while it waits on the sockets still held here.
    const std::string why = std::string("pidfd_open: ") + std::strerror(errno);
    endStarted(pid);
    return why;
  }
  out->pid = pid;
  out->pidfd = pidfd;
  out->call = std::exchange(fds.call[0], -1);
  out->control = std::exchange(fds.control[0], -1);
  out->owner = getpid();
  out->hostPipe = std::exchange(fds.hostPipe, false);
  return "";
}

namespace {

// Waits up to kEndingGrace for a helper to go, then kills it, and reaps it:
// by its pidfd, or without one by its pid once its first process's end
// has closed that process's end of the control socket.
void awaitEnd(const Helper &helper) {
  if (helper.pidfd >= 0) {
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
    return;
  }
  pollfd ended{helper.control, POLLRDHUP, 0};
  if (poll(&ended, 1, static_cast<int>(kEndingGrace.count())) == 0) {
    kill(helper.pid, SIGKILL);  // alive, so its pid is still its own
  }
  while (waitpid(helper.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void stopHelper(Helper &helper) {
  const bool own = helper.owner == getpid();
  if (own && helper.call >= 0) {
    shutdown(helper.call, SHUT_RDWR);
  }
  // Without a pidfd the control socket stays readable here, for its end.
  if (own && helper.control >= 0) {
    shutdown(helper.control, helper.pidfd >= 0 ? SHUT_RDWR : SHUT_WR);
  }
  closeFd(helper.call);
  if (own && helper.pid > 0 && (helper.pidfd >= 0 || helper.control >= 0)) {
    awaitEnd(helper);
  }
  closeFd(helper.control);
  closeFd(helper.pidfd);
  if (own && helper.hostPipe) {
    HostEndPipe::instance().give();
  }
  helper = Helper{};
}

}  // namespace qxacs::isolation
