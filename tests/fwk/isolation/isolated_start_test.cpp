// The start of a helper: what of the host's it holds, which descriptors the
// host's own ends take, the error a failed start reports, and the path for
// a system without pidfd_open or openat2 (valgrind's).
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using qxatest::Bypass;
using qxatest::ChildOutcome;
using qxatest::Config;
using qxatest::gone;
using qxatest::reason;
using qxatest::runInChild;
using qxatest::ScopedEnv;
using qxatest::TempDir;

// The node's answer, or "(null): " and the reason why there is none.
std::string answerOrWhy(void *node, const std::string &argument) {
  const std::string answer = qxatest::send(node, {argument});
  return answer == "(null)" ? answer + ": " + reason() : answer;
}

void report(int out, const std::string &text) { (void)!write(out, text.data(), text.size()); }

std::string contentOf(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A helper of another user writes to its standard error as a plugin does
// and tries what it could do to the file that the host's is: the file
// keeps what the host wrote, and the plugin's line comes after it with
// the plugin's name in front.
TEST(IsolatedUser, TheHelperHoldsNoDescriptorOfTheHostsStandardError) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only a host running as root can start a helper as another user";
  }
  const Config config("[unruly]\nisolated=1\nisolated_user=nobody\n");
  const Bypass bypass;
  const TempDir dir;
  const std::string log = dir.path() + "/host.log";
  const ChildOutcome run = runInChild([&](int out) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    (void)!write(fd, "host line\n", 10);
    dup2(fd, STDERR_FILENO);
    close(fd);
    void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "unruly");
    report(out,
           node != nullptr ? answerOrWhy(node, "stderr=from the plugin") : "no node: " + reason());
    DBSupNodeUnload(node);
  });
  EXPECT_EQ(run.text, "stderr kept");
  EXPECT_EQ(contentOf(log), "host line\nplugin unruly: from the plugin\n");
}

// A line longer than one write of a pipe comes in pieces, each of them
// whole and with the name.
TEST(IsolatedUser, ALongLineOfTheHelperComesInPiecesEachWithTheName) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only a host running as root can start a helper as another user";
  }
  const Config config("[unruly]\nisolated=1\nisolated_user=nobody\n");
  const Bypass bypass;
  const TempDir dir;
  const std::string log = dir.path() + "/host.log";
  std::string line;
  for (int i = 0; i < 10000; ++i) {
    line += static_cast<char>('a' + i % 26);
  }
  const ChildOutcome run = runInChild([&](int out) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
    void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "unruly");
    report(out, node != nullptr ? answerOrWhy(node, "stderr=" + line) : "no node: " + reason());
    DBSupNodeUnload(node);
  });
  EXPECT_EQ(run.text, "stderr kept");
  std::istringstream written(contentOf(log));
  std::string joined;
  size_t pieces = 0;
  for (std::string piece; std::getline(written, piece); ++pieces) {
    EXPECT_LE(piece.size() + 1, 4096u);
    ASSERT_TRUE(piece.starts_with("plugin unruly: ")) << piece.substr(0, 40);
    joined += piece.substr(15);
  }
  EXPECT_EQ(joined, line);
  EXPECT_GT(pieces, 1u);
}

// A host started with 0-2 closed, its trace on standard error: what it
// writes there reaches none of its helper's sockets.
TEST(HelperStart, AHostWithoutStandardDescriptorsAndTheTraceOnLoadsIsolated) {
  const Config config("[unruly]\nisolated=1\nisolated_deadline=2\n");
  const Bypass bypass;
  const ScopedEnv debug("QXA_DEBUG", "1");
  const ScopedEnv toStderr("QXA_DEBUG_FILE", nullptr);
  const ChildOutcome run = runInChild([](int out) {
    qxacs::rec::rereadTraceSettings();
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      close(fd);
    }
    void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "unruly");
    std::string text = node != nullptr ? answerOrWhy(node, "a=1") : "no node: " + reason();
    for (const char *argument : {"crash=", "b=2"}) {
      text += node != nullptr ? " " + answerOrWhy(node, argument) : "";
    }
    DBSupNodeUnload(node);
    report(out, text);
  });
  EXPECT_EQ(run.text,
            "a=1 (null): plugin unruly: its helper process died of SIGSEGV in unruly_sendCmd b=2");
}

// Short of descriptors at each step of a start in turn: a load that
// fails says what failed, with the error that failed it.
TEST(HelperStart, AFailedStartGivesTheErrorThatCausedIt) {
  const ScopedEnv mark("QXA_ISOLATE", "unruly");
  const Bypass bypass;
  std::vector<std::string> startFailures;
  bool loaded = false;
  for (int spare = 0; spare <= 24 && !loaded; ++spare) {
    void *node = nullptr;
    std::string why;
    {
      const qxatest::DescriptorsExhausted exhausted(spare);
      node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "unruly");
      why = reason();
    }
    loaded = node != nullptr;
    DBSupNodeUnload(node);
    if (!loaded) {
      EXPECT_EQ(why.find("Bad file descriptor"), std::string::npos) << spare << " spare: " << why;
    }
    if (!loaded && why.find("its helper process did not start: ") != std::string::npos) {
      startFailures.push_back(why);
    }
  }
  EXPECT_TRUE(loaded) << "no load with enough descriptors";
  ASSERT_FALSE(startFailures.empty()) << "no start met the shortage";
  EXPECT_TRUE(std::any_of(startFailures.begin(), startFailures.end(), [](const std::string &why) {
    return why.find(": Too many open files") != std::string::npos;
  })) << "no step of the spawn itself met it";
  for (const std::string &why : startFailures) {
    EXPECT_TRUE(why.find(": Too many open files") != std::string::npos ||
                why.find("(out of descriptors or memory?)") != std::string::npos)
        << why;
  }
}

