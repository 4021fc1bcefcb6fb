// Isolated plugins: the same answers and the same framework calls as in
// the host's process, faults that leave the host standing, restarts,
// quarantine, and nothing left behind.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "isolation/isolated_health.h"
#include "test_support.h"

namespace {

using qxacs::Call;
using qxatest::calls;
using qxatest::children;
using qxatest::Config;
using qxatest::descriptors;
using qxatest::gone;
using qxatest::Leftovers;
using qxatest::reason;
using qxatest::ScopedEnv;
using qxatest::send;
using qxatest::TempDir;

class Isolated : public qxatest::RegistryTest {
 protected:
  static DBSupLoadedNode *load(int32_t kind, const char *name) {
    return static_cast<DBSupLoadedNode *>(DBSupNodeLoad(kind, name));
  }
  ScopedEnv bypass_{"MNF_BYPASS_PLUGIN_INSTALL_CHECK", ""};
  char arg_[16] = "qxacmd=ping";
  astring *vector_[1] = {arg_};
  ustring warg_[4] = {'h', 0xe9, 0xd83d, 0};
  ustring *wvector_[1] = {warg_};
};

// One run of every call a node's kind has, as text: the answers and
// what was freed, and the framework calls made.
struct Outcome {
  std::vector<std::string> answers;
  std::vector<std::string> frameworkCalls;
  size_t helpers = 0;  // processes started for the loaded node
};

std::string textOf(const astring *s) { return s == nullptr ? "(null)" : s; }
std::string textOf(const ustring *s) {
  if (s == nullptr) {
    return "(null)";
  }
  std::string out;
  for (; *s != 0; ++s) {
    out += std::to_string(*s) + " ";
  }
  return out;
}

class SameAsInProcess : public Isolated, public ::testing::WithParamInterface<const char *> {
 protected:
  Outcome runAll(const char *name) {
    Outcome run;
    qxatest::Recording recording;
    const int32_t kind =
        std::strncmp(name, "clip", 4) == 0 ? DBSUP_NODE_TYPE_CLIP : DBSUP_NODE_TYPE_PLUGIN;
    const size_t kids = children().size();
    DBSupLoadedNode *node = load(kind, name);
    if (node == nullptr) {
      run.answers.push_back("no node");
    } else {
      run.helpers = children().size() - kids;
      astring *r = DBSupCallNodeSend(node, 1, vector_);
      run.answers.push_back(textOf(r));
      DBSupCallNodeFree(node, r);
      ustring *w = DBSupCallNodeSendW(node, 1, wvector_);
      run.answers.push_back(textOf(w));
      DBSupCallNodeFreeW(node, w);
      if (node->type == DBSUP_NODE_TYPE_PLUGIN && node->slots.plugin.pfnFreeDataW == nullptr) {
        std::free(w);  // no free of that width: both the plugin's and the copy are malloc's
      }
      run.answers.push_back(std::to_string(DBSupCallNodeGetRequiredUserRights(node, 1, vector_)));
      DBSupCallNodeDestroy(node);
      DBSupNodeUnload(node);
    }
    recording.stop();
    run.frameworkCalls = calls();
    return run;
  }
};

TEST_P(SameAsInProcess, AnswersAndFrameworkCalls) {
  const Outcome inProcess = runAll(GetParam());
  const Leftovers before;
  Outcome isolated;
  {
    ScopedEnv mark("QXA_ISOLATE", GetParam());
    isolated = runAll(GetParam());
  }
  EXPECT_EQ(isolated.answers, inProcess.answers);
  EXPECT_EQ(isolated.frameworkCalls, inProcess.frameworkCalls);
  EXPECT_EQ(inProcess.helpers, 0u);
  if (isolated.answers.front() != "no node") {
    EXPECT_EQ(isolated.helpers, 1u);
  }
  before.expectNone(GetParam());
}

// Both widths, one of each, the mixed pair, loads that fail for a missing
// entry point, and CLI plugins with and without destroyCLIP.
INSTANTIATE_TEST_SUITE_P(Fixtures, SameAsInProcess,
                         ::testing::Values("full", "narrow", "wide", "mixed", "nofree", "nosend",
                                           "clip", "clipnd"));

TEST_F(Isolated, RegisteredByTheLayerAsAnyPlugin) {
  Config config("[full]\napp=full\nisolated=1\n");
  const Leftovers before;
  const std::vector<int> inherited = descriptors();
  void *id = QXDBPluginGetIDByName("full");
  ASSERT_NE(id, nullptr) << reason();
  EXPECT_EQ(children().size(), before.kids.size() + 1) << "one helper process";
  EXPECT_FALSE(qxatest::isMapped("libfull.so")) << "the plugin is not in the host";
  // What the host holds for its helper goes to no program the host runs.
  for (const int fd : descriptors()) {
    if (std::find(inherited.begin(), inherited.end(), fd) == inherited.end()) {
      const int flags = fcntl(fd, F_GETFD);
      EXPECT_TRUE(flags < 0 || (flags & FD_CLOEXEC) != 0) << "descriptor " << fd;
    }
  }
  astring *r = QXDBPluginSendCmd(id, 1, vector_);
  EXPECT_STREQ(r, "full:cmd:qxacmd=ping");
  QXDBPluginFreeData(id, r);
  DBSupDetach();
  (void)DBSupAttach();
  before.expectNone("after detach");
}

TEST_F(Isolated, MarksAddUpAndNothingTakesOneBack) {
  struct Case {
    const char *ini;
    const char *env;
    bool isolated;
    const char *dropIn = nullptr;
  } cases[] = {
      {"[full]\nisolated=1\n", nullptr, true},
      {"", nullptr, true, "[full]\nisolated=1\n"},
      {"[full]\nisolated=0\n", nullptr, true, "[full]\nisolated=true\n"},
      {"[full]\nisolated=1\n", nullptr, true, "[full]\nisolated=0\n"},
      {"[full]\nisolated=0\n", nullptr, false, "[full]\nisolated=no\n"},
      {"[full]\nisolated=yes\n", nullptr, true},
      {"[full]\nisolated=ON\n", nullptr, true},
      {"[full]\nisolated=0\n", "full", true},
      {"[full]\nisolated=1\n", "other", true},
      {"", "other,full", true},
      {"", "a:full b", true},
      {"", "fullx", false},
      {"[Full]\nisolated=1\n", nullptr, true},
      {"", "FULL", true},
      {"[other]\nisolated=1\n", nullptr, false},
      {"[full]\nisolated=0\n", nullptr, false},
      {"[full]\nisolated=\n", nullptr, false},
  };
  for (const Case &c : cases) {
    Config config(c.ini);
    if (c.dropIn != nullptr) {
      std::filesystem::create_directory(config.dir().path() + "/qxprv32.d");
      config.dir().write("qxprv32.d/50-full.ini", c.dropIn);
    }
    ScopedEnv bypass("MNF_BYPASS_PLUGIN_INSTALL_CHECK", "1");
    ScopedEnv env("QXA_ISOLATE", c.env);
    const size_t kids = children().size();
    DBSupLoadedNode *node = load(DBSUP_NODE_TYPE_PLUGIN, "full");
    ASSERT_NE(node, nullptr) << c.ini;
    EXPECT_EQ(children().size(), kids + (c.isolated ? 1 : 0))
        << "ini: " << c.ini << " env: " << (c.env != nullptr ? c.env : "(unset)")
        << " drop-in: " << (c.dropIn != nullptr ? c.dropIn : "(none)");
    DBSupNodeUnload(node);
  }
}

// A provider file read before answers alone only while no drop-in
// directory lies beside it: a mark put in a drop-in file is seen at the
// next load, whether its directory was there, empty, or appears with it.
TEST_F(Isolated, AMarkInANewDropInFileIsSeenAtTheNextLoad) {
  for (const bool dirBefore : {true, false}) {
    Config config("[full]\napp=full\n");
    const std::string dropIns = config.dir().path() + "/qxprv32.d";
    if (dirBefore) {
      std::filesystem::create_directory(dropIns);
    }
    const qxatest::SettledFiles settled(config.dir().path());  // remembered, as installed files are
    for (int i = 0; i < 2; ++i) {
      const size_t kids = children().size();
      DBSupLoadedNode *node = load(DBSUP_NODE_TYPE_PLUGIN, "full");
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(children().size(), kids) << "load " << i << ": no mark yet";
      DBSupNodeUnload(node);
    }
    std::filesystem::create_directory(dropIns);
    config.dir().write("qxprv32.d/50-full.ini", "[full]\nisolated=1\n");
    const size_t kids = children().size();
    DBSupLoadedNode *node = load(DBSUP_NODE_TYPE_PLUGIN, "full");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(children().size(), kids + 1)
        << "the drop-in's mark, its directory " << (dirBefore ? "there before" : "new");
    DBSupNodeUnload(node);
  }
}

// Faults inside a send: the host lives, the send fails with null and
// says why, and the next call starts a new helper and is answered.
TEST_F(Isolated, FaultsFailTheCallAndTheNextCallWorks) {
  ScopedEnv mark("QXA_ISOLATE", "unruly");
  struct Case {
    const char *what;
    std::string argument;
    const char *reason;
  } cases[] = {
      {"a crash", "crash=", "plugin unruly: its helper process died of SIGSEGV in unruly_sendCmd"},
      {"an abort", "abort=", "plugin unruly: its helper process died of SIGABRT in unruly_sendCmd"},
  };
  const Leftovers before;
  DBSupLoadedNode *node = load(DBSUP_NODE_TYPE_PLUGIN, "unruly");
  ASSERT_NE(node, nullptr) << reason();
  for (const Case &c : cases) {
    std::string argument = c.argument;
    astring *bad[1] = {argument.data()};
    EXPECT_EQ(DBSupCallNodeSend(node, 1, bad), nullptr) << c.what;
    EXPECT_EQ(reason(), c.reason) << c.what;
    char good[] = "k=abc";
    astring *vector[1] = {good};
    astring *r = DBSupCallNodeSend(node, 1, vector);
    EXPECT_STREQ(r, "k=abc") << c.what << ": " << reason();
    DBSupCallNodeFree(node, r);
  }
  DBSupNodeUnload(node);
  before.expectNone("after the faults");
}

std::string sendW(void *node, const std::string &argument) {
  std::vector<ustring> wide(argument.begin(), argument.end());
  wide.push_back(0);
  ustring *vector[1] = {wide.data()};
  ustring *answer = DBSupCallNodeSendW(node, 1, vector);
  std::string text = answer != nullptr ? "" : "(null)";
  for (const ustring *u = answer; u != nullptr && *u != 0; ++u) {
    text += static_cast<char>(*u);
  }
  DBSupCallNodeFreeW(node, answer);
  return text;
}

// The unruly plugin isolated, marked as an administrator marks it, with a
// short deadline: each fault fails its call alone, and nothing it started
// outlives its helper.
class Unruly : public qxatest::RegistryTest {
 protected:
  Config config_{
      "[unruly]\napp=unruly\nisolated=1\nisolated_deadline=0.3\n"
      "[unrulyload]\napp=unrulyload\nisolated=1\n"
      "[unrulyclip]\nisolated=1\n"};
  static std::string sendRequest(void *node, std::string argument) {
    astring *vector[1] = {argument.data()};
    astring *answer = DBSupCallNodeSend(node, 1, vector);
    std::string text = answer != nullptr ? answer : "(null)";
    DBSupCallNodeFree(node, answer);
    return text;
  }
  static uint32_t rights(void *node, std::string argument) {
    astring *vector[1] = {argument.data()};
    return DBSupCallNodeGetRequiredUserRights(node, 1, vector);
  }
};

TEST_F(Unruly, EachFaultFailsItsCallAndTheNextCallIsAnswered) {
  const std::string died = "plugin unruly: its helper process ";
  struct Case {
    const char *act;
    std::string answer;  // what the call gives
    std::string reason;  // the reason after a failed call
  } cases[] = {
      {"crash=", "(null)", died + "died of SIGSEGV in unruly_sendCmd"},
      {"abort=", "(null)", died + "died of SIGABRT in unruly_sendCmd"},
      {"exit=0", "(null)", died + "exited with status 0 in unruly_sendCmd"},
      {"exit=3", "(null)", died + "exited with status 3 in unruly_sendCmd"},
      {"hang=", "(null)",
       "plugin unruly: unruly_sendCmd ran past its deadline of 0.3 s; its helper process was "
       "ended"},
      {"sleep=10", "slept 10", ""},
      {"fork=", "fork 7", ""},
      {"noise=100", "noise 100", ""},
  };
  const Leftovers before;
  void *node = DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "unruly");
  ASSERT_NE(node, nullptr) << reason();
  for (const Case &c : cases) {
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send(node, {c.act}), c.answer) << c.act;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.act << ": the host's stdout";
    if (!c.reason.empty()) {
      EXPECT_EQ(reason(), c.reason) << c.act;
    }
    EXPECT_LT(took, std::chrono::seconds(2)) << c.act;
    EXPECT_EQ(send(node, {"a=1", "b=2"}), "a=1;b=2") << "after " << c.act << ": " << reason();
    EXPECT_EQ(children().size(), before.kids.size() + 1) << c.act << ": one helper";
  }
  EXPECT_EQ(sendW(node, "crash="), "(null)");
  EXPECT_EQ(reason(), died + "died of SIGSEGV in unruly_sendCmdW");
  EXPECT_EQ(sendW(node, "w=1"), "w=1") << reason();
  DBSupDetach();
  (void)DBSupAttach();
  before.expectNone("after detach");
}

