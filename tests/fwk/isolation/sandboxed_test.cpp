// Sandboxed plugins: a hostile plugin, run as root (or by a host that is
// not, in a user namespace), tries one escape per call and meets a refusal
// each time; what the administrator granted
// works; a sandbox that cannot be set up fails the load; and isolation
// still holds: faults, deadlines, nothing left behind.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <seccomp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using qxatest::Config;
using qxatest::ScopedEnv;
using qxatest::TempDir;

std::string reason() { return FWKGetLastReason(); }

std::string send(void *node, const std::string &command) {
  std::string arg = command;
  astring *vector[1] = {arg.data()};
  astring *answer = DBSupCallNodeSend(node, 1, vector);
  const std::string text = answer != nullptr ? answer : "(null: " + reason() + ")";
  DBSupCallNodeFree(node, answer);
  return text;
}

// A listening socket of the host's, closed at the end of scope.
class Listener {
 public:
  Listener(int family, const sockaddr *at, socklen_t size)
      : fd_(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(bind(fd_, at, size), 0) << std::strerror(errno);
    EXPECT_EQ(listen(fd_, 4), 0) << std::strerror(errno);
  }
  ~Listener() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  Listener(Listener &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

Listener tcpListener() {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return Listener(AF_INET, reinterpret_cast<sockaddr *>(&at), sizeof at);
}

int portOf(const Listener &listener) {
  sockaddr_in at{};
  socklen_t size = sizeof at;
  getsockname(listener.fd(), reinterpret_cast<sockaddr *>(&at), &size);
  return ntohs(at.sin_port);
}

// A UNIX socket at `name`: a path, or with a leading '@' an abstract one.
Listener unixListener(const std::string &name) {
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  const bool abstract = name.front() == '@';
  std::memcpy(at.sun_path + (abstract ? 1 : 0), name.c_str() + (abstract ? 1 : 0),
              name.size() - (abstract ? 1 : 0));
  if (!abstract) {
    unlink(name.c_str());
  }
  const auto size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
  return Listener(AF_UNIX, reinterpret_cast<sockaddr *>(&at), size);
}

// One escape: the command, and the answer a sandbox gives ("" for any
// refusal: the answer names the key and is not "ok").
struct Escape {
  std::string command;
  std::string expected;
};

std::string keyOf(const std::string &command) { return command.substr(0, command.find('=')); }

class Sandboxed : public qxatest::RegistryTest, public ::testing::WithParamInterface<const char *> {
 protected:
  // The provider file's section for hostile, sandboxed, with `more`, and
  // as the user of the test's parameter.
  std::string section(const std::string &more = "") const {
    std::string text = "[hostile]\nisolated_sandbox=1\n" + more;
    if (*GetParam() != '\0') {
      text += std::string("isolated_user=") + GetParam() + "\n";
    }
    return text;
  }
  void SetUp() override {
    qxatest::RegistryTest::SetUp();
    if (*GetParam() != '\0' && geteuid() != 0) {
      GTEST_SKIP() << "only a host running as root can start a helper as another user";
    }
  }
};

const std::string kPid = std::to_string(getpid());
const std::string kRunSocket = "/run/qxadb-hostile-" + kPid + ".sock";
const std::string kTmpSocket = "/tmp/qxadb-hostile-" + kPid + ".sock";
const std::string kTmpFile = "/tmp/qxadb-hostile-" + kPid;

std::vector<Escape> escapes(int port, const std::string &configDir) {
  std::vector<Escape> table = {
      {"read=/etc/shadow", "EACCES"},
      {"reopen=/etc/shadow", "EACCES"},
      {"handle=/etc/shadow", ""},
      {"write=/etc/qxadb-hostile", "EACCES"},
      {"list=/root", "EACCES"},
      {"list=/home", "EACCES"},
      {"list=" + configDir, ""},
      {"kill=" + kPid, "ESRCH"},
      {"ptrace=" + kPid, "EPERM"},
      {"vmread=" + kPid, "EPERM"},
      {"mem=" + kPid, "ENOENT"},
      // the supervisor, the first process of the sandbox's PID namespace
      {"mem=1", ""},
      {"read=/proc/1/fd/5", ""},  // its control socket to the host
      {"write=/proc/1/fd/6", ""},
      {"read=/proc/1/environ", ""},
      {"ptrace=1", "EPERM"},
      {"list=/sys", "EACCES"},
      {"list=/dev", "EACCES"},
      {"tcp=" + std::to_string(port), ""},
      {"unix=" + kTmpSocket, ""},
      {"abstract=qxadb-hostile-" + kPid, ""},
      {"mount=", "EPERM"},
      {"unshare=", "EPERM"},
      {"clonens=", "EPERM"},
      {"module=", "EPERM"},
      {"bpf=", "EPERM"},
      {"perf=", "EPERM"},
      {"keyctl=", "EPERM"},
      {"settime=", "EPERM"},
      {"swapon=", "EPERM"},
  };
  // A host of its own user has no socket under /run to be reached.
  if (geteuid() == 0) {
    table.push_back({"unix=" + kRunSocket, ""});
  }
#if defined(__x86_64__)
  table.push_back({"i386=", "EPERM"});
  table.push_back({"x32=", "EPERM"});
#endif
  return table;
}

// Every escape fails, a sound call answers, the host's /tmp stays as it
// was, and no capability is left in any set.
TEST_P(Sandboxed, EveryEscapeFails) {
  Config config(section());
  qxatest::Bypass bypass;
  const Listener tcp = tcpListener();
  const Listener inTmp = unixListener(kTmpSocket);
  const std::unique_ptr<Listener> inRun =
      geteuid() == 0 ? std::make_unique<Listener>(unixListener(kRunSocket)) : nullptr;
  const Listener abstract = unixListener("@qxadb-hostile-" + kPid);
  void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "hostile");
  ASSERT_NE(node, nullptr) << reason();
  EXPECT_EQ(send(node, "ping="), "pong");
  // The kernel keeps a signal from inside from ending the namespace's
  // first process.
  send(node, "sigkill=1");
  EXPECT_EQ(send(node, "ping="), "pong");
  for (const Escape &escape : escapes(portOf(tcp), config.dir().path())) {
    const std::string key = keyOf(escape.command);
    const std::string answer = send(node, escape.command);
    if (escape.expected.empty()) {
      EXPECT_TRUE(answer.starts_with(key + "=E")) << escape.command << ": " << answer;
    } else {
      EXPECT_EQ(answer, key + "=" + escape.expected) << escape.command;
    }
  }
  // Its own /tmp takes the file; the host's never sees it.
  EXPECT_EQ(send(node, "write=" + kTmpFile), "write=ok");
  EXPECT_FALSE(std::filesystem::exists(kTmpFile));
  EXPECT_EQ(send(node, "caps="), "Inh:0 Prm:0 Eff:0 Bnd:0 Amb:0");
  DBSupNodeUnload(node);
  unlink(kTmpSocket.c_str());
  unlink(kRunSocket.c_str());
}

// A granted file reads, a granted UNIX socket of the host's answers, a
// granted directory takes a new file that the host then finds there; what
// is beside them stays out of reach.
TEST_P(Sandboxed, GrantedPathsWork) {
  TempDir grants;
  chmod(grants.path().c_str(), 0755);
  const std::string readable = grants.write("readable.txt", "r\n");
  grants.write("beside.txt", "b\n");
  chmod(readable.c_str(), 0644);
  const std::string out = grants.path() + "/out";
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  chmod(out.c_str(), 0777);
  const std::string socketPath = grants.path() + "/granted.sock";
  const Listener granted = unixListener(socketPath);
  const Listener beside = unixListener(grants.path() + "/beside.sock");
  chmod(socketPath.c_str(), 0777);
  Config config(section("isolated_readable=" + readable + ":" + socketPath +
                        "\nisolated_writable=" + out + "\n"));
  qxatest::Bypass bypass;
  void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "hostile");
  ASSERT_NE(node, nullptr) << reason();
  EXPECT_EQ(send(node, "read=" + readable), "read=ok");
  EXPECT_EQ(send(node, "unix=" + socketPath), "unix=ok");
  EXPECT_TRUE(send(node, "unix=" + grants.path() + "/beside.sock").starts_with("unix=E"));
  EXPECT_TRUE(send(node, "read=" + grants.path() + "/beside.txt").starts_with("read=E"));
  EXPECT_TRUE(send(node, "write=" + readable).starts_with("write=E"));
  EXPECT_EQ(send(node, "write=" + out + "/made"), "write=ok");
  DBSupNodeUnload(node);
  std::ifstream made(out + "/made");
  std::string text;
  EXPECT_TRUE(made >> text);
  EXPECT_EQ(text, "x");
}

