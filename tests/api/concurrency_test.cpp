// Threads: racing first loads of one name, and many round trips on one
// node.
#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using qxatest::ScopedEnv;

class Concurrency : public qxatest::RegistryTest {
 protected:
  // A member, so that the bypass is in place before the test body runs and loads need no provider
  // file.
  qxatest::Bypass bypass_;
};

TEST_F(Concurrency, RacingFirstLoadsEachGetAValidNodeAndLookupsFindTheFirst) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 5; ++round) {
    // Detaching and attaching again empties the registry, so each of the five rounds races on a
    // first load.
    DBSupDetach();
    ASSERT_EQ(DBSupAttach(), 1);
    std::barrier start(kThreads);
    // Sized before the threads start: each one writes its own element, and no lock is needed.
    std::vector<void *> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        ids[t] = QXDBPluginGetIDByName("full");
      });
    }
    for (auto &th : threads) {
      th.join();
    }
    ASSERT_NE(pDBNDL->pHead, nullptr);
    // Lookup and append are separate steps, so several threads may miss the name and each append a
    // node. The ids may differ, but later lookups by name must give the head's.
    void *first = pDBNDL->pHead->pData;
    for (void *id : ids) {
      ASSERT_NE(id, nullptr);
      EXPECT_NE(DBSupFindLoadedNodeByNodeID(id), nullptr) << "every node is registered";
    }
    EXPECT_EQ(QXDBPluginGetIDByName("full"), first);
  }
}

TEST_F(Concurrency, ManyThreadsSendAndFreeOnOneNode) {
  void *node = QXDBPluginGetIDByName("narrow");
  ASSERT_NE(node, nullptr);
  qxatest::clearFixtureLog();
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string arg = "thread=" + std::to_string(t);
      astring *vector[] = {arg.data()};
      for (int i = 0; i < kRounds; ++i) {
        astring *r = QXDBPluginSendCmd(node, 1, vector);
        // Null is tested first, since building a std::string from it is undefined. Thread 3
        // expects "narrow:cmd:thread=3"; text from another thread counts as bad.
        if (r == nullptr || std::string(r) != "narrow:cmd:" + arg) {
          ++bad;
        }
        QXDBPluginFreeData(node, r);
      }
    });
  }
  for (auto &th : threads) {
    th.join();
  }
  EXPECT_EQ(bad, 0);
  // One line per send and one per free: 2 * 8 * 500 = 8000.
  EXPECT_EQ(qxatest::fixtureLog().size(), 2u * kThreads * kRounds);
}

}  // namespace