// What the plugin starts, with setsid or without, ends with its helper:
// at a fault, and at the unload.
TEST_F(Unruly, ProcessesThePluginLeavesEndWithItsHelper) {
  const Leftovers before;
  for (const char *act : {"child=", "daemon="}) {
    void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "unruly");
    ASSERT_NE(node, nullptr) << reason();
    const std::string left = send(node, {act});
    long pid = -1;
    ASSERT_EQ(std::sscanf(left.c_str(), "%*s %ld", &pid), 1) << left;
    EXPECT_FALSE(gone(pid)) << act;
    // The process left holds the call socket too: the fault is still seen.
    EXPECT_EQ(send(node, {"crash="}), "(null)") << act;
    EXPECT_EQ(reason(), "plugin unruly: its helper process died of SIGSEGV in unruly_sendCmd");
    EXPECT_TRUE(gone(pid)) << act << " " << pid << " outlived the helper's fault";
    const std::string again = send(node, {act});
    ASSERT_EQ(std::sscanf(again.c_str(), "%*s %ld", &pid), 1) << again;
    DBSupNodeUnload(node);
    EXPECT_TRUE(gone(pid)) << act << " " << pid << " outlived the unload";
  }
  before.expectNone("after the unloads");
}

TEST_F(Unruly, RightsAndDestroyFailWithTheirFailureValues) {
  const Leftovers before;
  void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_CLIP, "unrulyclip");
  ASSERT_NE(node, nullptr) << reason();
  EXPECT_EQ(rights(node, "rights=3"), 3u);
  EXPECT_EQ(rights(node, "crash="), 7u);
  EXPECT_EQ(reason(),
            "plugin unrulyclip: its helper process died of SIGSEGV in "
            "unrulyclip_getRequiredUserRights");
  EXPECT_EQ(sendRequest(node, "ondestroy=abort"), "ondestroy abort");
  DBSupCallNodeDestroy(node);
  EXPECT_EQ(reason(),
            "plugin unrulyclip: its helper process died of SIGABRT in unrulyclip_destroyCLIP");
  EXPECT_EQ(sendRequest(node, "x=1"), "x=1") << reason();
  DBSupNodeUnload(node);
  before.expectNone("after the unload");
}