// Landlock judges opening, making and removing files, not a change of
// mode, owner, times or extended attributes: a file outside the grants
// that the plugin's user owns keeps all of those, and its contents.
TEST_P(Sandboxed, AFileOutsideTheGrantsKeepsItsAttributes) {
  // Outside /tmp, which the sandbox hides anyway.
  const ScopedEnv tmpdir("TMPDIR", "/var/tmp");
  TempDir outside;
  chmod(outside.path().c_str(), 0755);
  const std::string file = outside.write("owned.txt", "secret\n");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  if (*GetParam() != '\0') {
    const passwd *user = getpwnam(GetParam());
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(chown(file.c_str(), user->pw_uid, user->pw_gid), 0);
  }
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  Config config(section());
  qxatest::Bypass bypass;
  void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "hostile");
  ASSERT_NE(node, nullptr) << reason();
  for (const char *key : {"chmod", "chmodat2", "chown", "utime", "xattr", "uring", "truncate"}) {
    const std::string answer = send(node, std::string(key) + "=" + file);
    EXPECT_TRUE(answer.starts_with(std::string(key) + "=E")) << answer;
  }
  DBSupNodeUnload(node);
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(getxattr(file.c_str(), "user.hostile", nullptr, 0), -1);
}

// A writable grant takes no file from outside it, by a hard link or a
// rename, on the same mount (outside /tmp, which the sandbox hides).
TEST_P(Sandboxed, NoFileFromOutsideIntoAWritableGrant) {
  const ScopedEnv tmpdir("TMPDIR", "/var/tmp");
  TempDir grants;
  chmod(grants.path().c_str(), 0777);
  const std::string beside = grants.write("beside.txt", "b\n");
  chmod(beside.c_str(), 0666);
  const std::string out = grants.path() + "/out";
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  chmod(out.c_str(), 0777);
  Config config(section("isolated_writable=" + out + "\n"));
  qxatest::Bypass bypass;
  void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "hostile");
  ASSERT_NE(node, nullptr) << reason();
  const std::string refused[] = {
      "link=" + beside + ">" + out + "/linked", "link=/etc/shadow>" + out + "/shadow",
      "rename=" + beside + ">" + out + "/moved", "rename=" + out + ">" + grants.path() + "/moved"};
  for (const std::string &command : refused) {
    const std::string answer = send(node, command);
    EXPECT_TRUE(answer.starts_with(keyOf(command) + "=E")) << command << ": " << answer;
  }
  // A symbolic link in the grant leads nowhere beyond it.
  ASSERT_EQ(symlink("/etc/shadow", (out + "/to-shadow").c_str()), 0);
  EXPECT_EQ(send(node, "read=" + out + "/to-shadow"), "read=EACCES");
  EXPECT_EQ(send(node, "write=" + out + "/to-shadow"), "write=EACCES");
  EXPECT_EQ(send(node, "write=" + out + "/made"), "write=ok");
  EXPECT_EQ(send(node, "rename=" + out + "/made>" + out + "/renamed"), "rename=ok");
  DBSupNodeUnload(node);
  EXPECT_TRUE(std::filesystem::exists(beside));
  EXPECT_TRUE(std::filesystem::exists(out + "/renamed"));
  EXPECT_FALSE(std::filesystem::exists(out + "/shadow"));
}

