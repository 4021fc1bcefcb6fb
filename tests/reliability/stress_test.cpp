// A bounded stress run: 16 threads mixing loads, sends and frees of both
// widths, installation checks, CLI rights queries and DestroyAll; then
// detach releases everything.
#include <atomic>
#include <chrono>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using qxatest::Config;

// The run ends at whichever limit is met first: 16 threads of at most 4000 operations, 64000 in
// all, or the five seconds.
constexpr int kThreads = 16;
constexpr int kMaxOpsPerThread = 4000;
constexpr auto kTimeLimit = std::chrono::seconds(5);

// The order matters: worker takes an index below kInstalled as installed, so the first five names
// must be the ones the test puts in its provider file.
const char *const kPlugins[] = {"stress1", "stress2", "stress3", "stress4",
                                "stress5", "stress6", "stress7", "stress8"};
// stress6..8 exist as files but are not installed.
constexpr int kInstalled = 5;

// One per thread, written by that thread alone and summed after the joins, so plain longs need no
// atomics.
struct Counts {
  long ops = 0;
  long failures = 0;
};

void worker(unsigned seed, std::chrono::steady_clock::time_point deadline, Counts *counts) {
  // Fixed seeds repeat each thread's draws from run to run; how the threads interleave, and how
  // many operations fit before the deadline, still varies.
  std::mt19937 rng(seed);
  char arg[] = "qxacmd=stress";
  astring *vector[] = {arg};
  ustring warg[] = {'w', 0};
  ustring *wvector[] = {warg};
  for (int i = 0; i < kMaxOpsPerThread && std::chrono::steady_clock::now() < deadline; ++i) {
    const int which = static_cast<int>(rng() % 8);
    const char *name = kPlugins[which];
    const bool installed = which < kInstalled;
    switch (rng() % 6) {
      case 0:
      case 1: {
        void *node = QXDBPluginGetIDByName(name);
        // Wrong both ways: an installed name without a node, or a node for a name that is not
        // installed.
        if ((node != nullptr) != installed) {
          ++counts->failures;
        }
        if (node != nullptr) {
          astring *r = QXDBPluginSendCmd(node, 1, vector);
          counts->failures += r == nullptr ? 1 : 0;
          QXDBPluginFreeData(node, r);
        }
        break;
      }
      case 2: {
        void *node = QXDBPluginGetIDByName(name);
        if (node != nullptr) {
          ustring *r = QXDBPluginSendCmdW(node, 1, wvector);
          // The null test comes first, so a missing response counts as a failure and is not read.
          counts->failures += r == nullptr || r[0] != 'w' ? 1 : 0;
          QXDBPluginFreeDataW(node, r);
        }
        break;
      }
      case 3:
        counts->failures += (QXDBPluginInstalledByName(name) == 1) != installed ? 1 : 0;
        break;
      case 4: {
        void *clip = DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, "clip");
        counts->failures += DBSupCallNodeGetRequiredUserRights(clip, 2, vector) != 0x102 ? 1 : 0;
        break;
      }
      default:
        DBSupCallNodeDestroyAll();
        break;
    }
    ++counts->ops;
  }
}

using Stress = qxatest::RegistryTest;

TEST_F(Stress, SixteenThreadsThenDetachReleasesEverything) {
  Config config(qxatest::providerIniFor({"stress1", "stress2", "stress3", "stress4", "stress5"}));
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  // Sized before the threads start and never resized, since each thread keeps a pointer to its
  // element.
  std::vector<Counts> counts(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(worker, 1234u + static_cast<unsigned>(t), deadline, &counts[t]);
  }
  for (auto &th : threads) {
    th.join();
  }
  long ops = 0;
  long failures = 0;
  for (const Counts &c : counts) {
    ops += c.ops;
    failures += c.failures;
  }
  std::cout << "stress operations: " << ops << "\n";
  EXPECT_EQ(failures, 0);
  // More than 16 operations means that at least one thread got past its first.
  EXPECT_GT(ops, kThreads);
  // Every response was handed back once: each sendCmd line has its free.
  size_t sends = 0;
  size_t frees = 0;
  for (const std::string &line : qxatest::fixtureLog()) {
    // The search also matches the wide calls, as "_sendCmd" is the start of "_sendCmdW"; likewise
    // for "_freeData".
    sends += line.find("_sendCmd") != std::string::npos ? 1 : 0;
    frees += line.find("_freeData") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(sends, frees);
  DBSupDetach();
  EXPECT_EQ(qxacs::rec::openLibs(), 0);
  EXPECT_EQ(qxacs::rec::liveAllocs(), 0);
  // Goes through the three names that are not installed too: their libraries must not be mapped
  // either.
  for (const char *name : kPlugins) {
    EXPECT_FALSE(qxatest::isMapped(std::string("lib") + name + ".so")) << name;
  }
  ASSERT_EQ(DBSupAttach(), 1);
}

}  // namespace