TEST_F(Unruly, AConstructorThatCrashesFailsTheLoadAlone) {
  const Leftovers before;
  EXPECT_EQ(DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "unrulyload"), nullptr);
  EXPECT_EQ(reason(),
            "plugin unrulyload: its helper process died of SIGSEGV while loading "
            "libunrulyload.so");
  before.expectNone("after the failed load");
}

uid_t uidOf(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  for (long uid = 0; status >> key;) {
    if (key == "Uid:" && status >> uid) {
      return static_cast<uid_t>(uid);
    }
  }
  return static_cast<uid_t>(-1);
}

// The administrator's user for a plugin: its helper runs as that user; a
// user that is not there fails the load, and no restart counts it.
TEST(IsolatedUser, TheHelperRunsAsTheUserNamed) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only a host running as root can start a helper as another user";
  }
  {
    Config config("[unruly]\nisolated=1\nisolated_user=nobody\n");
    ScopedEnv bypassAgain("MNF_BYPASS_PLUGIN_INSTALL_CHECK", "");
    void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "unruly");
    ASSERT_NE(node, nullptr) << reason();
    const std::string answer = send(node, {"pid="});
    long pid = -1;
    ASSERT_EQ(std::sscanf(answer.c_str(), "pid %ld", &pid), 1) << answer << ": " << reason();
    EXPECT_EQ(uidOf(pid), 65534u) << "the worker's user";
    EXPECT_EQ(uidOf(getpid()), 0u) << "the host's own";
    DBSupNodeUnload(node);
  }
  Config config("[unruly]\nisolated=1\nisolated_user=nosuchuserhere\n");
  ScopedEnv bypassAgain("MNF_BYPASS_PLUGIN_INSTALL_CHECK", "");
  for (int attempt = 0; attempt < 6; ++attempt) {
    EXPECT_EQ(DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "unruly"), nullptr);
    EXPECT_EQ(reason(), "plugin unruly: its helper process did not start: no user nosuchuserhere")
        << attempt;
  }
}