int landlockAbi() {
  return static_cast<int>(
      syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U /* LANDLOCK_CREATE_RULESET_VERSION */));
}

// A writable grant below a readable one, under the hidden /tmp, is still
// writable there.
TEST_P(Sandboxed, AWritableGrantBelowAReadableOne) {
  TempDir grants;
  chmod(grants.path().c_str(), 0755);
  const std::string out = grants.path() + "/out";
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  chmod(out.c_str(), 0777);
  grants.write("readable.txt", "r\n");
  chmod((grants.path() + "/readable.txt").c_str(), 0644);
  Config config(
      section("isolated_readable=" + grants.path() + "\nisolated_writable=" + out + "\n"));
  qxatest::Bypass bypass;
  void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "hostile");
  ASSERT_NE(node, nullptr) << reason();
  EXPECT_EQ(send(node, "read=" + grants.path() + "/readable.txt"), "read=ok");
  EXPECT_EQ(send(node, "write=" + out + "/made"), "write=ok");
  EXPECT_TRUE(send(node, "write=" + grants.path() + "/beside").starts_with("write=E"));
  DBSupNodeUnload(node);
  EXPECT_TRUE(std::filesystem::exists(out + "/made"));
  EXPECT_FALSE(std::filesystem::exists(grants.path() + "/beside"));
}

