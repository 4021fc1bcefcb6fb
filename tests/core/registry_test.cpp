// The registry: searches by name and node ID, delete, and release of
// every node at detach in registration order.
#include "test_support.h"

namespace {

using qxacs::Call;
using qxatest::calls;
using qxatest::ScopedEnv;

class Registry : public qxatest::RegistryTest {
 protected:
  void *load(const char *name) { return DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, name); }
  std::vector<std::string> registeredNames() {
    std::vector<std::string> names;
    for (const DBSupLoadedNode *node : qxatest::registeredNodes()) {
      names.emplace_back(node->name);
    }
    return names;
  }
  qxatest::Bypass bypass_;
};

TEST_F(Registry, EmptyRegistryFindsNothingAndUnloadAllOnlyLocks) {
  int somewhere = 0;
  EXPECT_EQ(DBSupFindLoadedNodeByName("full"), nullptr);
  EXPECT_EQ(DBSupFindLoadedNodeByNodeID(&somewhere), nullptr);
  EXPECT_EQ(DBSupDeleteLoadedNodeByNodeID(&somewhere), nullptr);
  qxatest::Recording recording;
  DBSupNodeUnloadAll();
  recording.stop();
  EXPECT_EQ(calls(), (std::vector<std::string>{"FWKLockContext", "FWKDLListRemoveEntryAtHead",
                                               "FWKUnLockContext"}));
}

TEST_F(Registry, UnloadAllReleasesInRegistrationOrder) {
  ASSERT_NE(load("second"), nullptr);
  ASSERT_NE(load("full"), nullptr);
  ASSERT_NE(load("third"), nullptr);
  qxatest::clearFixtureLog();
  DBSupNodeUnloadAll();
  EXPECT_EQ(qxatest::fixtureLog(),
            (std::vector<std::string>{"second unloaded", "full unloaded", "third unloaded"}));
  EXPECT_EQ(pDBNDL->pHead, nullptr);
  EXPECT_EQ(qxacs::rec::openLibs(), 0);
}

TEST_F(Registry, SearchByNameIsExactAndFindsTheFirstRegistered) {
  void *first = load("Full");
  void *again = load("Full");  // misses the exact lookup: a further node
  ASSERT_NE(first, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(first, again);
  EXPECT_EQ(DBSupFindLoadedNodeByName("full"), first);
  EXPECT_EQ(DBSupFindLoadedNodeByName("Full"), nullptr);
  EXPECT_EQ(DBSupFindLoadedNodeByName(nullptr), nullptr);
  EXPECT_EQ(DBSupFindLoadedNodeByName("ful"), nullptr);
}

TEST_F(Registry, NodeIdsAreComparedNeverFollowed) {
  void *node = load("full");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(DBSupFindLoadedNodeByNodeID(node), node);
  for (void *bogus : {static_cast<void *>(nullptr), reinterpret_cast<void *>(0x10),
                      reinterpret_cast<void *>(~uintptr_t{0}),
                      static_cast<void *>(static_cast<char *>(node) + 1)}) {
    EXPECT_EQ(DBSupFindLoadedNodeByNodeID(bogus), nullptr);
    EXPECT_EQ(DBSupDeleteLoadedNodeByNodeID(bogus), nullptr);
  }
  for (int32_t code : {0, 20, 24, -1, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(DBSupProcessLoadedNode(node, code), nullptr) << code;
  }
  EXPECT_EQ(DBSupProcessLoadedNode(const_cast<char *>("full"), DBSUP_LN_FIND_BY_NAME), node);
}

TEST_F(Registry, DeleteHandsTheNodeOverWithItsLibraryLoaded) {
  void *a = load("full");
  void *b = load("second");
  void *c = load("third");
  ASSERT_TRUE(a && b && c);
  qxatest::Recording recording;
  EXPECT_EQ(DBSupDeleteLoadedNodeByNodeID(b), b);
  recording.stop();
  EXPECT_EQ(calls({Call::DLListDeleteEntry, Call::LibUnLoad}),
            std::vector<std::string>{"FWKDLListDeleteEntry"});
  EXPECT_TRUE(qxatest::isMapped("libsecond.so"));
  EXPECT_EQ(registeredNames(), (std::vector<std::string>{"full", "third"}));
  EXPECT_EQ(DBSupDeleteLoadedNodeByNodeID(b), nullptr);
  EXPECT_EQ(DBSupFindLoadedNodeByNodeID(b), nullptr);
  // The next request for the name loads it anew.
  void *reloaded = load("second");
  EXPECT_NE(reloaded, nullptr);
  EXPECT_EQ(registeredNames(), (std::vector<std::string>{"full", "third", "second"}));
  DBSupNodeUnload(b);
  EXPECT_TRUE(qxatest::isMapped("libsecond.so")) << "the registered copy still holds it";
}

}  // namespace