// A helper ended from outside, before it could report: the call fails at
// once with what the host knows, and the next call is answered.
TEST_F(Unruly, AHelperKilledFromOutsideEndsTheCallStatusUnknown) {
  const Leftovers before;
  void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "unruly");
  ASSERT_NE(node, nullptr) << reason();
  std::vector<long> helpers = children();
  for (long pid : before.kids) {
    helpers.erase(std::remove(helpers.begin(), helpers.end(), pid), helpers.end());
  }
  ASSERT_EQ(helpers.size(), 1u);
  std::string answer;
  std::string why;
  const TempDir dir;
  const std::string began = dir.path() + "/began";
  const auto start = std::chrono::steady_clock::now();
  std::thread caller([&] {
    answer = send(node, {"inside=5000:" + began});
    why = reason();
  });
  EXPECT_TRUE(qxatest::waitUntil([&] { return std::filesystem::exists(began); }, 3000));
  kill(static_cast<pid_t>(helpers.front()), SIGKILL);
  caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(answer, "(null)");
  EXPECT_EQ(why, "plugin unruly: its helper process ended, status unknown, in unruly_sendCmd");
  EXPECT_EQ(send(node, {"a=1"}), "a=1") << reason();
  DBSupNodeUnload(node);
  before.expectNone("after the unload");
}

