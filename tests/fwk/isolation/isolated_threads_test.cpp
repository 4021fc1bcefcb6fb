// Isolated plugins under load: many host threads sending to one isolated
// plugin, and a host that loads and unloads one again and again.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QXA_TEST_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
// A host that exits while its threads call: ThreadSanitizer's wait at
// exit (1 s) would only make each of those runs slow.
extern "C" const char *__tsan_default_options() { return "atexit_sleep_ms=0"; }
#endif
#endif

namespace {

using qxatest::children;
using qxatest::openDescriptors;
using qxatest::ScopedEnv;
using qxatest::send;

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  for (long value = 0; status >> key;) {
    if (key == "VmRSS:" && status >> value) {
      return value;
    }
  }
  return -1;
}

class IsolatedUnderLoad : public qxatest::RegistryTest {
 protected:
  ScopedEnv bypass_{"MNF_BYPASS_PLUGIN_INSTALL_CHECK", ""};
  ScopedEnv mark_{"QXA_ISOLATE", "full"};
};

// Each thread sends its own text and must get its own answer back: calls
// that crossed on the way would hand one thread another's response.
TEST_F(IsolatedUnderLoad, ManyThreadsSendingToOnePlugin) {
  const size_t kids = children().size();
  auto *node = static_cast<DBSupLoadedNode *>(DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "full"));
  ASSERT_NE(node, nullptr) << FWKGetLastReason();
  ASSERT_EQ(children().size(), kids + 1) << "the plugin runs in a helper";
  constexpr int kThreads = 8;
  constexpr int kCalls = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        std::string arg = "t" + std::to_string(t) + "=" + std::to_string(i);
        astring *vector[1] = {arg.data()};
        const bool wide = i % 2 == 1;
        if (wide) {
          std::vector<ustring> warg(arg.begin(), arg.end());
          warg.push_back(0);
          ustring *wvector[1] = {warg.data()};
          ustring *r = DBSupCallNodeSendW(node, 1, wvector);
          if (r == nullptr || std::vector<ustring>(r, r + warg.size()) != warg) {
            ++wrong;
          }
          DBSupCallNodeFreeW(node, r);
        } else {
          astring *r = DBSupCallNodeSend(node, 1, vector);
          if (r == nullptr || r != "full:cmd:" + arg) {
            ++wrong;
          }
          DBSupCallNodeFree(node, r);
        }
      }
    });
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  DBSupNodeUnload(node);
}

TEST_F(IsolatedUnderLoad, AThousandLoadsAndUnloadsLeaveNothingBehind) {
  auto once = [] {
    const size_t kids = children().size();
    auto *node = static_cast<DBSupLoadedNode *>(DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "full"));
    if (node == nullptr || children().size() != kids + 1) {
      return false;
    }
    char arg[] = "a=b";
    astring *vector[1] = {arg};
    astring *r = DBSupCallNodeSend(node, 1, vector);
    const bool answered = r != nullptr;
    DBSupCallNodeFree(node, r);
    DBSupNodeUnload(node);
    return answered;
  };
  // The first rounds settle what a process allocates once.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(once()) << FWKGetLastReason();
  }
  const size_t fds = openDescriptors();
  const size_t kids = children().size();
  const long allocs = qxacs::rec::liveAllocs();
  const long rss = residentKiB();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(once()) << i << ": " << FWKGetLastReason();
  }
  EXPECT_EQ(openDescriptors(), fds);
  EXPECT_EQ(children().size(), kids);
  EXPECT_EQ(qxacs::rec::liveAllocs(), allocs);
  EXPECT_EQ(qxacs::rec::openLibs(), 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(QXA_TEST_ASAN)
  // AddressSanitizer keeps freed blocks aside, so memory use says nothing
  // there; its leak check at the end stands in.
  EXPECT_LT(residentKiB() - rss, 1024) << "KiB grown over 1000 loads";
#else
  (void)rss;
#endif
}

// Each entry point linked gets a forwarder of its own, with no table to
// run out of: more isolated plugins at once than the 128 that the fixed
// table of earlier versions held, each answering through its own.
TEST_F(IsolatedUnderLoad, MoreThanAHundredAndTwentyEightAtOnce) {
  const size_t kids = children().size();
  std::vector<DBSupLoadedNode *> nodes;
  for (int i = 0; i < 130; ++i) {
    auto *node = static_cast<DBSupLoadedNode *>(DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "full"));
    ASSERT_NE(node, nullptr) << i << ": " << FWKGetLastReason();
    nodes.push_back(node);
  }
  EXPECT_EQ(children().size(), kids + nodes.size()) << "a helper each";
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::string arg = "n=" + std::to_string(i);
    astring *vector[1] = {arg.data()};
    astring *r = DBSupCallNodeSend(nodes[i], 1, vector);
    EXPECT_STREQ(r, ("full:cmd:" + arg).c_str()) << FWKGetLastReason();
    DBSupCallNodeFree(nodes[i], r);
  }
  for (DBSupLoadedNode *node : nodes) {
    DBSupNodeUnload(node);
  }
  EXPECT_EQ(children().size(), kids);
}

