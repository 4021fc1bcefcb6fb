// Every framework call that can fail, failing in turn: the k-th failable
// call of a scenario fails (alone, or with every one after it), for every
// k until a run injects no fault.
#include <cstring>
#include <functional>
#include <iostream>

#include "test_support.h"

namespace {

using qxacs::Call;
using qxatest::Config;
using qxatest::SweepPlan;

size_t registered() { return qxatest::registeredNodes().size(); }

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
  // A run that met a fault either succeeded, as `stillSucceeds` allows for
  // the first fault of the k-th-only mode, or failed leaving nothing.
  int sweep(const Scenario &s, SweepPlan::Mode mode) {
    long allocsBefore = 0;
    size_t registeredBefore = 0;
    auto run = [&] {
      allocsBefore = qxacs::rec::liveAllocs();
      registeredBefore = registered();
      return s.run();
    };
    const int faults = qxatest::sweepFaults({mode, {}}, run, [&](const qxatest::FaultedRun &r) {
      const std::string where = std::string(s.what) + " " + r.where;
      const bool mayStand = mode == SweepPlan::kOnlyKth ? s.stillSucceeds(r.faults.front())
                                                        : allSurvivable(s, r.faults);
      if (mode == SweepPlan::kOnlyKth && mayStand) {
        EXPECT_TRUE(r.ok) << where;
      }
      if (!r.ok) {
        EXPECT_FALSE(mayStand && mode == SweepPlan::kOnlyKth) << where;
        EXPECT_EQ(qxacs::rec::liveAllocs(), allocsBefore) << where;
        EXPECT_EQ(registered(), registeredBefore) << where;
        EXPECT_EQ(qxacs::rec::openLibs(), 0) << where;
        EXPECT_FALSE(qxatest::isMapped(s.library)) << where;
        EXPECT_TRUE(s.run()) << where << ": the retry without faults";
      } else {
        EXPECT_TRUE(mayStand) << where << ": succeeded through a fault it cannot survive";
      }
      reset();
    });
    reset();
    return faults;
  }

  static bool allSurvivable(const Scenario &s, const std::vector<qxacs::rec::Event> &faults) {
    for (const auto &fault : faults) {
      if (!s.stillSucceeds(fault)) {
        return false;
      }
    }
    return true;
  }

  static void reset() {
    DBSupDetach();
    ASSERT_EQ(DBSupAttach(), 1);
  }

  static std::vector<Scenario> scenarios() {
    return {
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
  }

  int sweepAll(SweepPlan::Mode mode) {
    int total = 0;
    for (const Scenario &s : scenarios()) {
      const int faults = sweep(s, mode);
      EXPECT_GT(faults, 0) << s.what;
      std::cout << s.what << ": " << faults << " faults injected\n";
      total += faults;
    }
    std::cout << "faults injected in all: " << total << "\n";
    return total;
  }
};

TEST_F(FaultSweep, EveryFailableCallOfEveryScenario) {
  Config config(qxatest::providerIniFor({"full"}));
  sweepAll(SweepPlan::kOnlyKth);
}

// Cleanup after a failure meets further failures: a failed plugin load's
// release, the registration's failure path.
TEST_F(FaultSweep, EveryFailableCallFromTheKthOnOfEveryScenario) {
  Config config(qxatest::providerIniFor({"full"}));
  sweepAll(SweepPlan::kFromKthOn);
}

}  // namespace
