// Plugin code that calls back into the registry while DBSupCallNodeDestroyAll
// walks it: each node still registered when the walk comes to it is told
// once, in list order; a node unlinked before is not; one appended is.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

struct WalkCase {
  const char *what;
  std::vector<const char *> loaded;  // CLI plugins, in registration order
  std::vector<std::string> told;     // destroy calls, in order
  std::vector<std::string> after;    // the registry afterwards
};

void PrintTo(const WalkCase &c, std::ostream *os) { *os << c.what; }

std::vector<std::string> registeredNames() {
  std::vector<std::string> names;
  for (FWKDLListEntry *e = pDBNDL->pHead; e != nullptr; e = e->pNext) {
    names.emplace_back(static_cast<DBSupLoadedNode *>(e->pData)->name);
  }
  return names;
}

std::vector<std::string> destroyCalls() {
  std::vector<std::string> told;
  for (const std::string &line : qxatest::fixtureLog()) {
    const auto end = line.find("_destroyCLIP");
    if (end != std::string::npos) {
      told.push_back(line.substr(0, end));
    }
  }
  return told;
}

class DestroyWalk : public qxatest::RegistryTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(DestroyWalk, TellsEachNodeStillRegisteredOnceInOrder) {
  const WalkCase &c = GetParam();
  std::vector<void *> nodes;
  for (const char *name : c.loaded) {
    nodes.push_back(DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, name));
    ASSERT_NE(nodes.back(), nullptr) << name;
  }
  qxatest::clearFixtureLog();
  // Lookups of another thread meanwhile: they wait for the walk, never
  // see it half done (and give ThreadSanitizer something to check).
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop) {
      (void)DBSupFindLoadedNodeByName("clip");
    }
  });
  {
    qxatest::Watchdog watchdog(std::string("the destroy walk: ") + c.what, 20);
    DBSupCallNodeDestroyAll();
  }
  stop = true;
  other.join();
  EXPECT_EQ(destroyCalls(), c.told);
  EXPECT_EQ(registeredNames(), c.after);
  // A node that unlinked itself is the caller's from then on; one that
  // another released is gone.
  for (size_t i = 0; i < nodes.size(); ++i) {
    const std::string name = c.loaded[i];
    if ((name == "clipself" || name == "clipswap") &&
        DBSupFindLoadedNodeByNodeID(nodes[i]) == nullptr) {
      DBSupNodeUnload(nodes[i]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DestroyWalk,
    ::testing::Values(WalkCase{"destroy unlinks its own node",
                               {"clip", "clipself", "clipb"},
                               {"clip", "clipself", "clipb"},
                               {"clip", "clipb"}},
                      WalkCase{"destroy unlinks its own node at the head",
                               {"clipself", "clip", "clipb"},
                               {"clipself", "clip", "clipb"},
                               {"clip", "clipb"}},
                      WalkCase{"destroy releases the next node before the walk comes to it",
                               {"clip", "clipkill", "clipb"},
                               {"clip", "clipkill"},
                               {"clip", "clipkill"}},
                      WalkCase{"destroy releases a node already told",
                               {"clipb", "clipkill", "clip"},
                               {"clipb", "clipkill", "clip"},
                               {"clipkill", "clip"}},
                      WalkCase{"destroy registers a node, which is told",
                               {"clip", "clipadd"},
                               {"clip", "clipadd", "clipb"},
                               {"clip", "clipadd", "clipb"}},
                      WalkCase{"the last node unlinks itself and registers another",
                               {"clip", "clipswap"},
                               {"clip", "clipswap", "clipb"},
                               {"clip", "clipb"}}),
    [](const auto &info) {
      std::string name = info.param.what;
      for (char &ch : name) {
        ch = std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
      }
      return name;
    });

}  // namespace
