// The sandbox of a helper: its arguments, its namespaces and its order.
#include "sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

#include "isolation/isolation_protocol.h"

namespace qxacs::helper {
namespace {

std::string failed(const std::string &part, int error) {
  return part + ": " + std::strerror(error);
}

// The entries of a colon-separated (or, for capabilities, comma-separated)
// list, empty ones left out.
std::vector<std::string> entriesOf(std::string_view list, char separator) {
  std::vector<std::string> entries;
  while (!list.empty()) {
    // For "a::b" the ends found are 1, 0 and npos: the 0 is an empty entry and is skipped, and
    // npos makes substr take the whole remainder as the last entry.
    const size_t end = list.find(separator);
    if (end != 0) {
      entries.emplace_back(list.substr(0, end));
    }
    if (end == std::string_view::npos) {
      break;
    }
    list.remove_prefix(end + 1);
  }
  return entries;
}

// Entries are appended, so a repeated argument adds to the list. On failure the paths ahead of the
// bad one stay in it.
bool readPaths(const char *part, std::string_view list, std::vector<std::string> *paths,
               std::string *why) {
  for (std::string &path : entriesOf(list, ':')) {
    // front() needs a non-empty string, which entriesOf ensures by dropping empty entries.
    if (path.front() != '/') {
      *why = std::string(part) + ": " + path + ": not an absolute path";
      return false;
    }
    paths->push_back(std::move(path));
  }
  return true;
}

bool readCapabilities(std::string_view list, uint64_t *kept, std::string *why) {
  for (std::string name : entriesOf(list, ',')) {
    const size_t start = name.find_first_not_of(" \t");
    const size_t end = name.find_last_not_of(" \t");
    // " CAP_KILL " has start 1 and end 8, so 8 characters are kept; an entry of blanks alone
    // becomes "" and is looked up as such.
    name = start == std::string::npos ? "" : name.substr(start, end - start + 1);
    const int cap = capabilityNamed(name);
    if (cap < 0) {
      *why = "capabilities: " + name + ": no such capability";
      return false;
    }
    *kept |= uint64_t{1} << cap;
  }
  return true;
}

// A user namespace of the host's user alone, for a host that is not root.
bool mapOwnUser(uid_t uid, gid_t gid, std::string *why) {
  const std::pair<const char *, std::string> maps[] = {
      {"/proc/self/setgroups", "deny"},
      {"/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1"},
      {"/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"}};
  // The order matters: without privilege over the parent namespace, the kernel refuses a gid_map
  // until setgroups has been denied.
  for (const auto &[file, text] : maps) {
    const int fd = open(file, O_WRONLY | O_CLOEXEC);
    // The kernel takes a map in a single write, so a short write counts as failure and is not
    // continued.
    const bool written =
        fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Saved here because close() may overwrite errno.
    const int error = errno;
    if (fd >= 0) {
      close(fd);
    }
    if (!written) {
      *why = failed(std::string("user namespace: ") + file, error);
      return false;
    }
  }
  return true;
}

// The first process stays outside, holding nothing of the host's: it ends
// as the namespace's first process ends, which dies with it.
[[noreturn]] void waitAsOutside(pid_t inside) {
  for (int fd = isolation::kPluginFd; fd < isolation::kFirstUnused; ++fd) {
    close(fd);
  }
  int status = 0;
  while (waitpid(inside, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit status of 3 is passed on as 3, while death by a signal becomes 1. _exit skips the exit
  // handlers and stdio buffers that the fork duplicated.
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

bool readSandboxArgument(const std::string &arg, SandboxRequest *request, std::string *why) {
  // An empty reason is how the caller tells an argument of another kind from a bad value.
  why->clear();
  const std::string_view a = arg;
  if (a == "--sandbox") {
    request->on = true;
    return true;
  }
  if (a.starts_with("--network=")) {
    const std::string_view value = a.substr(10);
    request->hostNetwork = value == "host";
    if (value != "host" && value != "none") {
      *why = "network: " + std::string(value) + ": neither none nor host";
      return false;
    }
    return true;
  }
  if (a.starts_with("--readable=")) {
    return readPaths("readable", a.substr(11), &request->readable, why);
  }
  if (a.starts_with("--writable=")) {
    return readPaths("writable", a.substr(11), &request->writable, why);
  }
  if (a.starts_with("--capabilities=")) {
    return readCapabilities(a.substr(15), &request->capabilities, why);
  }
  return false;
}

bool enterNamespaces(const SandboxRequest &request, std::string *why) {
  // Both ids are read before unshare: in a new user namespace without maps they would read as the
  // overflow id, and the maps need the real ones.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  int flags = CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWUTS;
  if (!request.hostNetwork) {
    flags |= CLONE_NEWNET;
  }
  if (uid != 0) {
    flags |= CLONE_NEWUSER;
  }
  if (unshare(flags) != 0) {
    *why = failed(uid != 0 ? "namespaces (with a user namespace, the host not being root): unshare"
                           : "namespaces: unshare",
                  errno);
    return false;
  }
  if (uid != 0 && !mapOwnUser(uid, gid, why)) {
    return false;
  }
  // Its parent is outside the namespace, where getppid() cannot see it:
  // the parent's pidfd tells whether it ended before the death signal was
  // set.
  const int outside = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
  if (outside < 0) {
    *why = failed("namespaces: pidfd_open", errno);
    return false;
  }
  // unshare leaves the caller in its old PID namespace; only children enter the new one, and the
  // first of them becomes its process 1.
  const pid_t inside = fork();
  if (inside < 0) {
    *why = failed("namespaces: fork", errno);
    close(outside);
    return false;
  }
  if (inside > 0) {
    waitAsOutside(inside);
  }
  // Set before the poll, so no gap remains: a parent that ends later triggers the signal, and one
  // that ended earlier has already made its pidfd readable.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  pollfd ended{outside, POLLIN, 0};
  if (poll(&ended, 1, 0) != 0) {
    _exit(1);
  }
  close(outside);
  return true;
}

bool confine(const SandboxRequest &request, bool workerBecomesUser, std::string *why) {
  int ruleset = -1;
  // The chain stops at the first failure. Mounts come first because a process under Landlock may
  // not change them, the bounding set is cut while CAP_SETPCAP may still be held, and the filter
  // comes last because it binds every later call.
  const bool done = mountPrivateTree(request, why) && prepareLandlock(request, &ruleset, why) &&
                    limitBoundingSet(request.capabilities, why) &&
                    (workerBecomesUser || keepOnly(request.capabilities, UserIds{}, why)) &&
                    applyLandlock(ruleset, why) && loadSystemCallFilter(why);
  // Closed on success and failure alike; a ruleset once applied stays in force without its
  // descriptor.
  if (ruleset >= 0) {
    close(ruleset);
  }
  return done;
}

}  // namespace qxacs::helper
