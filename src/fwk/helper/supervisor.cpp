// qxadb-plugin-helper: runs one isolated plugin for the framework.
//
//   qxadb-plugin-helper PATH NAME [USER]
//
// Started by the framework only, with the descriptors of
// isolation_protocol.h. This first process is a subreaper: it runs the
// plugin in a child (the worker), so that whatever the plugin starts,
// setsid or not, stays below it; when the worker ends it ends every
// process left below it, reports the worker's wait status over the
// control socket and ends. It ends the same way when the control socket
// reaches its end or the host has ended. NAME is the plugin file's entry
// in the directory of descriptor 7, PATH where the host found it (for
// messages); USER, when given, is the user the helper runs as.
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "isolation/isolation_protocol.h"
#include "worker.h"

namespace {

using qxacs::isolation::kCallFd;
using qxacs::isolation::kControlFd;
using qxacs::isolation::kDirFd;
using qxacs::isolation::kHostFd;
using qxacs::isolation::kPluginFd;
using qxacs::isolation::Op;

bool startFailed(const std::string &why) {
  qxacs::isolation::sendFrame(kControlFd, Op::kStartFailed, 0, why.data(), why.size());
  return false;
}

bool becomeUser(const char *user) {
  const passwd *entry = getpwnam(user);
  if (entry == nullptr) {
    return startFailed(std::string("no user ") + user);
  }
  if (initgroups(user, entry->pw_gid) != 0 || setgid(entry->pw_gid) != 0 ||
      setuid(entry->pw_uid) != 0) {
    return startFailed(std::string("cannot run as user ") + user + ": " + std::strerror(errno));
  }
  return true;
}

// SIGKILL for every process this one is the parent of, until none is
// left: orphans below come to this subreaper as their parents end.
void endEveryChild(pid_t worker, int *workerStatus) {
  const std::string list = "/proc/self/task/" + std::to_string(getpid()) + "/children";
  while (true) {
    std::ifstream children(list);
    for (long pid = 0; children >> pid;) {
      kill(static_cast<pid_t>(pid), SIGKILL);
    }
    int status = 0;
    const pid_t ended = waitpid(-1, &status, 0);
    if (ended < 0 && errno == EINTR) {
      continue;
    }
    if (ended < 0) {
      return;
    }
    if (ended == worker) {
      *workerStatus = status;
    }
  }
}

// Reaps what has ended; true when the worker is among it.
bool reapEnded(pid_t worker, int *workerStatus) {
  bool workerEnded = false;
  int status = 0;
  for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
    if (pid == worker) {
      *workerStatus = status;
      workerEnded = true;
    }
  }
  return workerEnded;
}

// Waits until the worker ends (true) or the host is gone (false).
bool superviseUntilEnd(pid_t worker, int childSignals, int *workerStatus) {
  pollfd watched[3] = {{kControlFd, POLLIN, 0}, {kHostFd, POLLIN, 0}, {childSignals, POLLIN, 0}};
  while (true) {
    if (poll(watched, 3, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (watched[2].revents != 0) {
      signalfd_siginfo info{};
      while (read(childSignals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      if (reapEnded(worker, workerStatus)) {
        return true;
      }
    }
    // The host never writes here: anything readable is its end.
    if (watched[0].revents != 0 || watched[1].revents != 0) {
      return false;
    }
  }
}

int runWorkerProcess(pid_t supervisor, const char *path, const char *name) {
  close(kControlFd);
  close(kHostFd);
  // The worker dies with the supervisor, even one killed outright.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != supervisor) {
    _exit(1);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  _exit(qxacs::isolation::runWorker(path, name));
}

}  // namespace

// A sanitized build of the helper (the sanitizer presets, whose plugins
// need the runtime in their process) leaves a plugin's crash a crash: the
// host reports the signal, not the sanitizer's exit status.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QXA_HELPER_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(QXA_HELPER_SANITIZED)
#define QXA_CRASH_OPTIONS \
  "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() {
  return QXA_CRASH_OPTIONS;
}
extern "C" __attribute__((visibility("default"), used)) const char *__tsan_default_options() {
  return QXA_CRASH_OPTIONS;
}
#endif

int main(int argc, char **argv) {
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  if (argc < 3) {
    startFailed("no plugin file named");
    return 2;
  }
  if (argc > 3 && !becomeUser(argv[3])) {
    return 1;
  }
  sigset_t childEnded;
  sigemptyset(&childEnded);
  sigaddset(&childEnded, SIGCHLD);
  sigprocmask(SIG_BLOCK, &childEnded, nullptr);
  const int childSignals = signalfd(-1, &childEnded, SFD_CLOEXEC | SFD_NONBLOCK);
  if (childSignals < 0) {
    startFailed(std::string("signalfd: ") + std::strerror(errno));
    return 1;
  }
  const pid_t supervisor = getpid();
  const pid_t worker = fork();
  if (worker < 0) {
    startFailed(std::string("fork: ") + std::strerror(errno));
    return 1;
  }
  if (worker == 0) {
    close(childSignals);
    runWorkerProcess(supervisor, argv[1], argv[2]);
  }
  close(kPluginFd);
  close(kDirFd);
  // The call socket stays open here, so that the worker's end can end it
  // for the host too, also while a process the plugin left holds it.
  int status = 0;
  const bool workerEnded = superviseUntilEnd(worker, childSignals, &status);
  shutdown(kCallFd, SHUT_RDWR);
  if (!workerEnded) {
    kill(worker, SIGKILL);
  }
  endEveryChild(worker, &status);
  if (workerEnded) {
    qxacs::isolation::sendFrame(kControlFd, Op::kEnded, static_cast<uint32_t>(status));
  }
  return 0;
}
