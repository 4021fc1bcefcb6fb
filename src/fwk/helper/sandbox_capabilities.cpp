// The helper's user and capabilities: a sandboxed helper keeps only the
// granted capabilities, in its bounding, permitted, effective, inheritable
// and ambient sets, as root or as the user it runs as.
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>

#include "sandbox.h"

namespace qxacs::helper {
namespace {

// The capabilities by number, as <linux/capability.h> numbers them.
constexpr std::string_view kCapabilityNames[] = {"CAP_CHOWN",
                                                 "CAP_DAC_OVERRIDE",
                                                 "CAP_DAC_READ_SEARCH",
                                                 "CAP_FOWNER",
                                                 "CAP_FSETID",
                                                 "CAP_KILL",
                                                 "CAP_SETGID",
                                                 "CAP_SETUID",
                                                 "CAP_SETPCAP",
                                                 "CAP_LINUX_IMMUTABLE",
                                                 "CAP_NET_BIND_SERVICE",
                                                 "CAP_NET_BROADCAST",
                                                 "CAP_NET_ADMIN",
                                                 "CAP_NET_RAW",
                                                 "CAP_IPC_LOCK",
                                                 "CAP_IPC_OWNER",
                                                 "CAP_SYS_MODULE",
                                                 "CAP_SYS_RAWIO",
                                                 "CAP_SYS_CHROOT",
                                                 "CAP_SYS_PTRACE",
                                                 "CAP_SYS_PACCT",
                                                 "CAP_SYS_ADMIN",
                                                 "CAP_SYS_BOOT",
                                                 "CAP_SYS_NICE",
                                                 "CAP_SYS_RESOURCE",
                                                 "CAP_SYS_TIME",
                                                 "CAP_SYS_TTY_CONFIG",
                                                 "CAP_MKNOD",
                                                 "CAP_LEASE",
                                                 "CAP_AUDIT_WRITE",
                                                 "CAP_AUDIT_CONTROL",
                                                 "CAP_SETFCAP",
                                                 "CAP_MAC_OVERRIDE",
                                                 "CAP_MAC_ADMIN",
                                                 "CAP_SYSLOG",
                                                 "CAP_WAKE_ALARM",
                                                 "CAP_BLOCK_SUSPEND",
                                                 "CAP_AUDIT_READ",
                                                 "CAP_PERFMON",
                                                 "CAP_BPF",
                                                 "CAP_CHECKPOINT_RESTORE"};

// The highest capability this kernel knows: the last one its bounding
// set can be asked about.
int lastCapability() {
  // A capability already dropped from the bounding set reads as 0 and one this kernel lacks as -1,
  // so testing for >= 0 counts the dropped ones too. The answer is therefore the same before and
  // after limitBoundingSet: 40 on a kernel that knows 0 to 40.
  int last = -1;
  while (prctl(PR_CAPBSET_READ, last + 1, 0, 0, 0) >= 0) {
    ++last;
  }
  return last;
}

std::string failed(const std::string &part, int error) {
  return "capabilities: " + part + ": " + std::strerror(error);
}

// Replaces the calling thread's three sets with `kept`. The kernel refuses a permitted capability
// that the thread does not already hold, so this can only narrow what it has; 0 empties all three.
bool setSets(uint64_t kept) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  for (int i = 0; i < 2; ++i) {
    // Version 3 of the interface takes 64 bits as two 32-bit words, low word first: capability 39
    // becomes bit 7 of data[1].
    const auto word = static_cast<uint32_t>(kept >> (32 * i));
    data[i] = {word, word, word};
  }
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

// The index in the table is the capability's number, so the order of the table matters. Case is
// ignored but the prefix is required: "cap_net_raw" gives 13, "net_raw" gives -1.
int capabilityNamed(const std::string &name) {
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const auto *found = std::find(std::begin(kCapabilityNames), std::end(kCapabilityNames), upper);
  return found == std::end(kCapabilityNames)
             ? -1
             : static_cast<int>(found - std::begin(kCapabilityNames));
}

// Fills `ids` with all that switchUser needs, so that the later change of user reads no user
// database.
bool lookUpUser(const char *name, UserIds *ids, std::string *why) {
  const passwd *entry = getpwnam(name);
  if (entry == nullptr) {
    *why = std::string("no user ") + name;
    return false;
  }
  ids->name = name;
  ids->uid = entry->pw_uid;
  ids->gid = entry->pw_gid;
  int count = 0;
  // With no room offered, this call only stores the number of groups in `count`; the second call
  // fills the list, the primary group included. It fails if the list has outgrown the buffer in
  // between.
  getgrouplist(name, entry->pw_gid, nullptr, &count);
  ids->groups.resize(static_cast<size_t>(std::max(count, 1)));
  if (getgrouplist(name, entry->pw_gid, ids->groups.data(), &count) < 0) {
    *why = std::string("cannot read the groups of user ") + name;
    return false;
  }
  ids->groups.resize(static_cast<size_t>(count));
  return true;
}

// The order matters: setgroups and setgid need privileges that setuid gives up, so the user
// changes last. A failure can leave the groups already changed, so the caller must not carry on
// with the process.
bool switchUser(const UserIds &ids, std::string *why) {
  if (setgroups(ids.groups.size(), ids.groups.data()) != 0 || setgid(ids.gid) != 0 ||
      setuid(ids.uid) != 0) {
    *why = "cannot run as user " + ids.name + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Must run while the process still has CAP_SETPCAP, which dropping from the bounding set requires,
// hence before keepOnly narrows the sets. A drop cannot be undone, even when a later step fails.
bool limitBoundingSet(uint64_t kept, std::string *why) {
  const int last = lastCapability();
  // Checked before anything is dropped. With `last` at 40, a grant of capability 41 leaves 1 after
  // the shift and is refused. The message caps its index at the table's end, as a newer kernel may
  // know more capabilities than are named here.
  if (kept >> (last + 1) != 0) {
    *why = "capabilities: granted one this kernel does not know (it knows up to " +
           std::string(kCapabilityNames[std::min<size_t>(last, std::size(kCapabilityNames) - 1)]) +
           ")";
    return false;
  }
  for (int cap = 0; cap <= last; ++cap) {
    if ((kept >> cap & 1) == 0 && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
      *why = failed("the bounding set", errno);
      return false;
    }
  }
  // Ambient capabilities inherited from the host would otherwise pass through an execve; keepOnly
  // raises the granted ones again.
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) {
    *why = failed("the ambient set", errno);
    return false;
  }
  return true;
}

// An empty user name means no change of user. On false the process may be half changed, and the
// worker exits.
bool keepOnly(uint64_t kept, const UserIds &user, std::string *why) {
  if (!user.name.empty()) {
    // The permitted set survives the change of user, for the grant.
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) {
      *why = failed("keeping them across the change of user", errno);
      return false;
    }
    if (!switchUser(user, why)) {
      return false;
    }
    // The flag is needed for that one change only; a later one should clear the capabilities as
    // usual.
    prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
  }
  // Needed after setuid even for capabilities that stayed permitted, because leaving root empties
  // the effective set.
  if (!setSets(kept)) {
    *why = failed("setting the permitted, effective and inheritable sets", errno);
    return false;
  }
  const int last = lastCapability();
  for (int cap = 0; cap <= last; ++cap) {
    // Raising needs the capability in both the permitted and inheritable sets, so this follows
    // setSets. It also follows the change of user, which clears the ambient set.
    if ((kept >> cap & 1) != 0 && prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0) {
      *why = failed("the ambient set", errno);
      return false;
    }
  }
  return true;
}

}  // namespace qxacs::helper