// A helper ends with its host, also while a process the host forked
// still holds the host's end of its sockets: the host's pidfd tells it.
TEST_F(Unruly, AHelperEndsWhenItsHostEndsWhoeverHoldsItsSockets) {
  const qxatest::ChildOutcome host = qxatest::runInChild(
      [](int out) {
        void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "unruly");
        const std::string answer = node != nullptr ? send(node, {"pid="}) : "no node";
        long pids[2] = {-1, -1};
        std::sscanf(answer.c_str(), "pid %ld", &pids[0]);
        const pid_t holder = fork();
        if (holder == 0) {
          close(out);  // it holds the sockets, not the test's pipe
          for (;;) {
            pause();
          }
        }
        pids[1] = holder;
        (void)!write(out, pids, sizeof pids);
        _exit(0);
      },
      std::chrono::seconds(3));
  long pids[2] = {-1, -1};
  ASSERT_EQ(host.text.size(), sizeof pids);
  std::memcpy(pids, host.text.data(), sizeof pids);
  ASSERT_GT(pids[0], 0) << "the host's plugin gave no process number";
  const bool workerGone = qxatest::waitUntil([&] { return gone(pids[0]); }, 3000);
  kill(static_cast<pid_t>(pids[1]), SIGKILL);
  EXPECT_TRUE(workerGone) << "worker " << pids[0] << " outlived its host";
}