// An entry point kept past its unload, called by threads while the host
// loads the plugin again and again, each load binding that entry point's
// forwarder anew to a link of another number: a call goes to the link it
// entered by, so it fails with the reason or is answered, never reaching
// past the links of the library it entered.
TEST_F(IsolatedUnderLoad, AKeptEntryPointCalledWhileItIsBoundAgain) {
  FWKLibHandle first{};
  ASSERT_EQ(FWKLibLoad(&first, "libfull.so"), 0) << FWKGetLastReason();
  const auto send = reinterpret_cast<DBSupSendCmdFn>(FWKLibLinkToExportFN(&first, "full_sendCmd"));
  ASSERT_NE(send, nullptr) << FWKGetLastReason();
  FWKLibUnLoad(&first);
  std::atomic<bool> done{false};
  std::mutex oddMutex;
  std::vector<std::string> odd;
  std::vector<std::thread> callers;
  for (int t = 0; t < 2; ++t) {
    callers.emplace_back([&] {
      while (!done.load()) {
        char arg[] = "a=b";
        astring *vector[1] = {arg};
        astring *r = send(1, vector);
        const std::string got = r != nullptr ? r : FWKGetLastReason();
        std::free(r);  // an isolated plugin's answer is the framework's copy
        // Answered, or failed by an unload before or during the call.
        const bool unloaded = got.starts_with("plugin full: unloaded ") &&
                              got.find(" full_sendCmd") != std::string::npos &&
                              got.find("full_sendCmdW") == std::string::npos;
        if (got != "full:cmd:a=b" && !unloaded &&
            got != "an isolated plugin's entry point called after its unload") {
          const std::lock_guard lock(oddMutex);
          odd.push_back(got);
        }
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    FWKLibHandle again{};
    ASSERT_EQ(FWKLibLoad(&again, "libfull.so"), 0) << FWKGetLastReason();
    EXPECT_NE(FWKLibLinkToExportFN(&again, "full_sendCmdW"), nullptr);
    EXPECT_NE(FWKLibLinkToExportFN(&again, "full_sendCmd"), nullptr);
    FWKLibUnLoad(&again);
  }
  done = true;
  for (std::thread &caller : callers) {
    caller.join();
  }
  EXPECT_TRUE(odd.empty()) << odd.size() << " odd, the first: " << odd.front();
}

// A host that exits while other threads are inside calls to an isolated
// plugin: the layer's detach unloads the plugin under them. Their calls
// fail, nothing is used after it is freed, and each run ends by its exit.
TEST_F(IsolatedUnderLoad, AHostThatExitsDuringCallsEndsCleanly) {
  // The window is narrow: many short runs.
  constexpr int kRuns = 200;
  std::vector<std::string> ends;
  for (int run = 0; run < kRuns; ++run) {
    const qxatest::ChildOutcome child = qxatest::runInChild([](int out) {
      auto *node =
          static_cast<DBSupLoadedNode *>(DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "full"));
      if (node == nullptr) {
        (void)!write(out, "no node", 7);
        _exit(1);
      }
      // The entry points as a host keeps them: the node is the layer's to free.
      const DBSupSendCmdFn sendCmd = node->slots.plugin.pfnSendCmd;
      const DBSupFreeDataFn freeData = node->slots.plugin.pfnFreeData;
      static std::atomic<int> answered{0};
      for (int t = 0; t < 4; ++t) {
        std::thread([sendCmd, freeData] {
          char arg[] = "a=b";
          astring *vector[1] = {arg};
          for (;;) {
            astring *r = sendCmd(1, vector);
            freeData(r);
            ++answered;
          }
        }).detach();
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (answered < 8 && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      std::exit(answered >= 8 ? 0 : 3);
    });
    if (!WIFEXITED(child.status) || WEXITSTATUS(child.status) != 0) {
      ends.push_back(WIFSIGNALED(child.status)
                         ? "signal " + std::to_string(WTERMSIG(child.status))
                         : "status " + std::to_string(child.status) + " " + child.text);
    }
  }
  EXPECT_TRUE(ends.empty()) << ends.size() << " of " << kRuns << " runs did not end by exit(0), "
                            << "the first: " << ends.front();
}

class ForkedHost : public qxatest::RegistryTest {
 protected:
  qxatest::Config config_{"[unruly]\napp=unruly\nisolated=1\n"};
  qxatest::TempDir dir_;
  // The argument of a call that says, by a file, that it has begun.
  std::string began_ = dir_.path() + "/began";
  bool hasBegun() const { return std::filesystem::exists(began_); }
};

// A host forks while another of its threads waits in a call to the
// plugin: the child's own first call is answered by a helper of its own.
TEST_F(ForkedHost, AChildForkedDuringACallGetsItsOwnAnswer) {
  void *node = DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "unruly");
  ASSERT_NE(node, nullptr) << FWKGetLastReason();
  std::string slow;
  std::thread caller([&] { slow = send(node, {"inside=400:" + began_}); });
  EXPECT_TRUE(qxatest::waitUntil([&] { return hasBegun(); }, 5000));
  const qxatest::ChildOutcome child = qxatest::runInChild([&](int /*out*/) {
    alarm(5);
    _exit(send(node, {"x=1"}) == "x=1" ? 0 : 1);
  });
  caller.join();
  EXPECT_EQ(slow, "slept 400");
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
      << "the child's call: status " << child.status;
  DBSupNodeUnload(DBSupDeleteLoadedNodeByNodeID(node));
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Whether a whole line came on the non-blocking `fd` within `limit`.
bool lineWithin(int fd, milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (auto left = limit; left > milliseconds(0);
       left = std::chrono::duration_cast<milliseconds>(until - Clock::now())) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char c = 0;
    while (read(fd, &c, 1) == 1) {
      if (c == '\n') {
        return true;
      }
    }
  }
  return false;
}

class HangingFree : public qxatest::RegistryTest {
 protected:
  qxatest::Config config_{"[unruly]\napp=unruly\nisolated=1\nisolated_deadline=0.5\n"};
};

// A plugin whose free entry point never returns leaves its helper reading
// nothing: of three threads that then send more than the socket holds, the
// first fails at its deadline with the reason and its helper is ended, and
// the two queued behind it are answered by a new helper.
TEST_F(HangingFree, ACallThatCannotBeSentFailsAtItsDeadline) {
  void *node = DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "unruly");
  ASSERT_NE(node, nullptr) << FWKGetLastReason();
  const qxatest::TempDir dir;
  const std::string fifo = dir.path() + "/in-free";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int inFree = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(inFree, 0);
  EXPECT_EQ(send(node, {"freehang=" + fifo}), "freehang");
  ASSERT_TRUE(lineWithin(inFree, milliseconds(10000))) << "the plugin's free was never reached";
  const std::vector<long> stuckHelper = children();
  ASSERT_EQ(stuckHelper.size(), 1u);

  const std::string big = "big=" + std::string(size_t{1} << 20, 'x');
  constexpr int kThreads = 3;
  struct Outcome {
    bool answered = false;
    std::string reason;
    Clock::duration took{};
  };
  std::vector<Outcome> outcomes(kThreads);
  std::mutex mutex;
  std::condition_variable returned;
  int done = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto start = Clock::now();
      FWKSetLastReason("%s", "");
      const bool answered = send(node, {big}) == big;
      const std::lock_guard lock(mutex);
      outcomes[t] = {answered, FWKGetLastReason(), Clock::now() - start};
      ++done;
      returned.notify_all();
    });
  }
  bool allReturned = false;
  {
    std::unique_lock lock(mutex);
    allReturned = returned.wait_for(lock, milliseconds(10000), [&] { return done == kThreads; });
  }
  if (!allReturned) {
    ADD_FAILURE() << done << " of " << kThreads << " calls returned in 10 s; the helper is "
                  << "killed to set the others free";
    for (const long pid : children()) {
      kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  close(inFree);
  int failed = 0;
  for (const Outcome &outcome : outcomes) {
    if (outcome.answered) {
      continue;
    }
    ++failed;
    EXPECT_EQ(outcome.reason,
              "plugin unruly: unruly_sendCmd ran past its deadline of 0.5 s; its helper process "
              "was ended");
    EXPECT_LT(outcome.took, milliseconds(1500)) << "a deadline of 0.5 s";
  }
  EXPECT_EQ(failed, 1)
      << "the first call meets the helper that reads nothing, the others a new one";
  DBSupNodeUnload(DBSupDeleteLoadedNodeByNodeID(node));
}

// A plugin unloaded while a call is inside its helper: the call fails at
// once with the reason, the helper ends, and a call after the unload
// through an entry point kept fails too; nothing freed is used.
TEST_F(ForkedHost, ACallThatRacesTheUnloadFailsWithAReason) {
  auto *node = static_cast<DBSupLoadedNode *>(DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "unruly"));
  ASSERT_NE(node, nullptr) << FWKGetLastReason();
  const DBSupSendCmdFn sendCmd = node->slots.plugin.pfnSendCmd;
  const size_t kids = children().size();
  std::string answer;
  std::string why;
  std::thread caller([&] {
    std::string argument = "inside=10000:" + began_;
    astring *vector[1] = {argument.data()};
    astring *r = sendCmd(1, vector);
    answer = r != nullptr ? r : "(null)";
    why = FWKGetLastReason();
  });
  EXPECT_TRUE(qxatest::waitUntil([&] { return hasBegun(); }, 5000));
  const auto start = std::chrono::steady_clock::now();
  DBSupNodeUnload(node);
  caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(answer, "(null)");
  EXPECT_EQ(why, "plugin unruly: unloaded in unruly_sendCmd; its helper process was ended");
  EXPECT_TRUE(qxatest::waitUntil([&] { return children().size() < kids; }, 5000))
      << "the helper ends";
  char arg[] = "a=b";
  astring *vector[1] = {arg};
  EXPECT_EQ(sendCmd(1, vector), nullptr);
  EXPECT_STREQ(FWKGetLastReason(), "an isolated plugin's entry point called after its unload");
}

}  // namespace