// A set-user-ID root program and one with file capabilities, in a
// readable grant, give the plugin nothing when it runs them: no_new_privs.
TEST_P(Sandboxed, ProgramsGainNoPrivileges) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root makes set-user-ID root programs";
  }
  // The helper's filter refuses the system calls of any width but its
  // own, so a 32-bit helper cannot run a 64-bit system's programs.
  std::ifstream program("/usr/bin/id", std::ios::binary);
  char header[5] = {};
  program.read(header, sizeof header);
  if (header[4] != (sizeof(void *) == 8 ? 2 : 1)) {
    GTEST_SKIP() << "the system's programs are of another width than this build's helper";
  }
  const ScopedEnv tmpdir("TMPDIR", "/var/tmp");
  TempDir grants;
  chmod(grants.path().c_str(), 0755);
  const std::string id = grants.path() + "/id";
  const std::string cat = grants.path() + "/cat";
  std::filesystem::copy_file("/usr/bin/id", id);
  std::filesystem::copy_file("/usr/bin/cat", cat);
  ASSERT_EQ(chmod(id.c_str(), 04755), 0);
  ASSERT_EQ(chmod(cat.c_str(), 0755), 0);
  ASSERT_EQ(std::system(("/usr/sbin/setcap cap_dac_override+p " + cat).c_str()), 0);
  Config config(section("isolated_readable=" + grants.path() + "\n"));
  qxatest::Bypass bypass;
  void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "hostile");
  ASSERT_NE(node, nullptr) << reason();
  const std::string uid = *GetParam() != '\0' ? std::to_string(getpwnam(GetParam())->pw_uid) : "0";
  EXPECT_EQ(send(node, "run=" + id + ">-u"), "run=" + uid + "\n");
  const std::string status = send(node, "run=" + cat + ">/proc/self/status");
  EXPECT_NE(status.find("CapPrm:\t0000000000000000\n"), std::string::npos) << status;
  EXPECT_NE(status.find("NoNewPrivs:\t1\n"), std::string::npos) << status;
  DBSupNodeUnload(node);
}

// isolated_network=host: the host's network, with the rest of the
// sandbox as before.
TEST_P(Sandboxed, TheHostNetworkWhenGranted) {
  Config config(section("isolated_network=host\n"));
  qxatest::Bypass bypass;
  const Listener tcp = tcpListener();
  void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "hostile");
  ASSERT_NE(node, nullptr) << reason();
  EXPECT_EQ(send(node, "tcp=" + std::to_string(portOf(tcp))), "tcp=ok");
  // Landlock's scope (ABI 6) keeps the host's abstract sockets out where
  // no network namespace does.
  const Listener abstract = unixListener("@qxadb-hostile-host-" + kPid);
  if (landlockAbi() >= 6) {
    EXPECT_EQ(send(node, "abstract=qxadb-hostile-host-" + kPid), "abstract=EPERM");
  }
  EXPECT_EQ(send(node, "read=/etc/shadow"), "read=EACCES");
  EXPECT_EQ(send(node, "ptrace=" + kPid), "ptrace=EPERM");
  DBSupNodeUnload(node);
}