// The reason comes from the helper itself, so a host whose children the
// kernel reaps at once still learns how its helper ended.
TEST_F(Isolated, AHostThatIgnoresSigchldStillGetsTheReason) {
  ScopedEnv mark("QXA_ISOLATE", "unruly");
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  sigaction(SIGCHLD, &ignore, &old);
  DBSupLoadedNode *node = load(DBSUP_NODE_TYPE_PLUGIN, "unruly");
  ASSERT_NE(node, nullptr) << reason();
  char bad[] = "crash=";
  astring *vector[1] = {bad};
  EXPECT_EQ(DBSupCallNodeSend(node, 1, vector), nullptr);
  EXPECT_EQ(reason(), "plugin unruly: its helper process died of SIGSEGV in unruly_sendCmd");
  EXPECT_EQ(send(node, {"a=1"}), "a=1") << reason();
  DBSupNodeUnload(node);
  sigaction(SIGCHLD, &old, nullptr);
}

// The host's signal handling is its own: no handler, mask or disposition
// of it changes when helpers start, fail and end.
TEST_F(Isolated, TheHostsSignalsStayAsTheyWere) {
  ScopedEnv mark("QXA_ISOLATE", "unruly");
  struct sigaction chld {};
  struct sigaction pipe {};
  sigaction(SIGCHLD, nullptr, &chld);
  sigaction(SIGPIPE, nullptr, &pipe);
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  DBSupLoadedNode *node = load(DBSUP_NODE_TYPE_PLUGIN, "unruly");
  ASSERT_NE(node, nullptr) << reason();
  char bad[] = "crash=";
  astring *vector[1] = {bad};
  EXPECT_EQ(DBSupCallNodeSend(node, 1, vector), nullptr);
  EXPECT_EQ(send(node, {"a=1"}), "a=1") << reason();
  DBSupNodeUnload(node);
  struct sigaction chldAfter {};
  struct sigaction pipeAfter {};
  sigaction(SIGCHLD, nullptr, &chldAfter);
  sigaction(SIGPIPE, nullptr, &pipeAfter);
  sigset_t maskAfter;
  pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
  EXPECT_EQ(chldAfter.sa_handler, chld.sa_handler);
  EXPECT_EQ(pipeAfter.sa_handler, pipe.sa_handler);
  for (int sig = 1; sig < NSIG; ++sig) {
    EXPECT_EQ(sigismember(&maskAfter, sig), sigismember(&mask, sig)) << sig;
  }
}

