// Every framework call that can fail, failing in turn: the k-th failable
// call of a scenario fails, for every k until a run injects no fault.
#include <cstring>
#include <functional>
#include <iostream>

#include "test_support.h"

namespace {

using qxacs::Call;
using qxatest::Config;

size_t registered() {
  size_t n = 0;
  for (FWKDLListEntry *e = pDBNDL != nullptr ? pDBNDL->pHead : nullptr; e != nullptr;
       e = e->pNext) {
    ++n;
  }
  return n;
}

struct Scenario {
  const char *what;
  const char *library;        // file that must not stay mapped on failure
  std::function<bool()> run;  // true on success
  std::function<bool(const qxacs::rec::Event &)> stillSucceeds;  // faults it survives
};

// A plugin-kind node survives a failed link of any one of its four entry
// points: the other of the pair stands in, as for a plugin without it.
bool survivableLink(const qxacs::rec::Event &fault) {
  return fault.call == Call::LibLinkToExportFN;
}
bool nothingSurvives(const qxacs::rec::Event &) { return false; }

class FaultSweep : public qxatest::RegistryTest {
 protected:
  int sweep(const Scenario &s) {
    int k = 1;
    for (;; ++k) {
      const long allocsBefore = qxacs::rec::liveAllocs();
      const size_t registeredBefore = registered();
      qxacs::rec::start();
      qxacs::rec::failNthAny(k);
      const bool ok = s.run();
      const auto faults = qxacs::rec::injectedCalls();
      qxacs::rec::stop();
      qxacs::rec::clearFaults();
      if (faults.empty()) {
        EXPECT_TRUE(ok) << s.what << ": the run without a fault";
        reset();
        break;
      }
      const auto &fault = faults.front();
      const std::string where = std::string(s.what) + " k=" + std::to_string(k) + " fault in " +
                                qxacs::rec::callName(fault.call) + " " + fault.text;
      if (s.stillSucceeds(fault)) {
        EXPECT_TRUE(ok) << where;
      } else {
        EXPECT_FALSE(ok) << where;
        EXPECT_EQ(qxacs::rec::liveAllocs(), allocsBefore) << where;
        EXPECT_EQ(registered(), registeredBefore) << where;
        EXPECT_EQ(qxacs::rec::openLibs(), 0) << where;
        EXPECT_FALSE(qxatest::isMapped(s.library)) << where;
        EXPECT_TRUE(s.run()) << where << ": the retry without faults";
      }
      reset();
    }
    return k - 1;
  }

  static void reset() {
    DBSupDetach();
    ASSERT_EQ(DBSupAttach(), 1);
  }
};

TEST_F(FaultSweep, EveryFailableCallOfEveryScenario) {
  Config config(qxatest::providerIniFor({"full"}));
  const Scenario scenarios[] = {
      {"plugin load with four entry points", "libfull.so",
       [] { return DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "full") != nullptr; },
       survivableLink},
      {"CLI-plugin load", "libclip.so",
       [] { return DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, "clip") != nullptr; },
       nothingSurvives},
      {"QXDBPluginGetIDByName, registration included", "libfull.so",
       [] {
         void *node = QXDBPluginGetIDByName("full");
         return node != nullptr && DBSupFindLoadedNodeByNodeID(node) == node;
       },
       survivableLink},
      {"installation check", "libfull.so", [] { return DBSupPluginInstalledByName("full") == 1; },
       nothingSurvives},
      {"attach", "libfull.so",
       [] {
         DBSupDetach();
         return DBSupAttach() == 1 && pDBNDL != nullptr && pContextLock != nullptr;
       },
       nothingSurvives},
  };
  int total = 0;
  for (const Scenario &s : scenarios) {
    const int faults = sweep(s);
    EXPECT_GT(faults, 0) << s.what;
    std::cout << s.what << ": " << faults << " faults injected\n";
    total += faults;
  }
  std::cout << "faults injected in all: " << total << "\n";
}

}  // namespace
