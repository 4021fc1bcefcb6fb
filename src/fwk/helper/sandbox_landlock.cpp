// The sandbox's Landlock rules: what the plugin may read, write and run by
// path. ABI 2 at least (Linux 6.1, Debian 12's kernel): reads, writes,
// creation, removal and links or renames between directories. Newer ABIs
// add truncation (3), device ioctls (5) and, in a namespace of its own
// network, TCP (4), and the scoping of signals and abstract UNIX sockets
// to the sandbox (6); the mounts, the PID and network namespaces and the
// read-only rules already hold those where the kernel is older.
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "isolation/isolation_protocol.h"
#include "sandbox.h"

namespace qxacs::helper {
namespace {

constexpr int kMinimumAbi = 2;

// Rights newer than the system's header may know.
constexpr uint64_t kTruncate = 1ULL << 14;  // ABI 3
constexpr uint64_t kIoctlDev = 1ULL << 15;  // ABI 5
constexpr uint64_t kBindTcp = 1ULL << 0;    // ABI 4, network
constexpr uint64_t kConnectTcp = 1ULL << 1;
constexpr uint64_t kScopeAbstractUnix = 1ULL << 0;  // ABI 6
constexpr uint64_t kScopeSignal = 1ULL << 1;

constexpr uint64_t kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t kReadRun = kRead | LANDLOCK_ACCESS_FS_EXECUTE;
// The rights that apply to a file, not a directory.
constexpr uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                 LANDLOCK_ACCESS_FS_READ_FILE | kTruncate | kIoctlDev;

struct RulesetAttr {
  uint64_t handledAccessFs;
  uint64_t handledAccessNet;
  uint64_t scoped;
};

struct PathBeneath {
  uint64_t allowedAccess;
  int32_t parentFd;
} __attribute__((packed));

uint64_t handledFs(int abi) {
  uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1
  rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) {
    rights |= kTruncate;
  }
  if (abi >= 5) {
    rights |= kIoctlDev;
  }
  return rights;
}

// What every plugin may read and map: the system's libraries, the
// loader's cache and locale and time-zone data.
constexpr const char *kSystemReadable[] = {"/lib",
                                           "/lib32",
                                           "/lib64",
                                           "/libx32",
                                           "/usr/lib",
                                           "/usr/lib32",
                                           "/usr/lib64",
                                           "/usr/libx32",
                                           "/usr/local/lib",
                                           "/etc/ld.so.cache",
                                           "/usr/share/locale",
                                           "/usr/share/zoneinfo",
                                           "/etc/localtime",
                                           "/etc/locale.alias",
                                           "/proc"};

struct Device {
  const char *path;
  uint64_t rights;
};

constexpr Device kDevices[] = {{"/dev/null", kRead | LANDLOCK_ACCESS_FS_WRITE_FILE | kTruncate},
                               {"/dev/zero", kRead | LANDLOCK_ACCESS_FS_WRITE_FILE | kTruncate},
                               {"/dev/urandom", kRead}};

class Rules {
 public:
  Rules(int ruleset, uint64_t handled) : ruleset_(ruleset), handled_(handled) {}

  // Allows `rights` beneath the file or directory `fd`; false with errno.
  bool allow(int fd, uint64_t rights) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      rights &= kFileRights;
    }
    const PathBeneath rule{rights & handled_, fd};
    return syscall(SYS_landlock_add_rule, ruleset_, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
  }

  // The same for a path; a missing one is skipped where `needed` is false.
  bool allow(const std::string &path, uint64_t rights, bool needed, std::string *why) {
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0 && !needed && errno == ENOENT) {
      return true;
    }
    const bool added = fd >= 0 && allow(fd, rights);
    const int error = errno;
    if (fd >= 0) {
      close(fd);
    }
    if (!added) {
      *why = "Landlock: " + path + ": " + std::strerror(error);
    }
    return added;
  }

 private:
  int ruleset_;
  uint64_t handled_;
};

}  // namespace

bool prepareLandlock(const SandboxRequest &request, int *ruleset, std::string *why) {
  const long abi =
      syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 0) {
    *why = std::string("Landlock: not available in this kernel: ") + std::strerror(errno);
    return false;
  }
  if (abi < kMinimumAbi) {
    *why = "Landlock: the kernel has ABI " + std::to_string(abi) + ", the sandbox needs " +
           std::to_string(kMinimumAbi);
    return false;
  }
  const uint64_t handled = handledFs(static_cast<int>(abi));
  RulesetAttr attr{handled, 0, 0};
  size_t size = sizeof attr.handledAccessFs;
  if (abi >= 4) {
    attr.handledAccessNet = request.hostNetwork ? 0 : kBindTcp | kConnectTcp;
    size += sizeof attr.handledAccessNet;
  }
  if (abi >= 6) {
    attr.scoped = kScopeAbstractUnix | kScopeSignal;
    size += sizeof attr.scoped;
  }
  *ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, size, 0));
  if (*ruleset < 0) {
    *why = std::string("Landlock: creating the rules: ") + std::strerror(errno);
    return false;
  }
  Rules rules(*ruleset, handled);
  for (const char *path : kSystemReadable) {
    if (!rules.allow(path, kReadRun, false, why)) {
      return false;
    }
  }
  for (const Device &device : kDevices) {
    if (!rules.allow(device.path, device.rights, false, why)) {
      return false;
    }
  }
  // The directory that really holds the plugin file, for its $ORIGIN.
  if (!rules.allow(isolation::kDirFd, kReadRun)) {
    *why = std::string("Landlock: the plugin's directory: ") + std::strerror(errno);
    return false;
  }
  for (const std::string &path : request.readable) {
    if (!rules.allow(path, kReadRun, true, why)) {
      return false;
    }
  }
  for (const std::string &path : request.writable) {
    if (!rules.allow(path, handled, true, why)) {
      return false;
    }
  }
  // The private /tmp, where there is one.
  return rules.allow("/tmp", handled, false, why);
}

bool applyLandlock(int ruleset, std::string *why) {
  if (syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
    *why = std::string("Landlock: applying the rules: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace qxacs::helper
