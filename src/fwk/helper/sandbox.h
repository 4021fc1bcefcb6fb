// The sandbox of a helper, set up by its first process before the worker
// starts (see docs/isolation.md for what it leaves a plugin).
//
// Order: namespaces (PID, mount, network unless host, IPC, UTS; a user
// namespace where the host is not root), then in the new PID namespace a
// private /tmp and /run, a /proc of its own, Landlock's rules opened, the
// capabilities, Landlock applied, the system-call filter last. A worker
// that runs as another user changes to it below all of that.
// Any part that cannot be set up fails the start with a reason that names
// it; the helper never runs with less than was asked.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qxacs::helper {

struct SandboxRequest {
  bool on = false;
  bool hostNetwork = false;
  std::vector<std::string> readable;
  std::vector<std::string> writable;
  uint64_t capabilities = 0;  // bit n: capability n
};

// The user a helper runs as, looked up while /etc is still readable.
struct UserIds {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// The user `name`, its group and groups; false with `why`.
bool lookUpUser(const char *name, UserIds *ids, std::string *why);

// Becomes that user, groups first; false with `why`.
bool switchUser(const UserIds &ids, std::string *why);

// Reads one helper argument of the sandbox ("--sandbox", "--network=...",
// ...) into `request`: false with `why` for a value no sandbox can honour
// (and for an argument of another kind, with `why` empty).
bool readSandboxArgument(const std::string &arg, SandboxRequest *request, std::string *why);

// Enters the namespaces and forks: returns in the child, the first process
// of the new PID namespace, true; false with `why` where it could not. The
// process that called it waits for that child and ends as it ends.
bool enterNamespaces(const SandboxRequest &request, std::string *why);

// In that child: the rest of the sandbox. With `workerBecomesUser` this
// process keeps its own capabilities, to start the worker as the user and
// end what it leaves; the bounding set holds the grant alone either way.
bool confine(const SandboxRequest &request, bool workerBecomesUser, std::string *why);

// The parts, each in its own file; false with `why` naming the part.
bool mountPrivateTree(const SandboxRequest &request, std::string *why);
bool prepareLandlock(const SandboxRequest &request, int *ruleset, std::string *why);
bool applyLandlock(int ruleset, std::string *why);
bool limitBoundingSet(uint64_t kept, std::string *why);
bool loadSystemCallFilter(std::string *why);

// The capabilities `kept` alone in the permitted, effective, inheritable
// and ambient sets, as `user` when it has a name.
bool keepOnly(uint64_t kept, const UserIds &user, std::string *why);

// The capability called `name` ("CAP_SYS_RAWIO", any case), or -1.
int capabilityNamed(const std::string &name);

}  // namespace qxacs::helper
