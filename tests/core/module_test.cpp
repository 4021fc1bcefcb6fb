// Attach and detach, including the silent failures of attach.
#include "test_support.h"

namespace {

using qxacs::Call;
using qxatest::calls;

class ModuleLifecycle : public qxatest::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    DBSupDetach();  // start each case from Not attached
  }
};

TEST_F(ModuleLifecycle, AttachCreatesLockAndEmptyRegistry) {
  origECI = nullptr;
  qxatest::Recording recording;
  EXPECT_EQ(ModuleAttach(), 1);
  recording.stop();
  EXPECT_NE(pContextLock, nullptr);
  ASSERT_NE(pDBNDL, nullptr);
  EXPECT_EQ(pDBNDL->pHead, nullptr);
  EXPECT_NE(origECI, nullptr);
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"FWKGetExportContext", "FWKAllocContextLock",
                                      "FWKLockContext", "FWKDLListAlloc", "FWKUnLockContext"}));
}

TEST_F(ModuleLifecycle, FailedLockLeavesBothNullButCapturesContext) {
  origECI = nullptr;
  qxatest::Recording recording;
  qxacs::rec::failNth(Call::AllocContextLock, 1);
  EXPECT_EQ(ModuleAttach(), 0);
  recording.stop();
  EXPECT_EQ(pContextLock, nullptr);
  EXPECT_EQ(pDBNDL, nullptr);
  EXPECT_NE(origECI, nullptr);
  EXPECT_EQ(calls(), (std::vector<std::string>{"FWKGetExportContext", "FWKAllocContextLock"}));
}

TEST_F(ModuleLifecycle, FailedListReleasesTheLock) {
  qxatest::Recording recording;
  qxacs::rec::failNth(Call::DLListAlloc, 1);
  EXPECT_EQ(DBSupAttach(), 0);
  recording.stop();
  EXPECT_EQ(pContextLock, nullptr);
  EXPECT_EQ(pDBNDL, nullptr);
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"FWKAllocContextLock", "FWKLockContext", "FWKDLListAlloc",
                                      "FWKUnLockContext", "FWKFreeContextLock"}));
}

TEST_F(ModuleLifecycle, WithoutRegistryEverythingAnswersNullAndLoadsFailAtRegistration) {
  qxatest::Recording recording;
  qxacs::rec::failNth(Call::AllocContextLock, 1);
  ASSERT_EQ(DBSupAttach(), 0);
  recording.stop();
  qxatest::Bypass bypass;
  EXPECT_EQ(DBSupFindLoadedNodeByName("full"), nullptr);
  EXPECT_EQ(DBSupFindLoadedNodeByNodeID(&bypass), nullptr);
  recording.restart();
  EXPECT_EQ(DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "full"), nullptr);
  recording.stop();
  const auto trail =
      calls({Call::LibLoad, Call::DLListEntryAlloc, Call::DLListEntryFree, Call::LibUnLoad});
  EXPECT_EQ(trail, (std::vector<std::string>{"FWKLibLoad libfull.so", "FWKDLListEntryAlloc",
                                             "FWKDLListEntryFree", "FWKLibUnLoad"}));
  EXPECT_EQ(qxacs::rec::openLibs(), 0);
  DBSupNodeUnloadAll();
  DBSupCallNodeDestroyAll();
}

TEST_F(ModuleLifecycle, DetachClearsBothAlsoAfterFailedAttach) {
  ASSERT_EQ(DBSupAttach(), 1);
  EXPECT_EQ(ModuleDetach(), 1);
  EXPECT_EQ(pContextLock, nullptr);
  EXPECT_EQ(pDBNDL, nullptr);
  qxatest::Recording recording;
  qxacs::rec::failNth(Call::DLListAlloc, 1);
  ASSERT_EQ(DBSupAttach(), 0);
  recording.stop();
  EXPECT_EQ(ModuleDetach(), 1);
  EXPECT_EQ(pContextLock, nullptr);
  EXPECT_EQ(pDBNDL, nullptr);
}

TEST_F(ModuleLifecycle, DetachReleasesNodesAndKeepsOrigECI) {
  ASSERT_EQ(DBSupAttach(), 1);
  qxatest::Bypass bypass;
  ASSERT_NE(DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "full"), nullptr);
  const FWKExportContext before = origECI;
  DBSupDetach();
  EXPECT_EQ(qxacs::rec::openLibs(), 0);
  EXPECT_FALSE(qxatest::isMapped("libfull.so"));
  EXPECT_EQ(origECI, before);
}

}  // namespace