// A host whose descriptor limit is below the helper's fixed numbers: a
// copy asked for at or above the limit is short of descriptors too, and
// the reason says so, not "Invalid argument".
TEST(HelperStart, ALowDescriptorLimitGivesTheShortage) {
  const ScopedEnv mark("QXA_ISOLATE", "unruly");
  const Bypass bypass;
  const ChildOutcome run = runInChild([](int pipe) {
    // Out of the way, so that the start has the numbers below 9 to itself.
    const int out = fcntl(pipe, F_DUPFD_CLOEXEC, 100);
    close(pipe);
    rlimit was{};
    (void)getrlimit(RLIMIT_NOFILE, &was);
    std::string text;
    for (rlim_t limit = 4; limit <= 16; ++limit) {
      rlimit low = was;
      low.rlim_cur = limit;
      (void)setrlimit(RLIMIT_NOFILE, &low);
      void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "unruly");
      const std::string why = node == nullptr ? reason() : "";
      (void)setrlimit(RLIMIT_NOFILE, &was);
      DBSupNodeUnload(node);
      if (why.find("its helper process did not start: ") != std::string::npos &&
          why.find(": Too many open files") == std::string::npos &&
          why.find("(out of descriptors or memory?)") == std::string::npos) {
        text += std::to_string(limit) + ": " + why + "\n";
      }
    }
    report(out, text);
  });
  EXPECT_EQ(run.text, "");
}

// The helper runs through /proc/self/fd: a host that sees no /proc is
// told so, not that the helper program it names is missing.
TEST(HelperStart, WithoutProcTheReasonSaysSo) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to take /proc away in a mount namespace of its own";
  }
  const ScopedEnv mark("QXA_ISOLATE", "unruly");
  const Bypass bypass;
  const ChildOutcome run = runInChild([](int out) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        umount2("/proc", MNT_DETACH) != 0) {
      report(out, std::string("no namespace: ") + std::strerror(errno));
      return;
    }
    void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "unruly");
    report(out, node != nullptr ? std::string("loaded") : reason());
    DBSupNodeUnload(node);
  });
  EXPECT_NE(run.text.find("its helper process did not start: "), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("/proc/self/fd/8: No such file or directory (is /proc mounted?)"),
            std::string::npos)
      << run.text;
}

// The calls of this process, and of what it starts, fail with ENOSYS for
// pidfd_open and openat2, as under valgrind.
bool withoutPidfdOpenAndOpenat2() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
         syscall(SYS_pidfd_open, getpid(), 0) < 0 && errno == ENOSYS;
}

// Without pidfd_open and openat2 an isolated plugin loads, answers, has
// its faults told and its helper ended at the unload, as with them.
TEST(HelperStart, WorksWithoutPidfdOpenAndOpenat2) {
  const Config config("[unruly]\nisolated=1\nisolated_deadline=0.5\n");
  const Bypass bypass;
  const ChildOutcome run = runInChild([](int out) {
    if (!withoutPidfdOpenAndOpenat2()) {
      report(out, "no filter");
      return;
    }
    void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "unruly");
    if (node == nullptr) {
      report(out, "no node: " + reason());
      return;
    }
    std::string text;
    const std::string first = answerOrWhy(node, "pid=");
    for (const char *argument : {"a=1", "crash=", "b=2"}) {
      text += answerOrWhy(node, argument) + "\n";
    }
    const std::string second = answerOrWhy(node, "pid=");
    text += answerOrWhy(node, "hang=") + "\n";
    DBSupNodeUnload(node);
    long worker = -1;
    std::sscanf(second.c_str(), "pid %ld", &worker);
    text += first != second && worker > 0 && gone(worker) ? "ended" : "left: " + second;
    report(out, text);
  });
  EXPECT_EQ(run.text,
            "a=1\n"
            "(null): plugin unruly: its helper process died of SIGSEGV in unruly_sendCmd\n"
            "b=2\n"
            "(null): plugin unruly: unruly_sendCmd ran past its deadline of 0.5 s; its helper "
            "process was ended\n"
            "ended");
  EXPECT_EQ(run.status, 0);
}

// There the helper learns of its host's end from a pipe.
TEST(HelperStart, WithoutPidfdOpenAHelperEndsWithItsHost) {
  const Config config("[unruly]\nisolated=1\n");
  const Bypass bypass;
  const ChildOutcome run = runInChild([](int out) {
    void *node =
        withoutPidfdOpenAndOpenat2() ? DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "unruly") : nullptr;
    report(out, node != nullptr ? answerOrWhy(node, "pid=") : "no node: " + reason());
    _exit(0);  // no unload: the host just ends
  });
  long worker = -1;
  ASSERT_EQ(std::sscanf(run.text.c_str(), "pid %ld", &worker), 1) << run.text;
  EXPECT_TRUE(qxatest::waitUntil([&] { return gone(worker); }, 3000))
      << "worker " << worker << " outlived its host";
}

}  // namespace