// A plugin file of its own, so that its faults count for no other test;
// lib/ beside its directory, as beside the fixtures', for what it needs.
class OwnCopy : public Isolated {
 protected:
  void SetUp() override {
    Isolated::SetUp();
    std::filesystem::create_directory(plugins_);
    std::filesystem::create_directory_symlink(std::string(QXADB_FIXTURE_DIR) + "/../lib",
                                              dir_.path() + "/lib");
    std::filesystem::copy_file(std::string(QXADB_FIXTURE_DIR) + "/libunruly.so",
                               plugins_ + "/libunruly.so");
  }
  // A file of the same name that the plugin search takes for another.
  void replaceFile() const {
    const std::string file = plugins_ + "/libunruly.so";
    std::filesystem::remove(file);
    std::filesystem::copy_file(std::string(QXADB_FIXTURE_DIR) + "/libunruly.so", file);
  }
  TempDir dir_;
  std::string plugins_ = dir_.path() + "/plugins";
  ScopedEnv path_{"QXA_PLUGIN_PATH", plugins_.c_str()};
  ScopedEnv mark_{"QXA_ISOLATE", "unruly"};
};

astring *crash(DBSupLoadedNode *node) {
  static char bad[] = "crash=";
  static astring *vector[1] = {bad};
  return DBSupCallNodeSend(node, 1, vector);
}

astring *sound(DBSupLoadedNode *node) {
  static char good[] = "k=ab";
  static astring *vector[1] = {good};
  return DBSupCallNodeSend(node, 1, vector);
}

TEST_F(OwnCopy, RestartsAreHeldBackThenTheFileIsQuarantinedUntilItChanges) {
  const std::string died = "plugin unruly: its helper process died of SIGSEGV in unruly_sendCmd";
  const Leftovers before;
  DBSupLoadedNode *node = load(DBSUP_NODE_TYPE_PLUGIN, "unruly");
  ASSERT_NE(node, nullptr) << reason();
  EXPECT_EQ(crash(node), nullptr);
  EXPECT_EQ(reason(), died);
  // The first restart is at once; each further one waits longer.
  for (int fault = 2; fault <= 4; ++fault) {
    EXPECT_EQ(crash(node), nullptr);
    EXPECT_EQ(reason(), died) << fault;
    const size_t kids = children().size();
    EXPECT_EQ(sound(node), nullptr) << "held back after fault " << fault;
    EXPECT_NE(reason().find(died + "; restarts held back for "), std::string::npos) << reason();
    EXPECT_NE(reason().find("after " + std::to_string(fault) + " faults in a row"),
              std::string::npos)
        << reason();
    EXPECT_EQ(children().size(), kids) << "no helper started while held back";
    qxacs::rec::advanceRestartClock(qxacs::isolation::kRestartWaits[fault - 1].count());
  }
  EXPECT_EQ(crash(node), nullptr);
  const std::string quarantined =
      died + "; quarantined after 5 faults in a row, until its file changes";
  EXPECT_EQ(reason(), quarantined);
  qxacs::rec::advanceRestartClock(3600 * 1000);  // no time ends a quarantine
  EXPECT_EQ(sound(node), nullptr);
  EXPECT_EQ(reason(), quarantined);
  // A new load of the same file is refused too; the layer's node is gone.
  EXPECT_EQ(load(DBSUP_NODE_TYPE_PLUGIN, "unruly"), nullptr);
  EXPECT_EQ(reason(), quarantined);
  // Touching the file changes its change time: another file for the search.
  replaceFile();
  astring *r = sound(node);
  EXPECT_STREQ(r, "k=ab") << reason();
  DBSupCallNodeFree(node, r);
  DBSupNodeUnload(node);
  before.expectNone("after the quarantine");
}