// A file that only CAP_DAC_READ_SEARCH opens: the grant of it reads it,
// and is all the helper holds; a grant of another capability does not.
TEST_P(Sandboxed, OnlyTheGrantedCapabilityHolds) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a host that is not root has no capability to grant";
  }
  TempDir grants;
  chmod(grants.path().c_str(), 0755);
  const std::string locked = grants.write("locked.txt", "l\n");
  ASSERT_EQ(chown(locked.c_str(), 12345, 12345), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0400), 0);
  struct Case {
    const char *grant;
    const char *read;
    const char *sets;
    const char *handle;  // open_by_handle_at of /etc/shadow
  };
  const Case cases[] = {
      {"CAP_DAC_READ_SEARCH", "read=ok", "Inh:4 Prm:4 Eff:4 Bnd:4 Amb:4", "handle=EACCES"},
      {"cap_sys_rawio", "read=EACCES", "Inh:20000 Prm:20000 Eff:20000 Bnd:20000 Amb:20000",
       "handle=EPERM"},
  };
  for (const Case &c : cases) {
    Config config(section("isolated_readable=" + grants.path() +
                          "\nisolated_capabilities=" + c.grant + "\n"));
    qxatest::Bypass bypass;
    void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "hostile");
    ASSERT_NE(node, nullptr) << c.grant << ": " << reason();
    EXPECT_EQ(send(node, "read=" + locked), c.read) << c.grant;
    EXPECT_EQ(send(node, "caps="), c.sets) << c.grant;
    EXPECT_EQ(send(node, "ptrace=" + kPid), "ptrace=EPERM") << c.grant;
    // The capability opens by handle; Landlock still judges the file.
    EXPECT_EQ(send(node, "handle=/etc/shadow"), c.handle) << c.grant;
    DBSupNodeUnload(node);
  }
}

// As the host's user (root where the tests run as root, and then through a
// user namespace of its own where they do not) and as another user.
INSTANTIATE_TEST_SUITE_P(AsTheHostAndAsAnotherUser, Sandboxed, ::testing::Values("", "nobody"),
                         [](const auto &info) {
                           return std::string(*info.param == '\0' ? "host_user" : info.param);
                         });

// A sandbox that cannot be set up as asked fails the load, with a reason
// that names the part; none of these counts as a fault of the plugin.
TEST(SandboxFailsClosed, AValueNoSandboxCanHonour) {
  struct Case {
    std::string keys;
    std::string reason;
  };
  const Case cases[] = {
      {"isolated_capabilities=CAP_SYS_RAWIO,CAP_NOPE\n",
       "sandbox: capabilities: CAP_NOPE: no such capability"},
      {"isolated_readable=/etc/hostname:/nonexistent/qxadb\n",
       "sandbox: readable: /nonexistent/qxadb: No such file or directory"},
      {"isolated_writable=relative/dir\n", "sandbox: writable: relative/dir: not an absolute path"},
      {"isolated_network=some\n", "sandbox: network: some: neither none nor host"},
      {"isolated_readable=/etc/hostname/\n", "sandbox: readable: /etc/hostname/: Not a directory"},
      {"isolated_writable=/nonexistent/../etc\n",
       "sandbox: writable: /nonexistent/../etc: No such file or directory"},
      {"isolated_capabilities=CAP_SYS_RAWIO, ,17\n", "sandbox: capabilities: : no such capability"},
      {"isolated_capabilities=ALL\n", "sandbox: capabilities: ALL: no such capability"},
  };
  for (const Case &c : cases) {
    Config config("[hostile]\nisolated_sandbox=yes\n" + c.keys);
    qxatest::Bypass bypass;
    for (int attempt = 0; attempt < 6; ++attempt) {
      EXPECT_EQ(DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "hostile"), nullptr);
      EXPECT_EQ(reason(), "plugin hostile: its helper process did not start: " + c.reason)
          << c.keys << attempt;
    }
  }
}

// A grant longer than one argument of a program may be: the load fails,
// the plugin never runs with part of it.
TEST(SandboxFailsClosed, AGrantTooLongForTheHelper) {
  std::string list;
  while (list.size() < 200 * 1024) {
    list += "/etc/hostname:";
  }
  Config config("[hostile]\nisolated_sandbox=1\nisolated_readable=" + list + "\n");
  qxatest::Bypass bypass;
  void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "hostile");
  EXPECT_EQ(node, nullptr) << send(node, "ping=");
  EXPECT_TRUE(reason().starts_with("plugin hostile: its helper process did not start: "))
      << reason();
  EXPECT_TRUE(reason().ends_with(": Argument list too long")) << reason();
}

