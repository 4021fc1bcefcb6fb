// The sandbox's system-call filter, through libseccomp: every call is
// allowed but those below, which fail with EPERM. The filter is built for
// the helper's own architecture alone: any other ABI (on amd64 the i386
// and x32 calls) fails with EPERM too. docs/isolation.md compares the list
// with systemd's @system-service.
#include <sched.h>
#include <seccomp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sandbox.h"

namespace qxacs::helper {
namespace {

// By group; a call that this architecture lacks is passed over.
constexpr int kRefused[] = {
    // tracing and other processes' memory and descriptors
    SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(kcmp),
    SCMP_SYS(pidfd_getfd),
    // kernel modules and kexec
    SCMP_SYS(init_module), SCMP_SYS(finit_module), SCMP_SYS(delete_module), SCMP_SYS(kexec_load),
    SCMP_SYS(kexec_file_load),
    // mounts and namespaces
    SCMP_SYS(mount), SCMP_SYS(umount), SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(chroot),
    SCMP_SYS(move_mount), SCMP_SYS(open_tree), SCMP_SYS(fsopen), SCMP_SYS(fsconfig),
    SCMP_SYS(fsmount), SCMP_SYS(fspick), SCMP_SYS(mount_setattr), SCMP_SYS(unshare),
    SCMP_SYS(setns),
    // BPF and perf events
    SCMP_SYS(bpf), SCMP_SYS(perf_event_open),
    // keyrings
    SCMP_SYS(add_key), SCMP_SYS(request_key), SCMP_SYS(keyctl),
    // reboot and swap
    SCMP_SYS(reboot), SCMP_SYS(swapon), SCMP_SYS(swapoff),
    // modes, owners, times and extended attributes, which Landlock does
    // not judge: the plugin's user owns files outside its grants
    SCMP_SYS(chmod), SCMP_SYS(fchmod), SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(fchown),
    SCMP_SYS(lchown), SCMP_SYS(fchownat), SCMP_SYS(chown32), SCMP_SYS(fchown32), SCMP_SYS(lchown32),
    SCMP_SYS(utime), SCMP_SYS(utimes), SCMP_SYS(futimesat), SCMP_SYS(utimensat),
    SCMP_SYS(utimensat_time64), SCMP_SYS(setxattr), SCMP_SYS(lsetxattr), SCMP_SYS(fsetxattr),
    SCMP_SYS(removexattr), SCMP_SYS(lremovexattr), SCMP_SYS(fremovexattr),
    // io_uring, whose operations (setxattr among them) pass by the filter
    SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register),
    // the clock
    SCMP_SYS(settimeofday), SCMP_SYS(stime), SCMP_SYS(clock_settime), SCMP_SYS(clock_settime64),
    SCMP_SYS(clock_adjtime), SCMP_SYS(clock_adjtime64), SCMP_SYS(adjtimex)};

// Calls of the same group newer than the system's headers, by the number
// every architecture has given them since Linux 5.1.
constexpr int kRefusedByNumber[] = {452 /* fchmodat2 */, 463 /* setxattrat */,
                                    466 /* removexattrat */};

// clone() flags that make namespaces.
constexpr unsigned long kNamespaceFlags[] = {CLONE_NEWNS,     CLONE_NEWUTS, CLONE_NEWIPC,
                                             CLONE_NEWUSER,   CLONE_NEWPID, CLONE_NEWNET,
                                             CLONE_NEWCGROUP, 0x80 /* CLONE_NEWTIME */};

struct Release {
  void operator()(void *filter) const { seccomp_release(filter); }
};

std::string failed(const std::string &part, int result) {
  return "seccomp: " + part + ": " + std::strerror(-result);
}

}  // namespace

bool loadSystemCallFilter(std::string *why) {
  const std::unique_ptr<void, Release> filter(seccomp_init(SCMP_ACT_ALLOW));
  if (filter == nullptr) {
    *why = "seccomp: libseccomp could not start a filter";
    return false;
  }
  int result = seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM));
  if (result != 0) {
    *why = failed("refusing other ABIs", result);
    return false;
  }
  for (const int call : kRefused) {
    if ((result = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), call, 0)) != 0) {
      char *name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, call);
      *why = failed(name != nullptr ? name : std::to_string(call), result);
      std::free(name);
      return false;
    }
  }
  for (const int call : kRefusedByNumber) {
    if ((result = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), call, 0)) != 0) {
      *why = failed("call " + std::to_string(call), result);
      return false;
    }
  }
  for (const unsigned long flag : kNamespaceFlags) {
    result = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                              SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag));
    if (result != 0) {
      *why = failed("clone with namespaces", result);
      return false;
    }
  }
  // clone3's flags are out of a filter's reach: the C library falls back
  // to clone on ENOSYS, which the rules above judge.
  if ((result = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0)) != 0) {
    *why = failed("clone3", result);
    return false;
  }
  if ((result = seccomp_load(filter.get())) != 0) {
    *why = failed("loading the filter", result);
    return false;
  }
  return true;
}

}  // namespace qxacs::helper
