// The exported interface: each call bracketed by the module's export
// context, also when the DBSup function fails at once.
#include <thread>

#include "test_support.h"

namespace {

using qxacs::Call;
using qxatest::calls;
using qxatest::Config;
using qxatest::ScopedEnv;

// Checks that an exported function sets the module's context on entry and puts the caller's back
// on exit, by recording the framework calls made in between.
class Bracket : public qxatest::RegistryTest {
 protected:
  // Runs `call` under a context of the test's own and checks the bracket.
  template <class F>
  void expectBracketed(const char *what, F call) {
    // The variable's own address is the context value: it is not null and differs from the address
    // of every other live object, so another thread's value cannot be mistaken for it.
    FWKExportContext mine = &mine;
    FWKExportContext outer = nullptr;
    FWKSetExportContext(&outer, &mine);
    // Recording starts after the test's own set and stops before its own get and reset, so the
    // first and last events belong to `call`.
    qxatest::Recording recording;
    call();
    recording.stop();
    FWKExportContext after = nullptr;
    FWKGetExportContext(&after);
    // Put back before the checks: a failing ASSERT_GE returns at once, and the thread would keep a
    // context that points into a dead stack frame.
    FWKResetExportContext(&outer);
    EXPECT_EQ(after, mine) << what;
    const auto events = qxacs::rec::events();
    ASSERT_GE(events.size(), 2u) << what;
    EXPECT_EQ(events.front().call, Call::SetExportContext) << what;
    EXPECT_EQ(events.front().value, reinterpret_cast<uintptr_t>(origECI)) << what;
    EXPECT_EQ(events.back().call, Call::ResetExportContext) << what;
    EXPECT_EQ(events.back().value, reinterpret_cast<uintptr_t>(mine)) << what;
    // Two in total rules out a nested bracket: an exported function that went through another one
    // would give four.
    EXPECT_EQ(calls({Call::SetExportContext, Call::ResetExportContext}).size(), 2u) << what;
  }
};

TEST_F(Bracket, EveryFunctionRestoresTheCallersContextAlsoOnFailure) {
  // With no provider section, "x" and "full" count as not installed, so the two prefix calls fail
  // after a lookup and not at a null check.
  Config config("");
  expectBracketed("InstalledByName", [] { EXPECT_EQ(QXDBPluginInstalledByName(nullptr), 0); });
  expectBracketed("InstalledByPrefix", [] { EXPECT_EQ(QXDBPluginInstalledByPrefix("x"), 0); });
  expectBracketed("GetIDByName", [] { EXPECT_EQ(QXDBPluginGetIDByName(nullptr), nullptr); });
  expectBracketed("GetIDByPrefix", [] { EXPECT_EQ(QXDBPluginGetIDByPrefix("full"), nullptr); });
  expectBracketed("SendCmd", [] { EXPECT_EQ(QXDBPluginSendCmd(nullptr, 1, nullptr), nullptr); });
  expectBracketed("SendCmdW", [] { EXPECT_EQ(QXDBPluginSendCmdW(nullptr, 0, nullptr), nullptr); });
  expectBracketed("FreeData", [] { QXDBPluginFreeData(nullptr, nullptr); });
  expectBracketed("FreeDataW", [] { QXDBPluginFreeDataW(nullptr, nullptr); });
}

TEST_F(Bracket, NullNodeSendIsOneSetAndOneResetOnly) {
  qxatest::Recording recording;
  EXPECT_EQ(QXDBPluginSendCmd(nullptr, 1, nullptr), nullptr);
  recording.stop();
  // The list is unfiltered: the argument check turns the null node away before the send path makes
  // a framework call, which leaves the bracket alone.
  EXPECT_EQ(calls(), (std::vector<std::string>{"FWKSetExportContext", "FWKResetExportContext"}));
}

// Two workers set different contexts and call through one node; a context shared between threads
// would show up as the other worker's value.
TEST_F(Bracket, ThreadsEachGetTheirOwnContextBack) {
  qxatest::Bypass bypass;
  void *node = QXDBPluginGetIDByName("full");
  ASSERT_NE(node, nullptr);
  auto worker = [node](int *failures) {
    FWKExportContext mine = &mine;
    FWKExportContext outer = nullptr;
    FWKSetExportContext(&outer, &mine);
    char arg[] = "a=b";
    astring *vector[] = {arg};
    for (int i = 0; i < 2000; ++i) {
      astring *r = QXDBPluginSendCmd(node, 1, vector);
      QXDBPluginFreeData(node, r);
      FWKExportContext now = nullptr;
      FWKGetExportContext(&now);
      *failures += now != mine ? 1 : 0;
    }
    FWKResetExportContext(&outer);
  };
  // Plain ints are enough: one thread writes each counter, and it is read after that thread is
  // joined.
  int failuresA = 0;
  int failuresB = 0;
  std::thread a(worker, &failuresA);
  std::thread b(worker, &failuresB);
  a.join();
  b.join();
  EXPECT_EQ(failuresA, 0);
  EXPECT_EQ(failuresB, 0);
}

using Interface = qxatest::RegistryTest;

// The second and third lookups find the registered node by name before a load is tried, hence one
// LibLoad for three calls.
TEST_F(Interface, GetIDLoadsOnceAndTheRoundTripReachesThePlugin) {
  Config config(qxatest::providerIniFor({"full"}));
  qxatest::Recording recording;
  void *node = QXDBPluginGetIDByName("full");
  EXPECT_EQ(QXDBPluginGetIDByName("full"), node);
  EXPECT_EQ(QXDBPluginGetIDByPrefix("full"), node);
  recording.stop();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(calls({Call::LibLoad}).size(), 1u);
  char arg[] = "qxacmd=x";
  astring *vector[] = {arg};
  // Drops what the load may have logged, so entries 0 to 3 are the narrow send, its free, the wide
  // send and its free.
  qxatest::clearFixtureLog();
  astring *r = QXDBPluginSendCmd(node, 1, vector);
  QXDBPluginFreeData(node, r);
  ustring warg[] = {'w', 0};
  ustring *wvector[] = {warg};
  ustring *wr = QXDBPluginSendCmdW(node, 1, wvector);
  QXDBPluginFreeDataW(node, wr);
  const auto log = qxatest::fixtureLog();
  ASSERT_EQ(log.size(), 4u);
  // The plugin's free must get the very pointer its send returned. With no debug response the
  // node's flag stays clear, so the release goes to the plugin and not to DBSupFree.
  EXPECT_EQ(log[1], "full_freeData " + qxatest::hex(r));
  EXPECT_EQ(log[3], "full_freeDataW " + qxatest::hex(wr));
}

TEST_F(Interface, NotInstalledGivesNullAndLeavesTheRegistryAlone) {
  Config config(qxatest::providerIniFor({"second"}));
  EXPECT_EQ(QXDBPluginGetIDByName("full"), nullptr);
  // The load stops at the installed check, before a node is made or appended.
  EXPECT_EQ(pDBNDL->pHead, nullptr);
  EXPECT_EQ(QXDBPluginInstalledByName("full"), 0);
  EXPECT_EQ(QXDBPluginInstalledByName("second"), 1);
  // The variable turns the answer for "full" from 0 to 1 while the INI file stays as it was.
  ScopedEnv bypass(qxatest::kBypass, "1");
  EXPECT_EQ(QXDBPluginInstalledByName("full"), 1);
  EXPECT_EQ(QXDBPluginInstalledByPrefix("full"), 1);
}

}  // namespace