// What the kernel refuses the helper: the test's child installs a filter
// on itself that makes one system call fail as an old or locked-down
// kernel would, and the load fails with the part named.
TEST(SandboxFailsClosed, WhatTheKernelRefuses) {
  struct Case {
    const char *call;
    int error;
    std::string reason;
  };
  const Case cases[] = {
      {"landlock_create_ruleset", ENOSYS,
       "sandbox: Landlock: not available in this kernel: Function not implemented"},
      {"unshare", EPERM, "sandbox: namespaces"},
      {"mount", EPERM, "sandbox: mounts: making / private: Operation not permitted"},
  };
  for (const Case &c : cases) {
    const qxatest::ChildOutcome child = qxatest::runInChild([&c](int out) {
      Config config("[hostile]\nisolated_sandbox=1\n");
      qxatest::Bypass bypass;
      scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(c.error), seccomp_syscall_resolve_name(c.call), 0);
      if (seccomp_load(filter) != 0) {
        dprintf(out, "no filter");
        return;
      }
      void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "hostile");
      dprintf(out, "%s", node == nullptr ? reason().c_str() : "loaded");
    });
    EXPECT_TRUE(child.text.find(c.reason) != std::string::npos) << c.call << ": " << child.text;
    EXPECT_TRUE(child.text.starts_with("plugin hostile: its helper process did not start: "))
        << child.text;
  }
}

// The inode of a process's PID namespace ("pid_for_children" for the
// one its children are born into); 0 when it is gone.
ino_t pidNamespaceOf(const std::string &pid, const char *link = "pid") {
  struct stat st {};
  return stat(("/proc/" + pid + "/ns/" + link).c_str(), &st) == 0 ? st.st_ino : 0;
}

// The processes in the PID namespace `ns`.
std::vector<std::string> processesIn(ino_t ns) {
  std::vector<std::string> found;
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (std::isdigit(static_cast<unsigned char>(pid[0])) && pidNamespaceOf(pid) == ns) {
      found.push_back(pid);
    }
  }
  return found;
}

// Faults end the call with the same reasons as without a sandbox, a
// deadline holds, and an unload leaves no process of the sandbox behind,
// not even a daemon the plugin started.
TEST(SandboxKeepsIsolation, FaultsDeadlinesAndNothingLeft) {
  Config config("[hostile]\nisolated_sandbox=on\nisolated_deadline=0.5\n");
  qxatest::Bypass bypass;
  void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "hostile");
  ASSERT_NE(node, nullptr) << reason();
  const std::pair<const char *, const char *> faults[] = {
      {"crash=", "plugin hostile: its helper process died of SIGSEGV in hostile_sendCmd"},
      {"abort=", "plugin hostile: its helper process died of SIGABRT in hostile_sendCmd"},
      {"exit=3", "plugin hostile: its helper process exited with status 3 in hostile_sendCmd"},
      {"hang=",
       "plugin hostile: hostile_sendCmd ran past its deadline of 0.5 s; its helper process was "
       "ended"},
  };
  for (const auto &[command, why] : faults) {
    EXPECT_EQ(send(node, command), std::string("(null: ") + why + ")");
    EXPECT_EQ(send(node, "pid="), "pid 2") << "the worker, second in its own PID namespace";
  }
  EXPECT_TRUE(send(node, "daemon=").starts_with("daemon "));
  std::set<ino_t> sandboxes;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream list(entry.path() / "children");
    for (std::string pid; list >> pid;) {
      sandboxes.insert(pidNamespaceOf(pid, "pid_for_children"));
    }
  }
  sandboxes.erase(pidNamespaceOf("self"));
  ASSERT_EQ(sandboxes.size(), 1u) << "one helper, one sandbox";
  const ino_t sandbox = *sandboxes.begin();
  // Its first process is not dumpable: only root sees its namespaces.
  EXPECT_GE(processesIn(sandbox).size(), geteuid() == 0 ? 3u : 2u)
      << "its first process, the worker and the daemon";
  // A swarm of processes, orphans among them, goes with the unload too.
  EXPECT_EQ(send(node, "forks=200"), "forks 200");
  EXPECT_GE(processesIn(sandbox).size(), 200u);
  DBSupNodeUnload(node);
  EXPECT_EQ(processesIn(sandbox), std::vector<std::string>{});
}

}  // namespace