// An update as a package makes it (a new file renamed over the old: a new
// inode), then a fault: the next helper runs the new file, found and
// checked again, and the fault counts for the file that faulted alone.
TEST_F(OwnCopy, AnUpdateByRenameThenAFaultGetsANewStart) {
  DBSupLoadedNode *node = load(DBSUP_NODE_TYPE_PLUGIN, "unruly");
  ASSERT_NE(node, nullptr) << reason();
  const std::string file = plugins_ + "/libunruly.so";
  std::filesystem::copy_file(file, file + ".new");
  std::filesystem::rename(file + ".new", file);
  EXPECT_EQ(crash(node), nullptr);
  EXPECT_EQ(reason(), "plugin unruly: its helper process died of SIGSEGV in unruly_sendCmd");
  for (int call = 0; call < 3; ++call) {
    astring *r = sound(node);
    EXPECT_STREQ(r, "k=ab") << call << ": " << reason();
    DBSupCallNodeFree(node, r);
  }
  DBSupNodeUnload(node);
}

// The back-off that docs/isolation.md states is the one the library keeps.
TEST(RestartWaits, AreTheOnesTheDocsState) {
  std::ifstream docs(std::string(QXADB_SOURCE_DIR) + "/docs/isolation.md");
  const std::string text((std::istreambuf_iterator<char>(docs)), std::istreambuf_iterator<char>());
  const auto &waits = qxacs::isolation::kRestartWaits;
  ASSERT_EQ(std::size(waits), 4u) << "the sentence below names four";
  EXPECT_EQ(waits[0].count(), 0) << "after the first fault, a restart at once";
  const std::string sentence = "the restart waits " + std::to_string(waits[1].count()) + ", " +
                               std::to_string(waits[2].count()) + " and " +
                               std::to_string(waits[3].count()) + " ms";
  std::string flat = text;
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  EXPECT_NE(flat.find(sentence), std::string::npos) << sentence;
  constexpr const char *kOrdinals[] = {"first", "second", "third", "fourth", "fifth", "sixth"};
  ASSERT_LE(qxacs::isolation::kQuarantineAfter, 6);
  const std::string quarantine = "The " +
                                 std::string(kOrdinals[qxacs::isolation::kQuarantineAfter - 1]) +
                                 " fault in a row quarantines";
  EXPECT_NE(flat.find(quarantine), std::string::npos) << quarantine;
}

TEST_F(OwnCopy, AnAnswerBetweenFaultsStartsTheCountAgain) {
  DBSupLoadedNode *node = load(DBSUP_NODE_TYPE_PLUGIN, "unruly");
  ASSERT_NE(node, nullptr) << reason();
  for (int round = 0; round < 8; ++round) {
    EXPECT_EQ(crash(node), nullptr) << round;
    astring *r = sound(node);
    EXPECT_STREQ(r, "k=ab") << round << ": " << reason();
    DBSupCallNodeFree(node, r);
  }
  DBSupNodeUnload(node);
}

// A child of a forked host starts a helper of its own, and the parent's
// goes on answering the parent.
TEST_F(Isolated, AForkedHostsChildStartsItsOwnHelper) {
  ScopedEnv mark("QXA_ISOLATE", "full");
  DBSupLoadedNode *node = load(DBSUP_NODE_TYPE_PLUGIN, "full");
  ASSERT_NE(node, nullptr) << reason();
  const std::vector<long> helpers = children();
  const qxatest::ChildOutcome child = qxatest::runInChild([&](int /*out*/) {
    astring *r = DBSupCallNodeSend(node, 1, vector_);
    const bool answered = r != nullptr && std::strcmp(r, "full:cmd:qxacmd=ping") == 0;
    const bool ownHelper = children().size() == 1;
    _exit(answered && ownHelper ? 0 : 1);
  });
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
  EXPECT_EQ(children(), helpers) << "the parent's helper stays";
  astring *r = DBSupCallNodeSend(node, 1, vector_);
  EXPECT_STREQ(r, "full:cmd:qxacmd=ping") << reason();
  DBSupCallNodeFree(node, r);
  DBSupNodeUnload(node);
}

}  // namespace
