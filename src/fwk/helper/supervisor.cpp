// qxadb-plugin-helper: runs one isolated plugin for the framework.
//
//   qxadb-plugin-helper PATH NAME [USER] [--sandbox --network=... --readable=...
//                       --writable=... --capabilities=...]
//
// Started by the framework only, with the descriptors of
// isolation_protocol.h. This first process is a subreaper: it runs the
// plugin in a child (the worker), so that whatever the plugin starts,
// setsid or not, stays below it; when the worker ends it ends every
// process left below it, reports the worker's wait status over the
// control socket and ends. It ends the same way when the control socket
// reaches its end or the host has ended. NAME is the plugin file's entry
// in the directory of descriptor 7, PATH where the host found it (for
// messages); USER, when given, is the user the worker runs as. This
// process keeps the host's user then, so that the plugin can neither end
// it nor reach the host's standard error, which the worker does not get:
// its own goes through a pipe to this process, which passes its lines on.
// With --sandbox it first confines itself (sandbox.h) and runs in a PID
// namespace of its own, as its first process, below one that waits
// outside; the worker keeps only the granted capabilities, as USER too.
#include <fcntl.h>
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
#include <optional>
#include <string>

#include "isolation/isolation_protocol.h"
#include "sandbox.h"
#include "stderr_relay.h"
#include "worker.h"

namespace {

bool gSandboxed = false;

using qxacs::isolation::kCallFd;
using qxacs::isolation::kControlFd;
using qxacs::isolation::kDirFd;
using qxacs::isolation::kHostFd;
using qxacs::isolation::kPluginFd;
using qxacs::isolation::kProgramFd;
using qxacs::isolation::Op;
using qxacs::isolation::StderrRelay;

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

// Waits until the worker ends (true) or the host is gone (false), passing
// on the worker's standard error meanwhile when it is relayed.
bool superviseUntilEnd(pid_t worker, int childSignals, StderrRelay *relay, int *workerStatus) {
  pollfd watched[4] = {{kControlFd, POLLIN, 0},
                       {kHostFd, POLLIN, 0},
                       {childSignals, POLLIN, 0},
                       {relay != nullptr ? relay->fd() : -1, POLLIN, 0}};
  while (true) {
    watched[3].fd = relay != nullptr ? relay->fd() : -1;
    if (poll(watched, 4, -1) < 0) {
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
    if (relay != nullptr && watched[3].revents != 0) {
      relay->pass();
    }
    // The host never writes here: anything readable is its end.
    if (watched[0].revents != 0 || watched[1].revents != 0) {
      return false;
    }
  }
}

struct Arguments {
  const char *user = nullptr;
  qxacs::helper::SandboxRequest sandbox;
  qxacs::helper::UserIds ids;  // the user's, looked up before a sandbox hides /etc
};

bool readArguments(int argc, char **argv, Arguments *out) {
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string why;
    if (!arg.starts_with("--")) {
      out->user = argv[i];
    } else if (!qxacs::helper::readSandboxArgument(arg, &out->sandbox, &why)) {
      return startFailed(why.empty() ? "no such argument: " + arg : "sandbox: " + why);
    }
  }
  return true;
}

// The sandbox, set up here before the worker starts; false after a reason
// was sent.
bool enterSandbox(Arguments &args) {
  std::string why;
  if (args.user != nullptr && !qxacs::helper::lookUpUser(args.user, &args.ids, &why)) {
    return startFailed(why);
  }
  gSandboxed = true;
  if (!qxacs::helper::enterNamespaces(args.sandbox, &why) ||
      !qxacs::helper::confine(args.sandbox, args.user != nullptr, &why)) {
    return startFailed("sandbox: " + why);
  }
  // The first process of the namespace reaps its orphans anyway.
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  return true;
}

// The worker of a helper that runs as another user: standard error the
// relay's pipe, then that user; sandboxed, with the granted capabilities
// kept across the change.
void becomeWorkerOf(const Arguments &args, const int relay[2]) {
  if (dup2(relay[1], STDERR_FILENO) < 0) {
    startFailed(std::string("the relay of standard error: ") + std::strerror(errno));
    _exit(1);
  }
  close(relay[0]);
  close(relay[1]);
  std::string why;
  if (!args.sandbox.on) {
    if (!becomeUser(args.user)) {
      _exit(1);
    }
  } else if (!qxacs::helper::keepOnly(args.sandbox.capabilities, args.ids, &why)) {
    startFailed("sandbox: " + why);
    _exit(1);
  }
}

int runWorkerProcess(pid_t supervisor, const char *path, const char *name, const Arguments &args,
                     const int relay[2]) {
  if (args.user != nullptr) {
    becomeWorkerOf(args, relay);
  }
  close(kControlFd);
  close(kHostFd);
  // The worker dies with the supervisor, even one killed outright; set
  // after the change of user, which clears it.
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
// The leak check stops the process's threads with ptrace, which a sandbox
// refuses: a sandboxed helper goes without it.
extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off() {
  return gSandboxed ? 1 : 0;
}
#endif

int main(int argc, char **argv) {
  close(kProgramFd);
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  if (argc < 3) {
    startFailed("no plugin file named");
    return 2;
  }
  Arguments args;
  if (!readArguments(argc, argv, &args) || (args.sandbox.on && !enterSandbox(args))) {
    return 1;
  }
  const char *user = args.user;
  int relay[2] = {-1, -1};
  // Only this end waits for nothing: the plugin's writes block as on a
  // standard error of its own.
  if (user != nullptr &&
      (pipe2(relay, O_CLOEXEC) != 0 || fcntl(relay[0], F_SETFL, O_NONBLOCK) != 0)) {
    startFailed(std::string("pipe: ") + std::strerror(errno));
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
    runWorkerProcess(supervisor, argv[1], argv[2], args, relay);
  }
  close(kPluginFd);
  close(kDirFd);
  if (args.sandbox.on) {
    // The plugin shares its sandbox: it may not read this process's
    // memory or descriptors through /proc.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  }
  std::optional<StderrRelay> relayed;
  if (user != nullptr) {
    close(relay[1]);
    relayed.emplace(argv[2], relay[0]);
  }
  // The call socket stays open here, so that the worker's end can end it
  // for the host too, also while a process the plugin left holds it.
  int status = 0;
  const bool workerEnded =
      superviseUntilEnd(worker, childSignals, relayed ? &*relayed : nullptr, &status);
  shutdown(kCallFd, SHUT_RDWR);
  if (!workerEnded) {
    kill(worker, SIGKILL);
  }
  endEveryChild(worker, &status);
  if (relayed) {
    relayed->finish();
  }
  if (workerEnded) {
    qxacs::isolation::sendFrame(kControlFd, Op::kEnded, static_cast<uint32_t>(status));
  }
  return 0;
}
